#pragma once

// What the file system records about one file: its type, identity, owner, permissions, links,
// size and times. Reading a status never changes anything. When nothing is returned, errno
// tells why, as the system call left it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace vantle {

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileStatus {
    enum class Type { regular, directory, symbolicLink, other };

    Type type = Type::other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    mode_t permissions = 0;  // the permission bits with the set-id and sticky bits (07777)
    uid_t owner = 0;
    gid_t group = 0;
    std::uint64_t linkCount = 0;
    std::int64_t size = 0;
    FileTime modified;
    FileTime changed;  // the status change time

    bool isRegular() const noexcept { return type == Type::regular; }
    bool isDirectory() const noexcept { return type == Type::directory; }
    // The same file: same device and inode.
    bool isSameFile(const FileStatus& other) const noexcept { return device == other.device && inode == other.inode; }

    // The open file (fstat). Async-signal-safe.
    static std::optional<FileStatus> ofDescriptor(int fd) noexcept;
    // The entry at the path itself: a symbolic link is described, not followed (lstat).
    // Async-signal-safe.
    static std::optional<FileStatus> ofEntry(const char* path) noexcept;
    static std::optional<FileStatus> ofEntry(const std::filesystem::path& path) noexcept { return ofEntry(path.c_str()); }
    // The entry of a name in an open folder, a symbolic link described and not followed
    // (fstatat with AT_SYMLINK_NOFOLLOW). Async-signal-safe.
    static std::optional<FileStatus> ofEntryIn(int folder, const char* name) noexcept;
    // What the path leads to, symbolic links followed (stat).
    static std::optional<FileStatus> ofTarget(const std::filesystem::path& path) noexcept;

    // Whether this process may execute the file at the path, judged with its effective user and
    // group (a setgid program holds the protected group as its effective group only).
    static bool mayExecute(const std::filesystem::path& path) noexcept;
};

}  // namespace vantle
