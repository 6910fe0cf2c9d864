/*
 * Turns the kernel's record of a file into a FileStatus. Each status query zeroes a stat buffer,
 * makes one system call and returns nothing if that call fails, with its errno left untouched;
 * otherwise statusFrom converts the buffer. The queries differ in how they reach the file and in
 * whether a final symbolic link is followed.
 */
#include "VantlePlatform/Files/FileStatus.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace vantle {

namespace {

FileStatus statusFrom(const struct stat& raw) noexcept {
    // FIFOs, sockets and devices match no branch below and keep the default Type::other.
    FileStatus status;
    if (S_ISREG(raw.st_mode))
        status.type = FileStatus::Type::regular;
    else if (S_ISDIR(raw.st_mode))
        status.type = FileStatus::Type::directory;
    else if (S_ISLNK(raw.st_mode))
        status.type = FileStatus::Type::symbolicLink;
    status.device = static_cast<std::uint64_t>(raw.st_dev);
    status.inode = static_cast<std::uint64_t>(raw.st_ino);
    // The mask drops the file-type bits: 0100644 becomes 0644, while 0104755 keeps its set-user-id
    // bit as 04755.
    status.permissions = raw.st_mode & 07777;
    status.owner = raw.st_uid;
    status.group = raw.st_gid;
    status.linkCount = static_cast<std::uint64_t>(raw.st_nlink);
    status.size = static_cast<std::int64_t>(raw.st_size);
    status.modified = {static_cast<std::int64_t>(raw.st_mtim.tv_sec), static_cast<std::int64_t>(raw.st_mtim.tv_nsec)};
    status.changed = {static_cast<std::int64_t>(raw.st_ctim.tv_sec), static_cast<std::int64_t>(raw.st_ctim.tv_nsec)};
    return status;
}

}  // namespace

std::optional<FileStatus> FileStatus::ofDescriptor(int fd) noexcept {
    struct stat raw {};
    if (::fstat(fd, &raw) != 0) return std::nullopt;
    return statusFrom(raw);
}

std::optional<FileStatus> FileStatus::ofEntry(const char* path) noexcept {
    struct stat raw {};
    if (::lstat(path, &raw) != 0) return std::nullopt;
    return statusFrom(raw);
}

std::optional<FileStatus> FileStatus::ofEntryIn(int folder, const char* name) noexcept {
    struct stat raw {};
    if (::fstatat(folder, name, &raw, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return statusFrom(raw);
}

std::optional<FileStatus> FileStatus::ofTarget(const std::filesystem::path& path) noexcept {
    struct stat raw {};
    if (::stat(path.c_str(), &raw) != 0) return std::nullopt;
    return statusFrom(raw);
}

bool FileStatus::mayExecute(const std::filesystem::path& path) noexcept {
    // Without AT_EACCESS the real user and group would be checked. A missing path gives false like
    // a refused one, and a folder that may be searched gives true.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace vantle
