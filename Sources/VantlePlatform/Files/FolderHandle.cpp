/*
 * Holds one folder descriptor and works on entries relative to it, so an operation stays in that
 * folder even when its path is renamed. Opening calls wrap the raw result in a FileDescriptor at
 * once, which then owns it, and the handle is built only if it is open. Tree removal recurses
 * through descriptors in the same way, using FolderEntries for the names. Whole-file-system
 * syncing is a pair: canSynchroniseFileSystem tells whether synchroniseFileSystem can stand in for
 * separate fsyncs.
 */
#include "VantlePlatform/Files/FolderHandle.h"

#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace vantle {

namespace {

// O_NOFOLLOW guards just the last component of a path. O_CLOEXEC is set in the open itself,
// leaving no moment in which another thread's fork and exec could inherit the descriptor.
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// These flags also open folders and FIFOs successfully, so code that needs a regular file must
// check the type afterwards, as readWholeFile does.
constexpr int readingFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

bool removeEntry(int folder, const std::string& name, int depth) noexcept {
    const std::optional<FileStatus> entry = FileStatus::ofEntryIn(folder, name.c_str());
    // An entry already gone counts as removed, here and after each unlink, so a removal that
    // stopped halfway can be repeated.
    if (!entry) return errno == ENOENT;
    if (!entry->isDirectory()) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    // Deeper than any tree this system makes: something is wrong; leave it.
    if (depth > 4096) return false;
    // A folder closed to its owner (a restored mode of 0500 or 0000) is opened to its owner
    // first, or it could be neither listed nor emptied.
    ::fchmodat(folder, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
    // If the entry was swapped for a link or a file after the status check, this open fails
    // instead of leading elsewhere. One descriptor stays open per level while its children are
    // removed.
    const int inner = ::openat(folder, name.c_str(), folderOpenFlags);
    if (inner < 0) return false;
    bool removed = true;
    // The names are collected in full before the first removal, so deleting entries cannot disturb
    // the listing.
    if (const auto names = FolderEntries::names(inner)) {
        // The recursive call stands before the && so that it runs even after a failure. If b fails
        // among a, b and c, then a and c still go, but the result is false and the folder is kept.
        for (const std::string& child : *names) removed = removeEntry(inner, child, depth + 1) && removed;
    } else {
        removed = false;
    }
    ::close(inner);
    return removed && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

std::optional<FolderHandle> FolderHandle::open(const std::filesystem::path& folder) noexcept {
    FileDescriptor descriptor(::open(folder.c_str(), folderOpenFlags));
    if (!descriptor.isOpen()) return std::nullopt;
    return FolderHandle(std::move(descriptor));
}

FileDescriptor FolderHandle::openForReading(const std::filesystem::path& file) noexcept {
    return FileDescriptor(::open(file.c_str(), readingFlags));
}

std::optional<FolderHandle> FolderHandle::duplicate() const noexcept {
    // The copy shares the open file description, and with it the read position and any flock. The
    // 0 asks for the lowest free descriptor number.
    FileDescriptor copy(::fcntl(descriptor_.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.isOpen()) return std::nullopt;
    return FolderHandle(std::move(copy));
}

std::optional<FileStatus> FolderHandle::status() const noexcept { return FileStatus::ofDescriptor(descriptor_.get()); }

std::optional<FileStatus> FolderHandle::entry(std::string_view name) const noexcept {
    const std::string text(name);
    return FileStatus::ofEntryIn(descriptor_.get(), text.c_str());
}

bool FolderHandle::makeFolder(std::string_view name, mode_t mode) const noexcept {
    const std::string text(name);
    return ::mkdirat(descriptor_.get(), text.c_str(), mode) == 0;
}

std::optional<FolderHandle> FolderHandle::openFolder(std::string_view name) const noexcept {
    const std::string text(name);
    FileDescriptor descriptor(::openat(descriptor_.get(), text.c_str(), folderOpenFlags));
    if (!descriptor.isOpen()) return std::nullopt;
    return FolderHandle(std::move(descriptor));
}

FileDescriptor FolderHandle::createFile(std::string_view name, mode_t mode) const noexcept {
    const std::string text(name);
    return FileDescriptor(::openat(descriptor_.get(), text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

FileDescriptor FolderHandle::createUnnamedFile(mode_t mode) const noexcept {
    // O_TMPFILE takes a folder, hence ".". O_EXCL is left out because with O_TMPFILE it would
    // forbid naming the file later, which nameUnnamedFile depends on.
    return FileDescriptor(::openat(descriptor_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
}

bool FolderHandle::nameUnnamedFile(const FileDescriptor& file, std::string_view name) const noexcept {
    const std::string text(name);
    // By the process's own table: linkat with AT_EMPTY_PATH needs a capability the person lacks.
    const std::string own = "/proc/self/fd/" + std::to_string(file.get());
    // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW makes linkat name the open file
    // behind it rather than that link.
    if (::linkat(AT_FDCWD, own.c_str(), descriptor_.get(), text.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc (a bare chroot): the way that needs the capability.
    return ::linkat(file.get(), "", descriptor_.get(), text.c_str(), AT_EMPTY_PATH) == 0;
}

FileDescriptor FolderHandle::openFile(std::string_view name) const noexcept {
    const std::string text(name);
    return FileDescriptor(::openat(descriptor_.get(), text.c_str(), readingFlags));
}

bool FolderHandle::renameNoReplace(std::string_view from, const FolderHandle& destination, std::string_view to) const noexcept {
    const std::string fromText(from);
    const std::string toText(to);
    // Both folders must be on the same mounted file system; otherwise the call fails with EXDEV
    // and nothing is copied.
    return ::renameat2(descriptor_.get(), fromText.c_str(), destination.descriptor_.get(), toText.c_str(), RENAME_NOREPLACE) == 0;
}

bool FolderHandle::moveFileNoReplace(std::string_view from, std::string_view to) const noexcept {
    const std::string fromText(from);
    const std::string toText(to);
    if (::renameat2(descriptor_.get(), fromText.c_str(), descriptor_.get(), toText.c_str(), RENAME_NOREPLACE) == 0) return true;
    // FUSE answers EINVAL to any rename flag its driver does not take.
    if (errno != EINVAL) return false;
    // linkat refuses a taken name with EEXIST, so this second way keeps the promise never to
    // replace.
    if (::linkat(descriptor_.get(), fromText.c_str(), descriptor_.get(), toText.c_str(), 0) != 0) {
        // The different ways of saying that hard links are unavailable become one code, so the
        // caller tests EPERM alone. Other errors, EEXIST among them, pass through unchanged.
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) errno = EPERM;
        return false;
    }
    // Should the old name stay, the file keeps two names, which the caller sees and reports.
    return ::unlinkat(descriptor_.get(), fromText.c_str(), 0) == 0;
}

bool FolderHandle::replace(std::string_view from, const FolderHandle& destination, std::string_view to) const noexcept {
    const std::string fromText(from);
    const std::string toText(to);
    // When both names are already hard links to one file, renameat succeeds without doing
    // anything, and the old name remains.
    return ::renameat(descriptor_.get(), fromText.c_str(), destination.descriptor_.get(), toText.c_str()) == 0;
}

bool FolderHandle::removeFile(std::string_view name) const noexcept {
    const std::string text(name);
    return ::unlinkat(descriptor_.get(), text.c_str(), 0) == 0;
}

std::optional<Bytes> FolderHandle::readWholeFile(std::string_view name, FileStatus* status) const noexcept {
    try {
        const FileDescriptor file = openFile(name);
        if (!file.isOpen()) return std::nullopt;
        // The status comes from the open descriptor, not the name, so the type check and the read
        // concern the same file even if the name is replaced in between.
        const std::optional<FileStatus> found = FileStatus::ofDescriptor(file.get());
        if (!found || !found->isRegular()) return std::nullopt;
        // Filled before the read, so it may be set even when the function then returns nothing.
        if (status) *status = *found;
        return Descriptors::readAll(file.get(), SIZE_MAX);
    } catch (...) {
        return std::nullopt;
    }
}

bool FolderHandle::removeTree(std::string_view name) const noexcept {
    try {
        return removeEntry(descriptor_.get(), std::string(name), 0);
    } catch (...) {
        return false;
    }
}

bool FolderHandle::setMode(mode_t mode) const noexcept { return descriptor_.setMode(mode); }

bool FolderHandle::synchronise() const noexcept { return descriptor_.synchronise(); }

namespace {

// syncfs reports the writeback errors of the whole file system to every descriptor opened
// before them only from Linux 5.8 on; before, a failed write could pass unnoticed.
bool syncfsReportsWritebackErrors() noexcept {
    // Worked out on the first call and kept, since the running kernel does not change. A failed
    // uname or an unreadable release counts as no, which steers callers away from relying on
    // syncfs.
    static const bool reports = [] {
        utsname names{};
        if (::uname(&names) != 0) return false;
        int major = 0;
        int minor = 0;
        if (std::sscanf(names.release, "%d.%d", &major, &minor) != 2) return false;
        // "5.15.0" gives 5 and 15 and passes, "6.1.0" passes on its major number alone, and
        // "5.4.0" fails.
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

}  // namespace

bool FolderHandle::canSynchroniseFileSystem() const noexcept {
    struct statfs facts {};
    if (::fstatfs(descriptor_.get(), &facts) != 0) return false;
    // The type of f_type differs between architectures; the cast gives the comparison with the
    // magic numbers one unsigned type.
    switch (static_cast<unsigned long>(facts.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return syncfsReportsWritebackErrors();
    // An unrecognised file system is refused, so a new one must be listed above before its syncfs
    // is relied on.
    default: return false;
    }
}

bool FolderHandle::synchroniseFileSystem() const noexcept {
    // Errors are tracked from the moment the folder was opened, so the handle must be opened
    // before the writes it is to answer for. A reported error is not repeated by the next call, so
    // one false result must not be dismissed because a retry succeeds.
    if (::syncfs(descriptor_.get()) != 0) return false;
    VANTLE_DURABLE_STEP("file system synchronised");
    return true;
}

}  // namespace vantle
