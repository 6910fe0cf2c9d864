#pragma once

// Folders that only root can change, for the search path of a program that is not ours and
// receives a value (the production tool, a transfer destination command): whatever such a
// program starts by name is then a file root placed, never one of the person's programs.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle::RootOnlyFolders {

// Whether `folder` (absolute) is a folder that, as the kernel reaches it with links followed,
// belongs to root, as does every folder above it, and none of them may be changed by a group or
// another user. False when any of it cannot be looked at.
bool isRootOnly(const std::filesystem::path& folder) noexcept;

// The folders of the search path `candidates` ("a:b:c") that are root only, in their order, as
// one search path; empty when none is.
std::string searchPath(std::string_view candidates);

}  // namespace vantle::RootOnlyFolders
