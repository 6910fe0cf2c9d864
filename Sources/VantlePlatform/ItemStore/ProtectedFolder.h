#pragma once

// A folder of this user's inside the protected state folder (ProtectedState.h), for stores that
// keep one small private file each, such as the device identity key and its lock.
//
// open() raises the protected group only to reach the user's folder; every component below it
// is then made (0700) when missing and opened from its parent's descriptor without following a
// link, so a link planted anywhere on the way is never passed through. Once the folder is open
// the group is not needed any more: reads, atomic writes, removals and lock files act relative
// to the folder's own descriptor. The file operations are HomeFolder's (the same descriptor
// code, not a second copy).

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vantle {

enum class ProtectedFolderErrorCase {
    unavailable,  // a component or lock file could not be opened (a link in its place
                  // included), or the lock could not be taken: errorNumber() says why
    unsafe,       // a component is not a directory of the effective user, or a lock file is
                  // not a regular file of the effective user with a single link, or its
                  // mode could not be set
    full,         // a write found no space (ENOSPC) or no quota left (EDQUOT): errorNumber()
                  // says which; the sentence is ProtectedState::diskFullSentence
};

// A folder or lock file of the protected folder that could not be used.
class ProtectedFolderError : public CaseDetailError<ProtectedFolderErrorCase, int> {
public:
    ProtectedFolderError(Case c, int errorNumber, const std::filesystem::path& path);
    // errno of the failed call; 0 for unsafe.
    int errorNumber() const noexcept { return detail(); }
};

class ProtectedFolder {
public:
    // Where a folder below the user's protected folder is, for reports and tests; never opened
    // by this path.
    static std::filesystem::path pathOf(const std::filesystem::path& relative);

    // The folder at `relative` ("Device/v1": plain names, no "." or ".."), reached inside a
    // ProtectedGroup::Scope from ProtectedState::openUserFolder(). For each component in turn:
    // mkdirat 0700, an existing entry accepted, any other failure thrown as SystemError; then
    // opened read-only, without following a link, as a directory, close-on-exec (ENOENT, a
    // folder being replaced at that moment, retried 8 times in all, 1 ms apart), a failure
    // throwing ProtectedFolderError(unavailable, errno); then it must be a directory of the
    // effective user and is set to 0700 through its descriptor when it is not already, or
    // ProtectedFolderError(unsafe).
    // The refusals of openUserFolder (ProtectedStateError) pass through unchanged.
    static ProtectedFolder open(const std::filesystem::path& relative);
    // As open, but nothing is made: nothing when a component below the user's folder is missing
    // (the user's folder itself is made as openUserFolder makes it). For stores whose reads must
    // leave no folder behind.
    static std::optional<ProtectedFolder> openIfExists(const std::filesystem::path& relative);
    // Whether the entry at `relative` ("Groups/v1/groups.json") may exist: false only when one
    // fstatat of its path, inside a ProtectedGroup::Scope and without following a last link, says
    // it does not (ENOENT). Opens nothing and makes nothing; any other answer, or a path that is
    // not plain, is true. For work done at every start that only a file below can give, so that
    // a computer without the file pays one call; what follows a true answer reaches the entry by
    // descriptor as open does.
    static bool mayHold(const std::filesystem::path& relative) noexcept;
    // Whether the entry at `relative` ("Groups/v1/.adopted-from-home") is a regular file of the
    // effective user: one fstatat of its path, inside a ProtectedGroup::Scope and without
    // following a last link. False for anything else, a path that is not plain, or any failure.
    // For a mark that, once written, stays: a start that finds it by this one call has nothing
    // to open, and one that does not goes on to reach the folder by descriptor.
    static bool holdsPlainFile(const std::filesystem::path& relative) noexcept;

    ProtectedFolder(ProtectedFolder&&) noexcept = default;
    ProtectedFolder& operator=(ProtectedFolder&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return folder_.path(); }
    int descriptor() const noexcept { return folder_.descriptor(); }

    // The regular file at the name, not through a link, which must be the effective user's and
    // closed to others; nothing when there is none. Errors as HomeFolder::readOwnPrivateIfExists.
    std::optional<Bytes> readOwnPrivateIfExists(std::string_view name, std::size_t maximumBytes) const;
    // The same file handed to `take` a piece at a time as it is read, never held whole; false
    // when there is none.
    bool readOwnPrivateInPiecesIfExists(std::string_view name, std::size_t maximumBytes, const std::function<void(ByteView)>& take) const;
    // A temporary file (mode 0600) written, fsynced and renamed over the name; the folder fsynced.
    // A full disk or quota throws ProtectedFolderError(full), other failures SystemError.
    void writeAtomically(std::string_view name, ByteView bytes) const;
    // Unlinks the file at the name (a link itself, never its target); false when there was none.
    bool remove(std::string_view name) const;

    // The lock file at the name, locked: opened read-write, created 0600 when missing, without
    // following a link, close-on-exec (ENOENT retried as in open); it must be a regular file of
    // the effective user with exactly one link and is set to 0600 through its descriptor when it
    // is not already; then an
    // exclusive flock is taken, waiting, retried when interrupted. Open and lock failures throw
    // ProtectedFolderError(unavailable, errno), the file checks ProtectedFolderError(unsafe).
    // Closing the descriptor releases the lock; the file is never removed.
    FileDescriptor lockFile(std::string_view name) const;
    // Whether another open file holds the lock file at the name (as lockFile locks it): the file
    // opened for reading without following a link, never made, and tried without waiting. False
    // when there is none, or it cannot be looked at.
    bool lockHeldElsewhere(std::string_view name) const noexcept;

    // The folder's descriptor operations (listing, entries, write-once files) for stores that keep
    // more than one file, with the same checks as above.
    const HomeFolder& files() const noexcept { return folder_; }

private:
    explicit ProtectedFolder(HomeFolder folder) noexcept : folder_(std::move(folder)) {}
    static std::optional<ProtectedFolder> reach(const std::filesystem::path& relative, bool create);
    HomeFolder folder_;
};

}  // namespace vantle
