#include "Vantle/Entry/GUIInstanceOwnership.h"

#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace vantle {

namespace {

// Creates each missing folder of the path with mode 0700; folders that exist are left to the
// checks through the descriptor.
void createFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        throw SystemError(errno, "mkdir", partial.string());
    }
}

}  // namespace

GUIInstanceOwnership::OwnershipError::OwnershipError(Case c, std::string stage, int status, const std::string& sentence)
    : Error(sentence), kind_(c), stage_(std::move(stage)), status_(status) {}

GUIInstanceOwnership::OwnershipError GUIInstanceOwnership::OwnershipError::unavailable(std::string stage, int status) {
    std::string sentence = "The single-GUI lock could not be taken (" + stage + ": " + std::strerror(status) + ")";
    return OwnershipError(Case::unavailable, std::move(stage), status, sentence);
}

GUIInstanceOwnership::OwnershipError GUIInstanceOwnership::OwnershipError::alreadyOwned() {
    return OwnershipError(Case::alreadyOwned, {}, 0, "Another Vantle app is already running for this user");
}

GUIInstanceOwnership::OwnershipError GUIInstanceOwnership::OwnershipError::unsafePath() {
    return OwnershipError(Case::unsafePath, {}, 0, "The single-GUI lock file or its folder is not safe to use");
}

std::filesystem::path GUIInstanceOwnership::applicationLockFileURL() {
    return Locations::guiInstanceLock();
}

bool GUIInstanceOwnership::shouldClaim(const std::vector<std::string>& arguments, bool hasLaunchHealthRequest) {
    if (hasLaunchHealthRequest || arguments.empty()) return true;
    // No lane takes a first argument that is not a flag, so such a run becomes the GUI and must
    // hold the lock like every other GUI run.
    if (!arguments.front().starts_with("--")) return true;
    for (const std::string& argument : arguments)
        if (argument != "--show-setup" && argument != "--show-secrets") return false;
    return true;
}

std::unique_ptr<GUIInstanceOwnership> GUIInstanceOwnership::acquire(const std::filesystem::path& lockFileURL) {
    std::filesystem::path folder = lockFileURL.parent_path();
    createFolders(folder);

    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) throw OwnershipError::unavailable("directory", errno);
    struct FolderCloser {
        int fd;
        ~FolderCloser() { ::close(fd); }
    } folderCloser{folderFd};

    struct stat folderStatus {};
    if (::fstat(folderFd, &folderStatus) != 0 || folderStatus.st_uid != ::geteuid() || !S_ISDIR(folderStatus.st_mode) ||
        ::fchmod(folderFd, 0700) != 0)
        throw OwnershipError::unsafePath();

    std::string name = lockFileURL.filename().string();
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
        fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        int error = errno;
        // A folder that another start is creating or replacing at this moment.
        if (error == ENOENT && attempt < 8) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        throw OwnershipError::unavailable("lock-file", error);
    }

    struct stat fileStatus {};
    if (::fstat(fd, &fileStatus) != 0 || fileStatus.st_uid != ::geteuid() || !S_ISREG(fileStatus.st_mode) ||
        fileStatus.st_nlink != 1 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        throw OwnershipError::unsafePath();
    }

    int status;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) throw OwnershipError::alreadyOwned();
        throw OwnershipError::unavailable("flock", error);
    }
    return std::unique_ptr<GUIInstanceOwnership>(new GUIInstanceOwnership(fd));
}

GUIInstanceOwnership::~GUIInstanceOwnership() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

}  // namespace vantle
