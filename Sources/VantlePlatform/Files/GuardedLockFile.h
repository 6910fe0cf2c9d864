#pragma once

// An exclusive flock on a lock file that several processes of the person share, taken only when
// both the folder and the file are what they should be: a folder of this (effective) user opened
// without following a link and kept 0700, and a regular file of this user with exactly one link,
// opened relative to it without following a link and kept 0600. A link planted in place of the
// file, or a second name for it, could otherwise make another program's file the lock, or let two
// names of one file look like two locks.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

enum class GuardedLockFileErrorCase {
    unavailable,   // the folder or the file could not be opened, or the lock not taken
    folderUnsafe,  // the folder is not this user's directory, or its mode cannot be set
    fileUnsafe,    // the file is not this user's regular file with one link, or its mode cannot be set
};

class GuardedLockFileError : public CaseError<GuardedLockFileErrorCase> {
public:
    GuardedLockFileError(Case c, const std::string& message) : CaseError(c, message) {}
};

class GuardedLockFile {
public:
    // Opens `folder` (which must exist) and `name` in it, then waits for the lock (retrying an
    // interrupted wait). Throws GuardedLockFileError.
    static GuardedLockFile lock(const std::filesystem::path& folder, std::string_view name);

    GuardedLockFile(GuardedLockFile&&) noexcept = default;
    GuardedLockFile& operator=(GuardedLockFile&&) noexcept = default;
    // Releases the lock and closes the file, then the folder.
    ~GuardedLockFile();

    // The locked folder's descriptor, for files kept beside the lock.
    int folderDescriptor() const noexcept { return folder_.get(); }

private:
    GuardedLockFile(FileDescriptor folder, FileDescriptor file) : folder_(std::move(folder)), file_(std::move(file)) {}
    FileDescriptor folder_;
    FileDescriptor file_;
};

}  // namespace vantle
