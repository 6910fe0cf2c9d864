/*
 * Holds a per-path mutex and a record lock on the lock file from construction to destruction. The
 * mutex comes from a table that lives behind its own registry mutex, which is held only for the
 * lookup and not while waiting for a store.
 */
#include "VantleAgentProtocol/StoreFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <unordered_map>

namespace vantle {

namespace {

std::mutex& registry() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, std::unique_ptr<std::mutex>>& locksByPath() {
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
    return table;
}

int setRecordLock(int descriptor, short type, bool wait) {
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

}  // namespace

// Paths are compared as text, so two spellings of one file get two mutexes; the record lock still
// separates them, because each open has its own file description.
std::mutex& StoreFileLock::processLock(const std::string& path) {
    std::lock_guard guard(registry());
    auto& slot = locksByPath()[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

StoreFileLock::StoreFileLock(const std::filesystem::path& directory, std::string_view lockFileName, std::string_view describing) {
    const std::filesystem::path lockPath = directory / std::string(lockFileName);
    std::mutex& mutex = processLock(lockPath.string());
    mutex.lock();
    // A write lock needs a writable descriptor. O_NOFOLLOW refuses a symbolic link as the lock
    // file.
    int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        mutex.unlock();
        throw AgentBridgeError::io("Could not open the " + std::string(describing) + " lock");
    }
    if (setRecordLock(descriptor, F_WRLCK, true) != 0) {
        ::close(descriptor);
        // The destructor does not run when a constructor throws, so each failure path undoes its
        // own steps.
        mutex.unlock();
        throw AgentBridgeError::io("Could not lock the " + std::string(describing));
    }
    mutex_ = &mutex;
    descriptor_ = descriptor;
}

StoreFileLock::~StoreFileLock() {
    // Unlocked explicitly because closing alone would leave the lock held while a forked child
    // still has a copy of the descriptor.
    setRecordLock(descriptor_, F_UNLCK, false);
    ::close(descriptor_);
    mutex_->unlock();
}

}  // namespace vantle
