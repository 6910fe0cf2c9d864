#include "VantlePlatform/Files/BundleResources.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/PlainFile.h"

#include <fcntl.h>

#include <string>
#include <system_error>

namespace vantle::BundleResources {

std::filesystem::path resourcesFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path contents = executable.parent_path().parent_path();
    // The recovery helper's bundle, nested in the app's (Contents/Helpers/<name>.app), holds no
    // resources of its own: it reads the app's.
    const std::filesystem::path nestedIn = contents.parent_path().parent_path();
    if (nestedIn.filename() == "Helpers" && contents.parent_path().extension() == ".app")
        return nestedIn.parent_path() / BundleLayout::resourcesFolderName;
    return contents / BundleLayout::resourcesFolderName;
}

std::filesystem::path heldResourcesFolder() {
    // Opened once and never closed: the path stays valid for every later caller.
    static const int descriptor = [] {
        const auto folder = resourcesFolder();
        return folder.empty() ? -1 : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }();
    if (descriptor < 0) return {};
    return std::filesystem::path("/proc/self/fd") / std::to_string(descriptor);
}

std::filesystem::path path(std::string_view name) { return resourcesFolder() / std::string(name); }

std::optional<Bytes> read(std::string_view name) { return readPlainFile(path(name)); }

}  // namespace vantle::BundleResources
