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
// That folder held open from the first call for the rest of the process, as a path that reaches it
// whatever is done to the folders above it ("/proc/self/fd/<descriptor>"): the update's step moves
// the running app into a folder only root may look into. Empty when it could not be opened.
std::filesystem::path heldResourcesFolder();
std::filesystem::path path(std::string_view name);
// The bytes of a resource (regular file, no symlink), or nothing.
std::optional<Bytes> read(std::string_view name);

}  // namespace vantle::BundleResources
