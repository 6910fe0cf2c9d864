#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "VantlePlatform/Base/SystemError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantle {

namespace fs = std::filesystem;

namespace {

std::string sentenceFor(ProtectedFolderError::Case c, int errorNumber, const fs::path& path) {
    if (c == ProtectedFolderError::Case::unsafe) return "The protected folder entry " + path.string() + " is not one this user made.";
    if (c == ProtectedFolderError::Case::full) return std::string(ProtectedState::diskFullSentence);
    return "The protected folder entry " + path.string() + " is unavailable (" + std::to_string(errorNumber) + ").";
}

// Another process may be making or replacing the same entry at this moment; a short wait lets
// it finish rather than fail the caller.
constexpr int openAttempts = 8;

template <typename Open>
int openRetryingAbsence(Open open) {
    for (int attempt = 1;; ++attempt) {
        const int fd = open();
        if (fd >= 0 || errno != ENOENT || attempt == openAttempts) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Without `create` a missing component gives a closed descriptor, at once: a store that only
// reads must not make its folder, nor wait for one that nobody is making.
// A folder that is there is opened at once: only a missing one is made (an existing entry
// accepted), so reaching the same folders again asks the kernel to make none of them.
FileDescriptor openComponent(int parent, const std::string& name, const fs::path& at, bool create = true) {
    const auto openOnce = [&] { return ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC); };
    FileDescriptor fd(openOnce());
    if (!fd.isOpen() && create && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), PrivateFiles::directoryMode) != 0 && errno != EEXIST) {
            if (ProtectedState::isDiskFull(errno)) throw ProtectedFolderError(ProtectedFolderError::Case::full, errno, at);
            throw SystemError(errno, "mkdir", at.string());
        }
        fd = FileDescriptor(openRetryingAbsence(openOnce));
    }
    if (!fd.isOpen() && !create && errno == ENOENT) return fd;
    if (!fd.isOpen()) throw ProtectedFolderError(ProtectedFolderError::Case::unavailable, errno, at);
    struct stat status {};
    // A folder already in its mode is left as it is: a change of mode is an inode write, and every
    // start reaches the same folders.
    if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        ((status.st_mode & 07777) != PrivateFiles::directoryMode && ::fchmod(fd.get(), PrivateFiles::directoryMode) != 0))
        throw ProtectedFolderError(ProtectedFolderError::Case::unsafe, 0, at);
    return fd;
}

}  // namespace

ProtectedFolderError::ProtectedFolderError(Case c, int errorNumber, const fs::path& path)
    : CaseDetailError(c, sentenceFor(c, errorNumber, path), c == Case::unsafe ? 0 : errorNumber) {}

fs::path ProtectedFolder::pathOf(const fs::path& relative) { return Locations::protectedStateFolder(realUserId()) / relative; }

std::optional<ProtectedFolder> ProtectedFolder::reach(const fs::path& relative, bool create) {
    if (relative.empty() || relative.is_absolute()) throw SystemError(EINVAL, "open", relative.string());
    fs::path at = Locations::protectedStateFolder(realUserId());
    FileDescriptor current;
    {
        // The group opens the way through the state root; below the user's folder nothing needs it.
        ProtectedGroup::Scope holding;
        current = ProtectedState::openUserFolder();
        for (const auto& part : relative) {
            const std::string name = part.string();
            if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
                throw SystemError(EINVAL, "open", (at / name).string());
            at /= name;
            current = openComponent(current.get(), name, at, create);
            if (!current.isOpen()) return std::nullopt;
        }
    }
    HomeFolder folder(std::move(current), at);
    // Callers name only their own files; nothing else is ever in these folders.
    folder.setOwnNames([](std::string_view) { return true; });
    return ProtectedFolder(std::move(folder));
}

ProtectedFolder ProtectedFolder::open(const fs::path& relative) { return std::move(*reach(relative, true)); }

namespace {

// One fstatat of a plain path below the user's folder, inside a ProtectedGroup::Scope (the way
// through the state root needs the group, as reach's does) and without following a last link:
// 0 with `status` filled, or the errno; EINVAL for a path that is not plain.
int statusOf(const fs::path& relative, struct stat& status) noexcept {
    try {
        if (relative.empty() || relative.is_absolute()) return EINVAL;
        for (const auto& part : relative) {
            const std::string name = part.string();
            if (name.empty() || name == "." || name == "..") return EINVAL;
        }
        const fs::path at = ProtectedFolder::pathOf(relative);
        const ProtectedGroup::Scope holding;
        return ::fstatat(AT_FDCWD, at.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    } catch (...) {
        return EIO;
    }
}

}  // namespace

bool ProtectedFolder::mayHold(const fs::path& relative) noexcept {
    struct stat status {};
    return statusOf(relative, status) != ENOENT;
}

bool ProtectedFolder::holdsPlainFile(const fs::path& relative) noexcept {
    struct stat status {};
    return statusOf(relative, status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

std::optional<ProtectedFolder> ProtectedFolder::openIfExists(const fs::path& relative) { return reach(relative, false); }

std::optional<Bytes> ProtectedFolder::readOwnPrivateIfExists(std::string_view name, std::size_t maximumBytes) const {
    return folder_.readOwnPrivateIfExists(name, maximumBytes);
}

bool ProtectedFolder::readOwnPrivateInPiecesIfExists(std::string_view name, std::size_t maximumBytes,
                                                     const std::function<void(ByteView)>& take) const {
    return folder_.readOwnPrivateInPiecesIfExists(name, maximumBytes, take);
}

void ProtectedFolder::writeAtomically(std::string_view name, ByteView bytes) const {
    try {
        folder_.writeAtomically(name, bytes, PrivateFiles::fileMode);
    } catch (const SystemError& error) {
        // The person can act on a full disk; "write failed" would leave them guessing.
        if (ProtectedState::isDiskFull(error.errorNumber()))
            throw ProtectedFolderError(ProtectedFolderError::Case::full, error.errorNumber(), folder_.pathOf(name));
        throw;
    }
}

bool ProtectedFolder::remove(std::string_view name) const {
    const bool removed = folder_.remove(name);
    if (removed) folder_.synchronise();
    return removed;
}

FileDescriptor ProtectedFolder::lockFile(std::string_view name) const {
    const fs::path at = folder_.pathOf(name);
    const std::string file(name);
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") throw SystemError(EINVAL, "open", at.string());
    FileDescriptor fd(openRetryingAbsence(
        [&] { return ::openat(descriptor(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, PrivateFiles::fileMode); }));
    if (!fd.isOpen())
        throw ProtectedFolderError(
            ProtectedState::isDiskFull(errno) ? ProtectedFolderError::Case::full : ProtectedFolderError::Case::unavailable, errno, at);
    // A second link would let whoever made it decide where the lock lives, and so who shares it.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 ||
        ((status.st_mode & 07777) != PrivateFiles::fileMode && ::fchmod(fd.get(), PrivateFiles::fileMode) != 0))
        throw ProtectedFolderError(ProtectedFolderError::Case::unsafe, 0, at);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw ProtectedFolderError(ProtectedFolderError::Case::unavailable, errno, at);
    }
    return fd;
}

bool ProtectedFolder::lockHeldElsewhere(std::string_view name) const noexcept {
    const std::string file(name);
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return false;
    const FileDescriptor fd(::openat(descriptor(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    int result = 0;
    while ((result = ::flock(fd.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) return errno == EWOULDBLOCK;
    (void)::flock(fd.get(), LOCK_UN);
    return false;
}

}  // namespace vantle
