#pragma once

// The app's folders in the user's home, reached and used by descriptor.
//
// Anything that runs as the person can replace a folder in the home with a symbolic link, or
// swap it for one between two calls, so no path below the home is trusted twice: a folder is
// opened from the home's descriptor one component at a time, never following a link, each
// component checked on its own descriptor to be a directory of the real user; files are then
// read, written, renamed and removed relative to that descriptor. Whatever is swapped later
// cannot redirect a call on a folder already open.
//
// A folder removes only the names its own code makes (setOwnNames), never recursively, and never
// what a link points at.
//
// New callers: HomeFolder::open(path, createMode) for a folder, then act on names inside it.
// HomeFiles below does the same for one file named by its whole path.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantle {

class HomeFolder {
public:
    // Whether a name in this folder is one its code makes (a command's file name, a request id's
    // file): only those may be removed.
    using OwnNames = std::function<bool(std::string_view name)>;

    // The home (the user database's, or the test build's override), opened as a directory; the
    // links of the path the user database names are the system's and are followed. It must
    // belong to the real user. Throws UserFoldersError (no home), PrivateFileError(wrongOwner,
    // notDirectory) or SystemError.
    static HomeFolder home();

    // The folder at an absolute path. Beneath the home, each component below the home is opened
    // from its parent's descriptor without following a link and must be a directory of the real
    // user. Elsewhere (a folder a test or a caller named outside the home) every component from
    // "/" is opened the same way; components that belong to root are passed through until the
    // first one of the real user, and from there on each must be the real user's.
    // With `createMode`, missing components are made with exactly that mode (0700 for the app's
    // own folders); without it a missing one fails with SystemError(ENOENT).
    // A symbolic link anywhere: PrivateFileError(notDirectory); another owner:
    // PrivateFileError(wrongOwner); other failures: SystemError.
    static HomeFolder open(const std::filesystem::path& folder, std::optional<mode_t> createMode = std::nullopt);
    // As open without creating; nothing when a component is missing.
    static std::optional<HomeFolder> openIfExists(const std::filesystem::path& folder);

    HomeFolder(HomeFolder&&) noexcept = default;
    HomeFolder& operator=(HomeFolder&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path pathOf(std::string_view name) const { return path_ / std::string(name); }
    int descriptor() const noexcept { return descriptor_.get(); }
    const FileDescriptor& descriptorHandle() const noexcept { return descriptor_; }

    // One level down, with the checks of open.
    HomeFolder child(std::string_view name, std::optional<mode_t> createMode = std::nullopt) const;
    std::optional<HomeFolder> childIfExists(std::string_view name) const;

    // Requires this folder's own permissions to be exactly 0700, or sets them (on the descriptor)
    // under ModePolicy::tighten. Throws PrivateFileError(wrongMode) or SystemError.
    void requirePrivateMode(PrivateFiles::ModePolicy policy) const;

    // The names of the entries, "." and ".." left out, in the kernel's order. Throws SystemError.
    std::vector<std::string> names() const;
    // The entry itself, a link described and not followed; nothing when there is none.
    std::optional<FileStatus> entry(std::string_view name) const;
    bool has(std::string_view name) const { return entry(name).has_value(); }
    // Whether the name is a regular file (not a link) that the real user may read, judged with
    // the real user and group ids, never the effective ones: a program holding the protected
    // group must not find a file readable that the person cannot read. False on any failure.
    bool isReadableByRealUser(std::string_view name) const noexcept;

    // A regular file opened without following a link, as PrivateFiles::read and its siblings.
    Bytes read(std::string_view name, std::size_t maximumBytes) const;
    std::optional<Bytes> readIfExists(std::string_view name, std::size_t maximumBytes) const;
    std::optional<Bytes> readOwnPrivateIfExists(std::string_view name, std::size_t maximumBytes) const;
    // As readOwnPrivateIfExists, the bytes handed to `take` as they are read, a piece at a time
    // (PrivateFiles::readOpenedInChunks); false when there is no such file.
    bool readOwnPrivateInPiecesIfExists(std::string_view name, std::size_t maximumBytes, const std::function<void(ByteView)>& take) const;

    // A temporary file of this folder's own pattern (".<name>.<16 hex>.tmp", created O_EXCL),
    // written, fsynced and renamed over the name (writeAtomically) or onto a free name only
    // (writeNew: SystemError EEXIST when taken); the folder is fsynced. A failed write removes
    // its temporary file.
    void writeAtomically(std::string_view name, ByteView bytes, mode_t mode = PrivateFiles::fileMode) const;
    void writeNew(std::string_view name, ByteView bytes, mode_t mode = PrivateFiles::fileMode) const;
    // A new file (O_EXCL, no link followed) for the caller to write. Throws SystemError.
    FileDescriptor createNew(std::string_view name, mode_t mode) const;

    // renameat2 between this folder's and the destination's descriptors. renameNoReplace never
    // replaces (SystemError EEXIST); replace does. Both fsync the folders involved.
    void renameNoReplace(std::string_view from, const HomeFolder& destination, std::string_view to) const;
    void replace(std::string_view from, const HomeFolder& destination, std::string_view to) const;

    // The names this folder's code makes; remove and removeEmptyFolder refuse any other.
    void setOwnNames(OwnNames ownNames) { ownNames_ = std::move(ownNames); }
    // Whether remove would take the name: one of the own names, or a temporary file of this
    // service's own pattern.
    bool isOwnName(std::string_view name) const;
    // Unlinks a file or a link (never what it points at, never a folder). False when nothing was
    // there. A name that is not one of the own names: PrivateFileError(notOwnName), nothing
    // removed. Other failures: SystemError.
    bool remove(std::string_view name) const;
    // Removes an empty folder of an own name; a folder with anything in it stays (false).
    bool removeEmptyFolder(std::string_view name) const;

    // A symbolic link made at a new name. Throws SystemError (EEXIST when taken).
    void makeLink(const std::filesystem::path& target, std::string_view name) const;
    // The text of the link at the name; nothing when it is not a link or is missing.
    std::optional<std::filesystem::path> linkText(std::string_view name) const;
    // fchmod of the file at the name, opened without following a link. Throws SystemError.
    void setFileMode(std::string_view name, mode_t mode) const;
    // fsync of the folder. Throws SystemError.
    void synchronise() const;

    // Whether the name is one of this service's temporary files.
    static bool isTemporaryName(std::string_view name) noexcept;

private:
    // The protected folder's service reaches its folders its own way and then acts on them here.
    friend class ProtectedFolder;
    HomeFolder(FileDescriptor descriptor, std::filesystem::path path) noexcept;

    FileDescriptor descriptor_;
    std::filesystem::path path_;
    OwnNames ownNames_;
};

// One file named by its whole path: its folder opened as HomeFolder::open does (never
// created), then the call made on the file's name there.
namespace HomeFiles {

// The folder made when missing (0700, with its missing parents), then its own mode required or
// tightened, as PrivateFiles::ensureDirectory but reached as HomeFolder::open reaches it.
void ensureDirectory(const std::filesystem::path& folder, PrivateFiles::ModePolicy policy = PrivateFiles::ModePolicy::tighten);

Bytes read(const std::filesystem::path& file, std::size_t maximumBytes);
// Nothing when the file or its folder is missing.
std::optional<Bytes> readIfExists(const std::filesystem::path& file, std::size_t maximumBytes);
std::optional<Bytes> readOwnPrivateIfExists(const std::filesystem::path& file, std::size_t maximumBytes);
// True when anything is at the path, a link counted and not followed; false when it or one of
// its folders is missing.
bool entryExists(const std::filesystem::path& path);
void writeAtomically(const std::filesystem::path& file, ByteView bytes, mode_t mode = PrivateFiles::fileMode);
void writeNew(const std::filesystem::path& file, ByteView bytes, mode_t mode = PrivateFiles::fileMode);
void setFileMode(const std::filesystem::path& file, mode_t mode);
// Both folders opened first, then one renameat2 RENAME_NOREPLACE between their descriptors.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file when `ownNames` accepts its name (PrivateFileError notOwnName otherwise). False
// when nothing was there or its folder is missing.
bool remove(const std::filesystem::path& file, const HomeFolder::OwnNames& ownNames);

}  // namespace HomeFiles

}  // namespace vantle
