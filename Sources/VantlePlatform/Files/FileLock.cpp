/*
 * Takes exclusive locks on lock files, by flock or by open-file-description record locks, as kind_
 * selects. open and openPrivate only prepare a FileLock, which lock() or tryLock() then takes;
 * acquire does both. ExclusiveFileLock puts a mutex for the path in front, so threads of this
 * process queue on the mutex and processes on the file. Failures to open or lock throw
 * FileLockError, while isHeldElsewhere answers false when it cannot probe.
 */
#include "VantlePlatform/Files/FileLock.h"

#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vantle {

namespace {

std::string sentenceFor(FileLockError::Case c, int errorNumber, const std::filesystem::path& path) {
    const std::string reason = " (" + std::error_code(errorNumber, std::generic_category()).message() + ")";
    switch (c) {
    case FileLockError::Case::folderUnavailable: return "The lock file's folder could not be opened: " + path.string() + reason;
    case FileLockError::Case::fileUnavailable: return "The lock file could not be opened: " + path.string() + reason;
    // No reason is added: this case reports a failed check, and the throws below pass 0 as its
    // error number.
    case FileLockError::Case::notPrivate: return "The lock file or its folder is not private to this user: " + path.string();
    case FileLockError::Case::lockFailed: return "The lock could not be taken: " + path.string() + reason;
    }
    // Reached by a Case value that has no line in the switch.
    return "The lock failed: " + path.string();
}

// Without O_TRUNC an existing file keeps its contents. O_RDWR is needed because a write record
// lock requires a descriptor open for writing.
constexpr int lockFileFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

int flockRetrying(int descriptor, int operation) noexcept {
    int result;
    while ((result = ::flock(descriptor, operation)) != 0 && errno == EINTR) {
    }
    return result;
}

// These locks belong to the open file. Classic record locks belong to the process and vanish when
// it closes any descriptor of the file. F_UNLCK releases through the same call and range.
int setRecordLock(int descriptor, short type, bool wait) noexcept {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file, however long it grows
    lock.l_pid = 0;  // required for open-file-description locks
    int result;
    while ((result = ::fcntl(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock)) != 0 && errno == EINTR) {
    }
    return result;
}

bool isOwnedBySelf(const FileStatus& status) noexcept { return status.owner == ::geteuid(); }

std::mutex& registry() {
    static std::mutex mutex;
    return mutex;
}

// Touched only with registry() locked. Entries are never erased, so the references processMutex
// returns stay valid while the table grows.
std::unordered_map<std::string, std::unique_ptr<std::mutex>>& mutexesByPath() {
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
    return table;
}

}  // namespace

FileLockError::FileLockError(Case c, int errorNumber, const std::filesystem::path& path)
    : Error(sentenceFor(c, errorNumber, path)), kind_(c), errorNumber_(c == Case::notPrivate ? 0 : errorNumber), path_(path) {}

FileLock::FileLock(FileDescriptor descriptor, Kind kind, std::filesystem::path path) noexcept
    : descriptor_(std::move(descriptor)), kind_(kind), path_(std::move(path)) {}

FileLock::~FileLock() {
    // A descriptor given away by a move is at -1 and has nothing to unlock. Unlocking explicitly
    // matters after a fork: closing alone would leave the lock held while a child still had a copy
    // of the descriptor.
    if (descriptor_.isOpen()) unlock();
}

FileLock FileLock::open(const std::filesystem::path& file, Kind kind) {
    FileDescriptor descriptor(::open(file.c_str(), lockFileFlags, 0600));
    if (!descriptor.isOpen()) throw FileLockError(FileLockError::Case::fileUnavailable, errno, file);
    return FileLock(std::move(descriptor), kind, file);
}

FileLock FileLock::acquire(const std::filesystem::path& file, Kind kind) {
    FileLock lock = open(file, kind);
    lock.lock();
    return lock;
}

// Works from the folder down to the file, which is opened relative to the folder's descriptor, so
// swapping the folder's path between the steps cannot lead elsewhere. The result is not locked
// yet.
FileLock FileLock::openPrivate(const std::filesystem::path& file, Kind kind) {
    const std::filesystem::path folder = file.parent_path();
    // The folder is reached from the home (or from "/") one component at a time without
    // following a link, each of the user's own, and made 0700 where missing.
    std::optional<HomeFolder> opened;
    try {
        opened = HomeFolder::open(folder, PrivateFiles::directoryMode);
    } catch (const PrivateFileError& error) {
        // A link or a file on the way is no folder to open; a folder of another user is not private.
        if (error.kind() == PrivateFileError::Case::notDirectory)
            throw FileLockError(FileLockError::Case::folderUnavailable, ENOTDIR, folder);
        throw FileLockError(FileLockError::Case::notPrivate, 0, folder);
    } catch (const SystemError& error) {
        throw FileLockError(FileLockError::Case::folderUnavailable, error.errorNumber(), folder);
    }
    const FileDescriptor& folderDescriptor = opened->descriptorHandle();
    const auto folderStatus = FileStatus::ofDescriptor(folderDescriptor.get());
    // The order counts: setMode runs only once the folder is known to be a directory of this
    // user's, and a missing status is caught before it is dereferenced.
    if (!folderStatus || !isOwnedBySelf(*folderStatus) || !folderStatus->isDirectory() ||
        !folderDescriptor.setMode(PrivateFiles::directoryMode))
        throw FileLockError(FileLockError::Case::notPrivate, 0, folder);

    const std::string name = file.filename().string();
    FileDescriptor descriptor;
    // At most eight tries with seven waits of 1 ms: ENOENT on attempt 7 sleeps and tries again, on
    // attempt 8 it throws. Other errors throw at once.
    for (int attempt = 1;; ++attempt) {
        descriptor.reset(::openat(folderDescriptor.get(), name.c_str(), lockFileFlags, 0600));
        if (descriptor.isOpen()) break;
        const int error = errno;
        // A folder that another start is creating or replacing at this moment.
        if (error == ENOENT && attempt < 8) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        throw FileLockError(FileLockError::Case::fileUnavailable, error, file);
    }

    const auto fileStatus = FileStatus::ofDescriptor(descriptor.get());
    // A second link would mean the same file is also reachable under another name, and setMode
    // would change it there too. So the mode is set only after the other checks pass.
    if (!fileStatus || !isOwnedBySelf(*fileStatus) || !fileStatus->isRegular() || fileStatus->linkCount != 1 ||
        !descriptor.setMode(PrivateFiles::fileMode))
        throw FileLockError(FileLockError::Case::notPrivate, 0, file);
    return FileLock(std::move(descriptor), kind, file);
}

void FileLock::lock() {
    const int result = kind_ == Kind::flock ? flockRetrying(descriptor_.get(), LOCK_EX) : setRecordLock(descriptor_.get(), F_WRLCK, true);
    if (result != 0) throw FileLockError(FileLockError::Case::lockFailed, errno, path_);
}

bool FileLock::tryLock() {
    const int result =
        kind_ == Kind::flock ? flockRetrying(descriptor_.get(), LOCK_EX | LOCK_NB) : setRecordLock(descriptor_.get(), F_WRLCK, false);
    if (result == 0) return true;
    const int error = errno;
    // False means just that someone else holds the lock. A record lock may report that as EAGAIN
    // or EACCES, while for flock EACCES counts as a real failure and throws.
    if (error == EWOULDBLOCK || (kind_ == Kind::openFileDescription && (error == EAGAIN || error == EACCES))) return false;
    throw FileLockError(FileLockError::Case::lockFailed, error, path_);
}

// Failures are dropped, as the destructor calls this. The descriptor stays open, so the lock can
// be taken again.
void FileLock::unlock() noexcept {
    if (kind_ == Kind::flock)
        flockRetrying(descriptor_.get(), LOCK_UN);
    else
        setRecordLock(descriptor_.get(), F_UNLCK, false);
}

// False also covers a file that is missing, cannot be opened or is not regular. The answer can be
// out of date by the time the caller acts on it.
bool FileLock::isHeldElsewhere(const std::filesystem::path& file) noexcept {
    // Read-only, never created, never followed: the probe must leave no trace and touch nothing
    // a link might point at.
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor.isOpen()) return false;
    const auto status = FileStatus::ofDescriptor(descriptor.get());
    if (!status || !status->isRegular()) return false;
    // The file was opened anew, so this conflicts with a flock held through any other open of it,
    // even in this process. It answers for locks of Kind::flock, the kind it tries to take.
    const int result = flockRetrying(descriptor.get(), LOCK_EX | LOCK_NB);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    // A probe that won the lock gives it back at once; held is worked out first, while errno is
    // still that of the try.
    if (result == 0) flockRetrying(descriptor.get(), LOCK_UN);
    return held;
}

// The registry is locked only for the look-up, so a long wait on one path does not hold up the
// others. The key is the path's text: "a/lock" and "./a/lock" get two mutexes, and then the file
// lock alone keeps their holders apart.
std::mutex& ExclusiveFileLock::processMutex(const std::string& path) {
    std::lock_guard guard(registry());
    auto& slot = mutexesByPath()[path];
    // The look-up creates an empty slot for a new path, filled here once and shared from then on.
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// The mutex comes first, so a waiting thread has not opened the file yet. If acquire throws,
// threads_ is already built and its destructor lets the mutex go.
ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& file)
    : threads_(processMutex(file.string())), file_(FileLock::acquire(file, FileLock::Kind::openFileDescription)) {}

// The file lock goes first (its member is destroyed first), then the mutex.
ExclusiveFileLock::~ExclusiveFileLock() = default;

}  // namespace vantle
