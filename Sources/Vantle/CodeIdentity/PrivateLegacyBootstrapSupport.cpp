#include "Vantle/CodeIdentity/PrivateLegacyBootstrapSupport.h"

#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/BundleTree.h"
#include "VantlePlatform/FileDescriptor.h"
#include "VantlePlatform/ProcessIdentity.h"
#include "VantlePlatform/PropertyList.h"
#include "VantlePlatform/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>

namespace vantle::PrivateLegacyBootstrap {

namespace {

// The process id a /proc entry names, or nothing for the entries that are not processes.
std::optional<pid_t> processIDOfEntry(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid < 1) return std::nullopt;
    return pid;
}

// The owner of /proc/<pid> is the process's effective user.
bool belongsToThisUser(pid_t pid) {
    struct stat info {};
    const std::string path = "/proc/" + std::to_string(pid);
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

std::string sha256OfRegularFile(const std::filesystem::path& file) {
    // The caller checked the type through the path; O_NOFOLLOW keeps a link swapped in since then
    // from sending the read elsewhere.
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (descriptor.get() < 0) throw SystemError(errno, "open", file.string());
    errno = 0;
    auto digest = sha256HexOfDescriptor(descriptor.get());
    if (!digest) {
        const int failure = errno != 0 ? errno : EIO;
        throw SystemError(failure, "read", file.string());
    }
    return *digest;
}

void validatePrivateDirectory(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0777) != 0700) {
        throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::unsafeInput);
    }
}

std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) {
    return PropertyList::topLevelStringOfFile(bundle / BundleLayout::infoPropertyList, "CFBundleShortVersionString");
}

pid_t canonicalGUIProcessID(const std::filesystem::path& target) {
    std::error_code failure;
    const std::filesystem::path executable =
        std::filesystem::weakly_canonical(target / BundleLayout::appExecutable, failure);
    // An app whose path cannot even be resolved has no process running from it.
    if (failure || executable.empty()) return 0;

    std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
    if (!processes) throw SystemError(errno, "open", "/proc");
    const pid_t self = ::getpid();
    pid_t found = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(processes.get());
        if (entry == nullptr) {
            // A listing cut short could hide a second copy: that is a failure, not an answer.
            if (errno != 0) throw SystemError(errno, "read", "/proc");
            break;
        }
        const auto pid = processIDOfEntry(entry->d_name);
        if (!pid || *pid == self || !belongsToThisUser(*pid)) continue;
        // A process that ends or cannot be inspected meanwhile is simply not counted.
        const auto running = ProcessIdentity::executablePath(*pid);
        if (!running || *running != executable.native()) continue;
        if (found != 0) throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::ambiguousCanonicalProcess);
        found = *pid;
    }
    return found;
}

}  // namespace vantle::PrivateLegacyBootstrap
