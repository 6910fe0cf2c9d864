#pragma once

// Serialises every read and read-modify-write of a small JSON store shared by the app and the
// command-line tool. Two locks, always taken in this order and released in reverse:
//   1. a process-wide mutex chosen by the lock file's path (threads of this process), then
//   2. an exclusive open-file-description record lock (F_OFD_SETLKW, whole file) on the lock
//      file inside the store's folder (other processes). Unlike a per-process lockf lock, it is
//      not dropped when the process closes some other descriptor of the same file.
// The lock is not re-entrant. The store creates and secures its folder first: this never
// creates folders. The lock file is created 0600 and left in place; its content is never used.

#include "VantleAgentProtocol/AgentBridgeError.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantle {

class StoreFileLock {
public:
    // Takes both locks, waiting without a time-out. Throws AgentBridgeError::io
    // "Could not open the <describing> lock" when the lock file cannot be opened, and
    // "Could not lock the <describing>" when the record lock is refused; nothing stays held then.
    StoreFileLock(const std::filesystem::path& directory, std::string_view lockFileName, std::string_view describing);
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;

    // Runs the body under both locks and returns what it returns; rethrows what it throws,
    // after both locks are released.
    template <class Body>
    static auto withExclusiveLock(const std::filesystem::path& directory, std::string_view lockFileName,
                                  std::string_view describing, Body&& body) -> std::invoke_result_t<Body&> {
        StoreFileLock lock(directory, lockFileName, describing);
        return std::forward<Body>(body)();
    }

    // The mutex of a lock file path, created and registered on first use, kept for the life of
    // the process.
    static std::mutex& processLock(const std::string& path);

private:
    std::mutex* mutex_ = nullptr;
    int descriptor_ = -1;
};

}  // namespace vantle
