#pragma once

// The one helper for the user's private files: folders 0700 owned by the user, files 0600
// written atomically, no symbolic links followed where a path is ours to trust. Every store
// goes through it.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Base/SystemError.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vantle {

enum class PrivateFileErrorCase {
    notDirectory,    // a folder is expected; the entry is a file, a symbolic link or anything else
    wrongOwner,      // the entry belongs to another user
    wrongMode,       // a folder whose permissions are not exactly 0700, or a file open to group or others
    notRegularFile,  // a file is expected; the entry is a folder, a symbolic link or anything else
    tooLarge,        // a file larger than the caller's limit
    notOwnName,      // a removal of a name the folder's own code does not make
};

// A path that exists but is not what a private file or folder must be. Operating-system
// failures are SystemError instead.
class PrivateFileError : public CaseDetailError<PrivateFileErrorCase, std::filesystem::path> {
public:
    // what() names the case and the path, e.g. "Not a private folder: /home/a/.local/share/Vantle".
    PrivateFileError(Case c, const std::filesystem::path& path);
    const std::filesystem::path& path() const noexcept { return detail(); }
};

namespace PrivateFiles {

inline constexpr mode_t directoryMode = 0700;
inline constexpr mode_t fileMode = 0600;

enum class ModePolicy {
    tighten,  // a folder of ours with wider permissions is set to 0700
    require,  // permissions other than 0700 are refused with wrongMode
};

// Creates the folder (and every missing parent, each with mode 0700) when it is absent, then
// checks the folder itself without following a symbolic link: a real directory, owned by the
// effective user, mode 0700 (tightened or required by `policy`). Throws PrivateFileError or
// SystemError.
void ensureDirectory(const std::filesystem::path& folder, ModePolicy policy = ModePolicy::tighten);

// The checks of ensureDirectory without creating or changing anything.
void requirePrivateDirectory(const std::filesystem::path& folder);

// Creates each missing folder of the path with exactly `mode` (set again after the umask).
// Existing folders are left as they are: the parents of ours (home, /tmp, ...) are not ours to
// change. Throws SystemError.
void createMissingFolders(const std::filesystem::path& folder, mode_t mode);

// Writes every byte to an open descriptor, going on after interrupted or short writes. Throws
// SystemError("write", path).
void writeAll(int fd, ByteView bytes, const std::filesystem::path& path);

// Writes the file atomically: a new temporary file (O_EXCL, mode `mode`) in the same folder,
// every byte written, fsync, rename over the target, fsync of the folder. A reader sees the old
// file or the whole new one. An existing file is replaced; a symbolic link in its place is
// replaced itself, never followed; a folder there fails. The temporary file is removed on every
// failure. Throws SystemError.
void writeAtomically(const std::filesystem::path& file, ByteView bytes, mode_t mode = fileMode);

// As writeAtomically, but the target must not exist yet: the final step is renameNoReplace.
// Throws SystemError with EEXIST when another writer got there first.
void writeNew(const std::filesystem::path& file, ByteView bytes, mode_t mode = fileMode);

// Reads a regular file opened with O_NOFOLLOW. Throws PrivateFileError(notRegularFile) for a
// symbolic link or anything but a regular file, PrivateFileError(tooLarge) when it holds more
// than maximumBytes, SystemError otherwise (ENOENT for a missing file).
Bytes read(const std::filesystem::path& file, std::size_t maximumBytes);
// As read, but a missing file gives nothing.
std::optional<Bytes> readIfExists(const std::filesystem::path& file, std::size_t maximumBytes);

// As readIfExists, and the file must also belong to the effective user with no permission for
// group or others, checked on the descriptor that is read: PrivateFileError wrongOwner or
// wrongMode otherwise. For files that hold keys.
std::optional<Bytes> readOwnPrivateIfExists(const std::filesystem::path& file, std::size_t maximumBytes);

// The reading and checks of read (ownPrivate: of readOwnPrivateIfExists) on a file the caller has
// opened without following a link; `file` names it in errors.
Bytes readOpened(int fd, const std::filesystem::path& file, std::size_t maximumBytes, bool ownPrivate);
// The same checks, and the bytes handed to `take` as they are read, a piece at a time (at most
// 64 KiB each, valid only during the call), never held whole; `sizeAtOpen`, when given, is told
// the file's size as the checks saw it.
void readOpenedInChunks(int fd, const std::filesystem::path& file, std::size_t maximumBytes, bool ownPrivate,
                        const std::function<void(ByteView)>& take, std::size_t* sizeAtOpen = nullptr);

// Renames `from` to `to` only when `to` does not exist (renameat2 RENAME_NOREPLACE), then
// fsyncs the destination folder. Throws SystemError (EEXIST when `to` exists).
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or symbolic link (never what a link points to). Answers false when nothing
// was there; throws SystemError otherwise (EISDIR-like failures included).
bool remove(const std::filesystem::path& file);

// fsync of a folder, so a rename or removal inside it survives a crash. Throws SystemError.
void syncDirectory(const std::filesystem::path& folder);

// Whether anything is at the path, without following a symbolic link (a link counts as there).
// False for ENOENT and ENOTDIR; throws SystemError("lstat") for any other failure.
bool entryExists(const std::filesystem::path& path);

// Sets the mode of a file through a descriptor opened with O_NOFOLLOW, so a symbolic link in its
// place is refused, never followed. Throws SystemError ("open" or "fchmod").
void setFileMode(const std::filesystem::path& file, mode_t mode);

}  // namespace PrivateFiles

}  // namespace vantle
