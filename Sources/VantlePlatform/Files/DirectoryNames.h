#pragma once

// The names in a folder, read straight from the kernel's listing. Queue folders are polled every
// few seconds and may hold many stale entries; listing names without building a path object for
// each keeps an idle poll close to the cost of the listing itself.

#include <filesystem>
#include <functional>
#include <string_view>

namespace vantle::DirectoryNames {

// Calls `visit` with the name of every entry of `folder` except "." and "..", in the kernel's
// order. The name is valid only during the call. Throws SystemError when the folder cannot be
// opened or read.
void forEach(const std::filesystem::path& folder, const std::function<void(std::string_view)>& visit);

}  // namespace vantle::DirectoryNames
