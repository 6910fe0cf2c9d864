#include "VantlePlatform/Files/BundleResources.h"

#include "VantlePlatform/Files/BundleLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<Bytes> read(std::string_view name) {
    auto file = path(name);
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ::close(fd);
    return out;
}

}  // namespace vantle::BundleResources
