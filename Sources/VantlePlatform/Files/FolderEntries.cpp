/*
 * Performs single operations on names in a folder that is already open, plus folder listings and
 * flock calls on descriptors. Names arrive as string views and are copied into strings first,
 * because the system calls need a terminating null that a view does not promise. Listings are all
 * or nothing: an error midway discards the names gathered so far.
 */
#include "VantlePlatform/Files/FolderEntries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantle::FolderEntries {

FileDescriptor createForUpdate(const FolderHandle& folder, std::string_view name, mode_t mode) noexcept {
    const std::string text(name);
    return FileDescriptor(::openat(folder.descriptor(), text.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::optional<std::vector<std::string>> names(const FolderHandle& folder) { return names(folder.descriptor()); }

std::optional<std::vector<std::string>> names(int folder) noexcept {
    // A listing of its own, so the folder's descriptor keeps its position for other readers.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (listing < 0) return std::nullopt;
    DIR* stream = ::fdopendir(listing);
    // fdopendir takes over the descriptor only when it succeeds, so here it must still be closed
    // by hand. After success closedir closes both.
    if (stream == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> entries;
    bool whole = true;
    try {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing errno first is what lets the check after the loop tell the two apart.
        errno = 0;
        while (const dirent* item = ::readdir(stream)) {
            const std::string_view entry(item->d_name);
            if (entry != "." && entry != "..") entries.emplace_back(entry);
        }
        whole = errno == 0;
    } catch (...) {
        whole = false;
    }
    ::closedir(stream);
    if (!whole) return std::nullopt;
    return entries;
}

std::optional<std::vector<std::string>> namesFromStart(int folder) noexcept {
    // getdents64 continues from the descriptor's current position, so without this a folder
    // already read to its end would list as empty.
    if (::lseek(folder, 0, SEEK_SET) != 0) return std::nullopt;
    // The kernel writes dirent64 records straight into this buffer, so it needs their alignment
    // for the cast below.
    alignas(struct dirent64) char buffer[32768];
    std::vector<std::string> entries;
    try {
        for (;;) {
            const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
            if (got < 0) return std::nullopt;
            if (got == 0) return entries;
            for (ssize_t at = 0; at < got;) {
                const auto* item = reinterpret_cast<const struct dirent64*>(buffer + at);
                const std::string_view entry(item->d_name);
                if (entry != "." && entry != "..") entries.emplace_back(entry);
                // Records vary in length with their names, so each one says where the next begins:
                // lengths of 24 and 32 move the offset from 0 to 24 to 56.
                at += item->d_reclen;
            }
        }
    } catch (...) {
        return std::nullopt;
    }
}

bool renameReplacing(const FolderHandle& folder, std::string_view from, const FolderHandle& destination, std::string_view to) noexcept {
    const std::string fromText(from);
    const std::string toText(to);
    return ::renameat(folder.descriptor(), fromText.c_str(), destination.descriptor(), toText.c_str()) == 0;
}

bool removeFile(const FolderHandle& folder, std::string_view name) noexcept {
    const std::string text(name);
    return ::unlinkat(folder.descriptor(), text.c_str(), 0) == 0;
}

bool lock(const FolderHandle& folder, LockMode mode) noexcept {
    const int operation = mode == LockMode::shared ? LOCK_SH : LOCK_EX;
    while (::flock(folder.descriptor(), operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The lock belongs to the open file description, so unlocking through a handle made by
// FolderHandle::duplicate also releases it for the original.
void unlock(const FolderHandle& folder) noexcept { ::flock(folder.descriptor(), LOCK_UN); }

bool tryLockExclusive(int descriptor) noexcept {
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere gives EWOULDBLOCK and ends the attempt; a signal only causes
        // another try.
        if (errno != EINTR) return false;
    }
    return true;
}

bool rewind(const FileDescriptor& file) noexcept { return ::lseek(file.get(), 0, SEEK_SET) == 0; }

}  // namespace vantle::FolderEntries
