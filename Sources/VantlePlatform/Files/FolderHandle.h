#pragma once

// A folder the person chose (an archive's place, a restore's destination), opened once and then
// worked in by descriptor: entries are made, opened, renamed and removed relative to it, and no
// call follows a symbolic link in an entry's place. Whatever replaces the folder's path later
// cannot redirect a call on the folder already open.
//
// Failures give false, nothing or a closed descriptor with errno telling why, so a caller reports
// them in its own terms. Every descriptor is close-on-exec.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace vantle {

class FolderHandle {
public:
    // The folder at the path; its last component must be a directory and not a symbolic link
    // (ELOOP or ENOTDIR otherwise); the folders above it resolve as the kernel resolves them.
    static std::optional<FolderHandle> open(const std::filesystem::path& folder) noexcept;

    // A file at a path, for reading, without following a link in its place and without waiting
    // on a FIFO (opened non-blocking; a regular file reads as usual).
    static FileDescriptor openForReading(const std::filesystem::path& file) noexcept;

    FolderHandle(FolderHandle&&) noexcept = default;
    FolderHandle& operator=(FolderHandle&&) noexcept = default;

    int descriptor() const noexcept { return descriptor_.get(); }
    // Another descriptor of this same open folder (F_DUPFD_CLOEXEC): whatever its path becomes,
    // both stay on the folder opened.
    std::optional<FolderHandle> duplicate() const noexcept;

    // This folder itself (fstat).
    std::optional<FileStatus> status() const noexcept;
    // The entry of that name, a link described and not followed (fstatat AT_SYMLINK_NOFOLLOW).
    std::optional<FileStatus> entry(std::string_view name) const noexcept;

    // A new folder of that name with the mode (narrowed by the umask); EEXIST when taken.
    bool makeFolder(std::string_view name, mode_t mode) const noexcept;
    // The folder of that name, not following a link.
    std::optional<FolderHandle> openFolder(std::string_view name) const noexcept;
    // A new file of that name for writing (O_EXCL, no link followed); EEXIST when taken.
    FileDescriptor createFile(std::string_view name, mode_t mode) const noexcept;
    // A new file without a name in this folder's file system (O_TMPFILE), for writing: it goes
    // with its last descriptor, whatever ends the process, unless nameUnnamedFile names it.
    // EOPNOTSUPP or EISDIR where the file system cannot make one.
    FileDescriptor createUnnamedFile(mode_t mode) const noexcept;
    // Names here a file createUnnamedFile made (linkat, never over a name that is taken: EEXIST).
    bool nameUnnamedFile(const FileDescriptor& file, std::string_view name) const noexcept;
    // The file of that name for reading, as openForReading.
    FileDescriptor openFile(std::string_view name) const noexcept;

    // renameat2 RENAME_NOREPLACE from a name here to a name in `destination`; EEXIST when the
    // destination name is taken.
    bool renameNoReplace(std::string_view from, const FolderHandle& destination, std::string_view to) const noexcept;
    // A file's name moved to another name in this folder, never over a name that is taken
    // (EEXIST). Where the file system takes no rename flags (a FUSE driver: exFAT, NTFS) the file
    // is linked under the new name, which never replaces, and the old name unlinked: for a moment
    // the file has both. EPERM where it has neither (FUSE exFAT has no hard links).
    bool moveFileNoReplace(std::string_view from, std::string_view to) const noexcept;

    // renameat from a name here over a name in `destination` (a file there is replaced).
    bool replace(std::string_view from, const FolderHandle& destination, std::string_view to) const noexcept;
    // Unlinks the file or link of that name (never a folder, never what a link points at).
    bool removeFile(std::string_view name) const noexcept;
    // The whole regular file of that name, not through a link; nothing when it is missing, a
    // link, not a regular file or unreadable. When `status` is given, it is told the file's status
    // as fstat gave it just before the first read.
    std::optional<Bytes> readWholeFile(std::string_view name, FileStatus* status = nullptr) const noexcept;

    // Removes the entry of that name and, for a folder, everything in it, depth first, by
    // descriptor: links are removed, never followed, and a folder closed to its owner is opened
    // to its owner first. Only for trees the caller made itself. False when anything stays.
    bool removeTree(std::string_view name) const noexcept;

    bool setMode(mode_t mode) const noexcept;  // fchmod
    bool synchronise() const noexcept;         // fsync

    // Whether one synchroniseFileSystem through this folder makes every file and entry written
    // on its file system durable as surely as an fsync of each would, and reports a writeback
    // error any of them met: a local file system that flushes itself whole (ext2/3/4, XFS,
    // Btrfs, or tmpfs, where nothing ever reaches a disk), on a kernel that reports writeback
    // errors to syncfs (5.8 and later). Not for network or FUSE file systems, whose syncfs may
    // not reach the server's disk. decision STO-10
    bool canSynchroniseFileSystem() const noexcept;
    // syncfs: every dirty file's data and every entry of the file system that holds this folder
    // made durable at once, other programs' writes there included; false with errno when a
    // write on that file system failed since this folder was opened.
    bool synchroniseFileSystem() const noexcept;

private:
    explicit FolderHandle(FileDescriptor descriptor) noexcept : descriptor_(std::move(descriptor)) {}

    FileDescriptor descriptor_;
};

}  // namespace vantle
