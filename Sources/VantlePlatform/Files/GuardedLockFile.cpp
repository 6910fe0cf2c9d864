/*
 * Opens a folder and a lock file in it, checks both on their descriptors and then waits for an
 * exclusive flock. Checking the descriptor, not the path, ties each verdict to the object that is
 * used afterwards. The returned object owns both descriptors, and its destructor gives the lock
 * up.
 */
#include "VantlePlatform/Files/GuardedLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace vantle {

namespace {

// A file removed by another process between our create and open shows as a missing element: a
// few quick retries ride that out.
constexpr int openAttempts = 8;

}  // namespace

GuardedLockFile GuardedLockFile::lock(const std::filesystem::path& folder, std::string_view name) {
    using Case = GuardedLockFileError::Case;
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.isOpen()) throw GuardedLockFileError(Case::unavailable, "lock folder unavailable");
    struct stat status {};
    if (::fstat(directory.get(), &status) != 0 || status.st_uid != ::geteuid() || !S_ISDIR(status.st_mode) ||
        ::fchmod(directory.get(), 0700) != 0)
        throw GuardedLockFileError(Case::folderUnsafe, "lock folder is unsafe");

    const std::string fileName(name);
    FileDescriptor file;
    for (int attempt = 1; attempt <= openAttempts; ++attempt) {
        file = FileDescriptor(::openat(directory.get(), fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.isOpen()) break;
        // The eighth failure throws, so the code below the loop has an open file.
        if (errno != ENOENT || attempt == openAttempts) throw GuardedLockFileError(Case::unavailable, "lock file unavailable");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The mode is changed after the other tests pass, so a file refused for its owner, type or
    // links keeps its mode.
    if (::fstat(file.get(), &status) != 0 || status.st_uid != ::geteuid() || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        ::fchmod(file.get(), 0600) != 0)
        throw GuardedLockFileError(Case::fileUnsafe, "lock file is unsafe");
    // The lock belongs to this open of the file, so two calls within one process exclude each
    // other as well.
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw GuardedLockFileError(Case::unavailable, "lock not taken");
    }
    return GuardedLockFile(std::move(directory), std::move(file));
}

GuardedLockFile::~GuardedLockFile() {
    // An explicit unlock frees the lock even while a forked child still holds a copy of the
    // descriptor.
    if (file_.isOpen()) ::flock(file_.get(), LOCK_UN);
    file_.reset();
    folder_.reset();
}

}  // namespace vantle
