#pragma once

// Locks on files, shared between processes. Two kinds, as this system names them:
//   flock                a flock(2) lock on the open file;
//   openFileDescription  an exclusive whole-file record lock owned by the open file description
//                        (F_OFD_SETLK/F_OFD_SETLKW). Unlike a per-process lockf lock, it is not
//                        dropped when the process closes some other descriptor of the same file,
//                        and two opens of the file in one process exclude each other.
// Both end when the last descriptor of the open file closes, however the process ends, so a
// stale lock file never blocks a later start. A lock file's content is never used.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace vantle {

class FileLockError : public Error {
public:
    enum class Case {
        folderUnavailable,  // the lock file's folder could not be opened
        fileUnavailable,    // the lock file could not be opened or created
        notPrivate,         // the lock file or its folder is not this user's own private one
        lockFailed,         // the lock was refused for another reason than another holder
    };
    // what() names the case, the path and, but for notPrivate, the system's reason.
    FileLockError(Case c, int errorNumber, const std::filesystem::path& path);
    Case kind() const noexcept { return kind_; }
    // errno of the failed call; 0 for notPrivate.
    int errorNumber() const noexcept { return errorNumber_; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    Case kind_;
    int errorNumber_;
    std::filesystem::path path_;
};

class FileLock {
public:
    enum class Kind { flock, openFileDescription };

    // Opens the lock file for reading and writing, created with mode 0600 when missing; a
    // symbolic link in its place is not followed. No lock is taken yet. Throws
    // FileLockError(fileUnavailable).
    static FileLock open(const std::filesystem::path& file, Kind kind);
    // open, then lock(): waits for the lock. Throws FileLockError (fileUnavailable, lockFailed);
    // nothing stays open then.
    static FileLock acquire(const std::filesystem::path& file, Kind kind);
    // A lock file private to this user. Creates each missing folder of its path (0700; throws
    // SystemError when one cannot be made), opens the folder without following a link and
    // requires a directory of this user, then sets it to 0700; opens the file inside that very
    // folder (created 0600, a link not followed, a folder being replaced at that moment retried
    // briefly) and requires a regular file of this user with a single link, then sets it to 0600.
    // Throws FileLockError: folderUnavailable, fileUnavailable, notPrivate. No lock is taken yet.
    static FileLock openPrivate(const std::filesystem::path& file, Kind kind);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    // Unlocks and closes.
    ~FileLock();

    // Takes the exclusive lock, waiting as long as another holds it. Throws
    // FileLockError(lockFailed).
    void lock();
    // Takes the exclusive lock when nobody else holds it: false when another open file does.
    // Throws FileLockError(lockFailed) for any other failure.
    bool tryLock();
    // Gives the lock up; the file stays open.
    void unlock() noexcept;

    int descriptor() const noexcept { return descriptor_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Whether another open file holds a flock on the file, asked without becoming its holder:
    // the lock is taken only for the instant of the test. A missing or unopenable file, or
    // anything in its place that is not a regular file, counts as free. Nothing is created and
    // no link is followed.
    static bool isHeldElsewhere(const std::filesystem::path& file) noexcept;

private:
    FileLock(FileDescriptor descriptor, Kind kind, std::filesystem::path path) noexcept;

    FileDescriptor descriptor_;
    Kind kind_;
    std::filesystem::path path_;
};

// Exclusive among the threads of this process and among processes, taken in this order and
// released in reverse: a process-wide mutex chosen by the lock file's path, then an
// open-file-description lock on the file (FileLock::open, so the file is created 0600 and left
// in place). Not re-entrant. The folder must exist: this creates none.
class ExclusiveFileLock {
public:
    // Takes both locks, waiting without a time-out. Throws FileLockError (fileUnavailable,
    // lockFailed); nothing stays held then.
    explicit ExclusiveFileLock(const std::filesystem::path& file);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // The mutex of a lock file path, created and registered on first use, kept for the life of
    // the process.
    static std::mutex& processMutex(const std::string& path);

private:
    std::unique_lock<std::mutex> threads_;
    FileLock file_;
};

}  // namespace vantle
