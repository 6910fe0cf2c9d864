#pragma once

// A private folder of a few small documents that must survive a crash at any instant and refuse
// anything they did not write themselves (the recovery control folder). Everything is done
// relative to the folder's own descriptor, opened without following a link: the folder is
// locked with a flock on that descriptor (no sibling lock file), a document is read only when it
// is a regular file with a single link and a size within its limit, and a document is written
// through a temporary file (created exclusively, mode 0600, fsynced) that is renamed into place,
// replacing or never replacing, and followed by an fsync of the folder.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle {

class ControlFolder {
public:
    // The folder `name` in the open folder `parent`, opened read-only as a directory without
    // following a link, close-on-exec. Nothing when there is no entry of that name; any other
    // failure (a link or a file in its place included) throws SystemError.
    static std::optional<ControlFolder> openIfExists(int parent, std::string_view name, const std::filesystem::path& path);
    // As openIfExists, after making the folder (mode 0700) when there is no entry of that name. A
    // failure to make it throws SystemError.
    static ControlFolder openOrMake(int parent, std::string_view name, const std::filesystem::path& path);
    // Whether the folder was made by this open.
    bool made() const noexcept { return made_; }

    ControlFolder(ControlFolder&&) noexcept = default;
    ControlFolder& operator=(ControlFolder&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return path_; }
    int descriptor() const noexcept { return descriptor_.get(); }
    // The folder's own status (fstat). Throws SystemError.
    FileStatus status() const;
    // Whether the folder belongs to the effective user and its permissions are exactly 0700.
    bool isPrivate() const;
    // fchmod of the folder. Throws SystemError.
    void setMode(mode_t mode) const;

    // A flock on the folder's descriptor, shared or exclusive, waited for without a time-out;
    // released when the lock ends.
    class Lock {
    public:
        Lock(Lock&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
        Lock& operator=(Lock&&) = delete;
        ~Lock();

    private:
        friend class ControlFolder;
        explicit Lock(int descriptor) noexcept : descriptor_(descriptor) {}
        int descriptor_;
    };
    // Throws SystemError when the lock cannot be taken.
    Lock lock(bool exclusive) const;

    // The entry at the name itself, a link described and not followed; nothing when there is
    // none. Other failures throw SystemError.
    std::optional<FileStatus> entry(std::string_view name) const;
    // The bytes of the document at the name: nothing unless it opens without following a link,
    // is a regular file with exactly one link and holds 1 to `maximumBytes` bytes, read in 4096-byte
    // chunks (a file that grows past the limit while it is read is refused too).
    std::optional<Bytes> readDocument(std::string_view name, std::size_t maximumBytes) const;
    // A new temporary file at the name (O_EXCL, no link followed, mode 0600 set on its
    // descriptor), written whole and fsynced. Throws SystemError; a failed write removes the file.
    void writeTemporary(std::string_view name, ByteView bytes) const;
    // Renames `from` to `to` inside the folder: over an existing document when `replacing`, else
    // only onto a free name (SystemError EEXIST when it is taken). Throws SystemError.
    void place(std::string_view from, std::string_view to, bool replacing) const;
    // Unlinks the name (never what a link points at). Throws SystemError.
    void remove(std::string_view name) const;
    // As remove, ignoring every failure.
    void removeQuietly(std::string_view name) const noexcept;
    // fsync of the folder. Throws SystemError.
    void synchronise() const;

private:
    ControlFolder(FileDescriptor descriptor, std::filesystem::path path, bool made) noexcept
        : descriptor_(std::move(descriptor)), path_(std::move(path)), made_(made) {}
    FileDescriptor descriptor_;
    std::filesystem::path path_;
    bool made_ = false;
};

}  // namespace vantle
