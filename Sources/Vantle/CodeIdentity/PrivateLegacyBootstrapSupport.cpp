#include "Vantle/CodeIdentity/PrivateLegacyBootstrapSupport.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "VantlePlatform/Base/SystemError.h"

#include <cerrno>
#include <system_error>

namespace vantle::PrivateLegacyBootstrap {

namespace {

bool belongsToThisUser(pid_t pid) {
    const auto owner = ProcessIdentity::owner(pid);
    return owner && *owner == ProcessIdentity::effectiveUser();
}

}  // namespace

std::string sha256OfRegularFile(const std::filesystem::path& file) {
    // The caller checked the type through the path; O_NOFOLLOW keeps a link swapped in since then
    // from sending the read elsewhere.
    FileDescriptor descriptor = FileDescriptor::openForReading(file);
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
    const auto status = FileStatus::ofEntry(folder);
    if (!status || !status->isDirectory() || status->owner != ProcessIdentity::effectiveUser() || (status->permissions & 0777) != 0700) {
        throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::unsafeInput);
    }
}

std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) {
    return PropertyList::topLevelStringOfFile(bundle / BundleLayout::infoPropertyList, "CFBundleShortVersionString");
}

pid_t canonicalGUIProcessID(const std::filesystem::path& target) {
    std::error_code failure;
    const std::filesystem::path executable = std::filesystem::weakly_canonical(target / BundleLayout::appExecutable, failure);
    // An app whose path cannot even be resolved has no process running from it.
    if (failure || executable.empty()) return 0;

    // A listing cut short could hide a second copy: allProcesses fails rather than answer.
    const std::vector<pid_t> processes = ProcessIdentity::allProcesses();
    const pid_t self = ProcessIdentity::currentProcess();
    pid_t found = 0;
    for (const pid_t pid : processes) {
        if (pid == self || !belongsToThisUser(pid)) continue;
        // A process that ends or cannot be inspected meanwhile is simply not counted.
        const auto running = ProcessIdentity::executablePath(pid);
        if (!running || *running != executable.native()) continue;
        if (found != 0) throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::ambiguousCanonicalProcess);
        found = pid;
    }
    return found;
}

}  // namespace vantle::PrivateLegacyBootstrap
