/*
 * Checks, reads and replaces files, with the tests made on the opened descriptor wherever one is
 * held. Folder checks meet in checkDirectory, whole-file writes in writeThenRename, and reads in
 * readOpenedInChunks, which the whole-file readers reach through readOpened. An entry of the wrong
 * kind, owner, mode or size is thrown as PrivateFileError, a failed system call as SystemError
 * with its errno. Nothing is kept between calls. What a write guarantees rests on its order: sync
 * the file, close it, rename it, sync the folder.
 */
#include "VantlePlatform/Files/PrivateFiles.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantle {

namespace {

std::string sentenceFor(PrivateFileError::Case c, const std::filesystem::path& path) {
    switch (c) {
    case PrivateFileError::Case::notDirectory: return "Not a private folder: " + path.string();
    case PrivateFileError::Case::wrongOwner: return "The private path belongs to another user: " + path.string();
    case PrivateFileError::Case::wrongMode: return "The private path is open to other users: " + path.string();
    case PrivateFileError::Case::notRegularFile: return "Not a regular file: " + path.string();
    case PrivateFileError::Case::tooLarge: return "The file is larger than allowed: " + path.string();
    case PrivateFileError::Case::notOwnName: return "Not a file this system made, so it was left in place: " + path.string();
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // warn of a case left out.
    return "Private file error: " + path.string();
}

// A bare name such as "a.json" has an empty parent path, which open would refuse with ENOENT, so
// the current folder is named instead.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Kind, owner and mode are tested in this order on one descriptor, so the mode is changed only
// after a real directory of the effective user was seen. mayChange false outweighs either policy.
void checkDirectory(const std::filesystem::path& folder, PrivateFiles::ModePolicy policy, bool mayChange) {
    // O_PATH needs no read right on the folder; O_NOFOLLOW refuses a symbolic link in its place.
    FileDescriptor fd(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) throw PrivateFileError(PrivateFileError::Case::notDirectory, folder);
        throw SystemError(errno, "open", folder.string());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw SystemError(errno, "stat", folder.string());
    // With O_PATH, O_NOFOLLOW opens a link in the last place as the link itself and does not fail,
    // so this test is what turns such a link away.
    if (!S_ISDIR(status.st_mode)) throw PrivateFileError(PrivateFileError::Case::notDirectory, folder);
    if (status.st_uid != ::geteuid()) throw PrivateFileError(PrivateFileError::Case::wrongOwner, folder);
    // The mask keeps the set-user, set-group and sticky bits, so 02700 does not pass as 0700.
    if ((status.st_mode & 07777) == PrivateFiles::directoryMode) return;
    if (!mayChange || policy == PrivateFiles::ModePolicy::require) throw PrivateFileError(PrivateFileError::Case::wrongMode, folder);
    // Change the folder we checked, not whatever the path names by now.
    std::string procPath = "/proc/self/fd/" + std::to_string(fd.get());
    // fchmod refuses an O_PATH descriptor with EBADF, so the mode is set through the descriptor's
    // link in /proc. ENOENT here means that this link is missing, as where /proc is not mounted.
    if (::chmod(procPath.c_str(), PrivateFiles::directoryMode) == 0) return;
    if (errno != ENOENT) throw SystemError(errno, "chmod", folder.string());
    if (::fchmodat(AT_FDCWD, folder.c_str(), PrivateFiles::directoryMode, 0) != 0) throw SystemError(errno, "chmod", folder.string());
}

// The same folder means the same file system, without which rename would fail with EXDEV. For
// "a.json" the name is ".a.json.", 16 random hex digits and ".tmp".
std::filesystem::path temporarySibling(const std::filesystem::path& file) {
    // Hidden, so folder scans for visible ".json" entries never see a file being written.
    return folderOf(file) / ("." + file.filename().string() + "." + Hex::encode(SecureRandom::bytes(8)) + ".tmp");
}

// Called by number, so no renameat2 wrapper is needed in the C library. Like rename it gives 0, or
// -1 with errno set, so callers can treat both alike.
int renameNoReplaceCall(const char* from, const char* to) {
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

void writeThenRename(const std::filesystem::path& file, ByteView bytes, mode_t mode, bool replace) {
    auto temporary = temporarySibling(file);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Thrown before the try block: when O_EXCL fails with EEXIST the entry is not ours, and the
    // cleanup below must not unlink it.
    if (fd.get() < 0) throw SystemError(errno, "create", temporary.string());
    try {
        // open narrows the mode by the umask: with umask 0277, 0600 would become 0400. fchmod sets
        // the exact mode before any byte is written.
        if (::fchmod(fd.get(), mode) != 0) throw SystemError(errno, "chmod", temporary.string());
        PrivateFiles::writeAll(fd.get(), bytes, temporary);
        // Must come before the rename, or a crash could leave the final name on a file whose bytes
        // never reached the disk.
        if (::fsync(fd.get()) != 0) throw SystemError(errno, "fsync", temporary.string());
        // Closed here and not by the destructor because some file systems, NFS among them, report
        // a failed write only at close.
        if (fd.close() != 0) throw SystemError(errno, "close", temporary.string());
        int result = replace ? ::rename(temporary.c_str(), file.c_str()) : renameNoReplaceCall(temporary.c_str(), file.c_str());
        if (result != 0) throw SystemError(errno, "rename", file.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Outside the try block, since the temporary name is gone after the rename. If this throws,
    // the new file is already in place, though it may not survive a crash.
    PrivateFiles::syncDirectory(folderOf(file));
}

Bytes readChecked(const std::filesystem::path& file, std::size_t maximumBytes, bool ownPrivate) {
    // O_NONBLOCK so that a FIFO in the file's place cannot hold the reader; regular files
    // ignore it.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // Without O_PATH, a link in the last place does make O_NOFOLLOW fail with ELOOP; it is
        // reported as the wrong kind of entry.
        if (errno == ELOOP) throw PrivateFileError(PrivateFileError::Case::notRegularFile, file);
        throw SystemError(errno, "open", file.string());
    }
    return PrivateFiles::readOpened(fd.get(), file, maximumBytes, ownPrivate);
}

// The same, nothing when no file has the name.
std::optional<Bytes> readCheckedIfExists(const std::filesystem::path& file, std::size_t maximumBytes, bool ownPrivate) {
    try {
        return readChecked(file, maximumBytes, ownPrivate);
    } catch (const SystemError& error) {
        // ENOENT also covers a missing parent folder. Other failures, such as EACCES, go on to the
        // caller and do not pass for an absent file.
        if (error.errorNumber() == ENOENT) return std::nullopt;
        throw;
    }
}

}  // namespace

PrivateFileError::PrivateFileError(Case c, const std::filesystem::path& path) : CaseDetailError(c, sentenceFor(c, path), path) {}

namespace PrivateFiles {

void ensureDirectory(const std::filesystem::path& folder, ModePolicy policy) {
    struct stat status {};
    // lstat counts a dangling link as present, so nothing is created through it and checkDirectory
    // refuses it.
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) throw SystemError(errno, "stat", folder.string());
        createMissingFolders(folder, directoryMode);
    }
    // Needed after a creation too: createMissingFolders accepts a name that is already taken, so
    // another process may have put something else there in the meantime.
    checkDirectory(folder, policy, true);
}

void requirePrivateDirectory(const std::filesystem::path& folder) { checkDirectory(folder, ModePolicy::require, false); }

void createMissingFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path prefix;
    // For "/a/b" the prefix grows from "/" to "/a" to "/a/b". A trailing slash gives an empty last
    // part, which is skipped like the root.
    for (const auto& part : folder) {
        prefix /= part;
        if (part == "/" || part.empty()) continue;
        if (::mkdir(prefix.c_str(), mode) == 0) {
            // The umask may have narrowed the mode; what was asked for is set, never wider.
            if (::chmod(prefix.c_str(), mode) != 0) throw SystemError(errno, "chmod", prefix.string());
            continue;
        }
        // EEXIST says only that the name is taken. A file in the middle of the path makes the next
        // mkdir fail with ENOTDIR; one in the last place goes unnoticed here.
        if (errno != EEXIST) throw SystemError(errno, "mkdir", prefix.string());
    }
}

void writeAll(int fd, ByteView bytes, const std::filesystem::path& path) {
    if (const int failure = Descriptors::writeAll(fd, bytes.data(), bytes.size()); failure != 0)
        throw SystemError(failure, "write", path.string());
}

void writeAtomically(const std::filesystem::path& file, ByteView bytes, mode_t mode) { writeThenRename(file, bytes, mode, true); }

void writeNew(const std::filesystem::path& file, ByteView bytes, mode_t mode) { writeThenRename(file, bytes, mode, false); }

void readOpenedInChunks(int fd, const std::filesystem::path& file, std::size_t maximumBytes, bool ownPrivate,
                        const std::function<void(ByteView)>& take, std::size_t* sizeAtOpen) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw SystemError(errno, "stat", file.string());
    if (!S_ISREG(status.st_mode)) throw PrivateFileError(PrivateFileError::Case::notRegularFile, file);
    if (ownPrivate && status.st_uid != ::geteuid()) throw PrivateFileError(PrivateFileError::Case::wrongOwner, file);
    // Only the bits for group and others count: 0400 passes as 0600 does, 0640 does not.
    if (ownPrivate && (status.st_mode & 0077) != 0) throw PrivateFileError(PrivateFileError::Case::wrongMode, file);
    if (static_cast<std::uint64_t>(status.st_size) > maximumBytes) throw PrivateFileError(PrivateFileError::Case::tooLarge, file);
    // Set before the first piece is handed out, because readOpened reserves its memory from it
    // then.
    if (sizeAtOpen) *sizeAtOpen = static_cast<std::size_t>(status.st_size);
    std::uint8_t buffer[65536];
    // Private files include the item store's key: the staging copy on the stack goes on every
    // way out, as the caller's own copy does. Only the part a read filled ever held file bytes,
    // and only that part is wiped: a small queue file costs no wipe of the whole buffer.
    struct WipeOnExit {
        std::uint8_t* data;
        std::size_t used = 0;
        ~WipeOnExit() { wipeBytes(data, used); }
    } wipeBuffer{buffer};
    std::size_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "read", file.string());
        }
        if (n == 0) break;
        // Keeps the largest read so far: after reads of 65536 and 10 bytes, the whole buffer still
        // holds file bytes. It is raised before the limit check and take, either of which may
        // throw.
        wipeBuffer.used = std::max(wipeBuffer.used, static_cast<std::size_t>(n));
        // The file may grow after the size check; the limit holds for what is read.
        total += static_cast<std::size_t>(n);
        if (total > maximumBytes) throw PrivateFileError(PrivateFileError::Case::tooLarge, file);
        // Pieces already handed over are not taken back when a later read fails or passes the
        // limit, so the receiver must cope with an incomplete file.
        take(ByteView(buffer, static_cast<std::size_t>(n)));
    }
}

Bytes readOpened(int fd, const std::filesystem::path& file, std::size_t maximumBytes, bool ownPrivate) {
    Bytes bytes;
    std::size_t size = 0;
    readOpenedInChunks(
        fd, file, maximumBytes, ownPrivate,
        [&](ByteView chunk) {
            // One reservation holds the whole file unless it grows. The piece's own size counts
            // when the file reported less than was read, for example 0.
            if (bytes.empty()) bytes.reserve(std::max(size, chunk.size()));
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        },
        &size);
    return bytes;
}

Bytes read(const std::filesystem::path& file, std::size_t maximumBytes) { return readChecked(file, maximumBytes, false); }

std::optional<Bytes> readIfExists(const std::filesystem::path& file, std::size_t maximumBytes) {
    return readCheckedIfExists(file, maximumBytes, false);
}

std::optional<Bytes> readOwnPrivateIfExists(const std::filesystem::path& file, std::size_t maximumBytes) {
    return readCheckedIfExists(file, maximumBytes, true);
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameNoReplaceCall(from.c_str(), to.c_str()) != 0) throw SystemError(errno, "rename", to.string());
    syncDirectory(folderOf(to));
    // A move between folders changes two directories, and each needs its own fsync. The folders
    // are compared as text, so two spellings of one folder only sync it twice.
    if (folderOf(from) != folderOf(to)) syncDirectory(folderOf(from));
}

bool remove(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw SystemError(errno, "remove", file.string());
}

void syncDirectory(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError(errno, "open", folder.string());
    // EINVAL comes from file systems that cannot sync a folder; it is let pass, as the rename or
    // removal itself is already done.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) throw SystemError(errno, "fsync", folder.string());
}

bool entryExists(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return true;
    // ENOTDIR means that an earlier part is no folder: if "/a" is a file, nothing can be at
    // "/a/b".
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw SystemError(errno, "lstat", path.string());
}

void setFileMode(const std::filesystem::path& file, mode_t mode) {
    // Opened for reading because fchmod does not take an O_PATH descriptor. An owner without read
    // permission, as with mode 0200, is therefore refused at open unless privileged.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError(errno, "open", file.string());
    if (::fchmod(fd.get(), mode) != 0) throw SystemError(errno, "fchmod", file.string());
}

}  // namespace PrivateFiles

}  // namespace vantle
