/*
 * Reaches a folder and its entries through one open directory descriptor, so renaming the folder
 * or its parents cannot redirect later calls. The caller runs a save step by step: lock,
 * writeTemporary, place, synchronise; nothing here chains them or checks that the lock is held.
 * Here path_ serves only to word errors. Failed system calls throw SystemError, except that
 * readDocument turns them into nothing and removeQuietly drops them.
 */
#include "VantlePlatform/Files/ControlFolder.h"

#include "VantlePlatform/Base/SystemError.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantle {

namespace {

// Size of readDocument's stack buffer: it sets how much is read at once, not how large a document
// may be.
constexpr std::size_t controlReadChunk = 4096;

FileDescriptor openControlDirectory(int parent, const std::string& name) {
    return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<ControlFolder> ControlFolder::openIfExists(int parent, std::string_view name, const std::filesystem::path& path) {
    FileDescriptor descriptor = openControlDirectory(parent, std::string(name));
    if (!descriptor.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw SystemError(errno, "open", path.string());
    }
    return ControlFolder(std::move(descriptor), path, false);
}

ControlFolder ControlFolder::openOrMake(int parent, std::string_view name, const std::filesystem::path& path) {
    const std::string entryName(name);
    bool made = false;
    // Making comes before looking, so of two processes starting together one gets made = true and
    // the other EEXIST, and both open the same folder. EEXIST also comes for a file or a link at
    // the name, which the open below refuses.
    if (::mkdirat(parent, entryName.c_str(), 0700) == 0) {
        made = true;
    } else if (errno != EEXIST) {
        throw SystemError(errno, "mkdir", path.string());
    }
    FileDescriptor descriptor = openControlDirectory(parent, entryName);
    if (!descriptor.isOpen()) throw SystemError(errno, "open", path.string());
    return ControlFolder(std::move(descriptor), path, made);
}

FileStatus ControlFolder::status() const {
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(descriptor_.get());
    if (!status) throw SystemError(errno, "fstat", path_.string());
    return *status;
}

// An exact comparison, not a mask test: 0750 fails for being wider and 0500 for being narrower.
bool ControlFolder::isPrivate() const {
    const FileStatus folder = status();
    return folder.isDirectory() && folder.owner == ::geteuid() && folder.permissions == 0700;
}

void ControlFolder::setMode(mode_t mode) const {
    if (!descriptor_.setMode(mode)) throw SystemError(errno, "chmod", path_.string());
}

// -1 marks a Lock that was moved from, so the unlock happens once. The number is borrowed: the
// ControlFolder must outlive its Lock, or the unlock could hit a closed or reused number.
ControlFolder::Lock::~Lock() {
    if (descriptor_ >= 0) (void)::flock(descriptor_, LOCK_UN);
}

ControlFolder::Lock ControlFolder::lock(bool exclusive) const {
    // The flock belongs to the open folder, not to the Lock object: a second lock() on the same
    // ControlFolder converts the lock already held instead of waiting, and the first Lock to end
    // releases it for both.
    while (::flock(descriptor_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) throw SystemError(errno, "flock", path_.string());
    }
    return Lock(descriptor_.get());
}

std::optional<FileStatus> ControlFolder::entry(std::string_view name) const {
    const std::string entryName(name);
    // O_PATH with O_NOFOLLOW opens a link itself, so its status describes the link.
    const FileDescriptor handle(::openat(descriptor_.get(), entryName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw SystemError(errno, "lstat", (path_ / entryName).string());
    }
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(handle.get());
    if (!status) throw SystemError(errno, "lstat", (path_ / entryName).string());
    return status;
}

std::optional<Bytes> ControlFolder::readDocument(std::string_view name, std::size_t maximumBytes) const {
    const std::string entryName(name);
    // O_NONBLOCK keeps the open from waiting for a writer when a fifo sits at the name; the
    // regular-file test then refuses it.
    const FileDescriptor file(::openat(descriptor_.get(), entryName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) return std::nullopt;
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(file.get());
    // Checked on the open descriptor, so the file judged is the file read. Sizes below 1 are
    // refused before the cast, so reserve gets a positive number within the limit.
    if (!status || !status->isRegular() || status->linkCount != 1 || status->size < 1 ||
        static_cast<std::uint64_t>(status->size) > maximumBytes) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(status->size));
    std::uint8_t chunk[controlReadChunk];
    for (;;) {
        const ssize_t n = file.readSome(chunk, sizeof chunk);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // The size above may be out of date by now. With a limit of 5000, a file grown from 4500
        // to 6000 bytes gives 4096, then 1904: 6000 is over the limit, so nothing is returned.
        if (bytes.size() + static_cast<std::size_t>(n) > maximumBytes) return std::nullopt;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A file emptied after the size check ends up here.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

void ControlFolder::writeTemporary(std::string_view name, ByteView bytes) const {
    const std::string entryName(name);
    const std::string shown = (path_ / entryName).string();
    FileDescriptor file(::openat(descriptor_.get(), entryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Thrown without unlinking: on EEXIST the entry is not this call's own. A temporary left by a
    // crash must be removed before its name can be used again.
    if (!file.isOpen()) throw SystemError(errno, "open", shown);
    const auto fail = [&](const char* operation) {
        // Saved first, because the close and the unlink may overwrite errno.
        const int error = errno;
        file.reset();
        (void)::unlinkat(descriptor_.get(), entryName.c_str(), 0);
        return SystemError(error, operation, shown);
    };
    // The umask can narrow the mode given to openat, but not the one given to fchmod.
    if (!file.setMode(0600)) throw fail("chmod");
    if (const int failure = Descriptors::writeAll(file.get(), bytes.data(), bytes.size()); failure != 0) {
        // writeAll returns its error, while fail looks for it in errno.
        errno = failure;
        throw fail("write");
    }
    // The bytes must be on disk before place renames the file, or a crash could leave the final
    // name on an incomplete document.
    if (!file.synchronise()) throw fail("fsync");
    if (file.close() != 0) throw fail("close");
}

void ControlFolder::place(std::string_view from, std::string_view to, bool replacing) const {
    const std::string fromName(from);
    const std::string toName(to);
    const unsigned flags = replacing ? 0u : RENAME_NOREPLACE;
    // The kernel tests for a taken name and renames in one step, so no other process can slip in
    // between. The new name is sure to survive a crash only after synchronise().
    if (::syscall(SYS_renameat2, descriptor_.get(), fromName.c_str(), descriptor_.get(), toName.c_str(), flags) != 0) {
        throw SystemError(errno, "rename", (path_ / toName).string());
    }
}

void ControlFolder::remove(std::string_view name) const {
    const std::string entryName(name);
    if (::unlinkat(descriptor_.get(), entryName.c_str(), 0) != 0) throw SystemError(errno, "unlink", (path_ / entryName).string());
}

void ControlFolder::removeQuietly(std::string_view name) const noexcept {
    const std::string entryName(name);
    (void)::unlinkat(descriptor_.get(), entryName.c_str(), 0);
}

// Makes renames and removals in the folder durable; the contents of a document are synced by
// writeTemporary.
void ControlFolder::synchronise() const {
    if (!descriptor_.synchronise()) throw SystemError(errno, "fsync", path_.string());
}

}  // namespace vantle
