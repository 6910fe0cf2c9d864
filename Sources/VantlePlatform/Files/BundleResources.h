#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::BundleResources {

// The bundle's resource folder: "../Resources" beside the running executable's folder
// (Contents/MacOS/<exe> -> Contents/Resources); for a helper bundle nested in the app's
// (Contents/Helpers/<name>.app/Contents/MacOS/<exe>), the app's Contents/Resources. Test
// executables find the test copy the same way.
std::filesystem::path resourcesFolder();
std::filesystem::path path(std::string_view name);
// The bytes of a resource (regular file, no symlink), or nothing.
std::optional<Bytes> read(std::string_view name);

}  // namespace vantle::BundleResources
