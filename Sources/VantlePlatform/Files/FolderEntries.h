#pragma once

// The calls a store that keeps its files in one folder makes on the folder's entries, beside
// those of FolderHandle: a file made to be written and read back through one descriptor, the
// names of the folder, the atomic replacement of the one file a store replaces, the removal of a
// name the store made, and a flock on the folder itself. Nothing follows a symbolic link in an
// entry's place. Failures give false, nothing or a closed descriptor with errno telling why.

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderHandle.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantle::FolderEntries {

// A new file of that name for writing and reading back (O_RDWR, O_EXCL, no link followed,
// close-on-exec); EEXIST when taken.
FileDescriptor createForUpdate(const FolderHandle& folder, std::string_view name, mode_t mode) noexcept;

// The names of every entry, hidden ones included, "." and ".." left out, in the kernel's order;
// nothing when the folder cannot be listed whole.
std::optional<std::vector<std::string>> names(const FolderHandle& folder);
// The same of an open folder's descriptor, which keeps its position.
std::optional<std::vector<std::string>> names(int folder) noexcept;
// The same read straight from the descriptor itself, from its start, leaving its position at the
// end: for a folder opened for this listing, with no second descriptor or stream to set up.
std::optional<std::vector<std::string>> namesFromStart(int folder) noexcept;

// renameat from a name in `folder` to a name in `destination`, atomically replacing what that
// name held: only for a file its caller replaces by design.
bool renameReplacing(const FolderHandle& folder, std::string_view from, const FolderHandle& destination, std::string_view to) noexcept;

// Removes the entry of that name when it is not a folder (unlinkat); only for names the caller
// made itself.
bool removeFile(const FolderHandle& folder, std::string_view name) noexcept;

// A flock(2) lock on the folder's open file, shared or exclusive, waiting as long as another
// holder keeps it; an interrupted wait is resumed.
enum class LockMode { shared, exclusive };
bool lock(const FolderHandle& folder, LockMode mode) noexcept;
void unlock(const FolderHandle& folder) noexcept;
// An exclusive flock(2) lock on an open file or folder, taken only when no other open file holds
// one: false when another does, or the lock cannot be had at all.
bool tryLockExclusive(int descriptor) noexcept;

// Moves an open file's offset back to its start (lseek), to read back what was written.
bool rewind(const FileDescriptor& file) noexcept;

}  // namespace vantle::FolderEntries
