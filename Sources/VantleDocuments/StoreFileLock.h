#pragma once

// Serialises every read and read-modify-write of a small JSON store shared by the app and the
// command-line tool, with the platform's ExclusiveFileLock (FileLock.h): a process-wide mutex
// chosen by the lock file's path, then an exclusive open-file-description lock on the lock file
// inside the store's folder. Its failures are told in the bridge's own sentences.
// The lock is not re-entrant. The store creates and secures its folder first: this never
// creates folders. The lock file is created 0600 and left in place; its content is never used.

#include "VantleDocuments/DocumentRuleError.h"
#include "VantlePlatform/Files/FileLock.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantle {

class StoreFileLock {
public:
    // Takes both locks, waiting without a time-out. Throws DocumentRuleError::io
    // "Could not open the <describing> lock" when the lock file cannot be opened, and
    // "Could not lock the <describing>" when the record lock is refused; nothing stays held then.
    StoreFileLock(const std::filesystem::path& directory, std::string_view lockFileName, std::string_view describing);
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;

    // Runs the body under both locks and returns what it returns; rethrows what it throws,
    // after both locks are released.
    template <class Body>
    static auto withExclusiveLock(const std::filesystem::path& directory, std::string_view lockFileName, std::string_view describing,
                                  Body&& body) -> std::invoke_result_t<Body&> {
        StoreFileLock lock(directory, lockFileName, describing);
        return std::forward<Body>(body)();
    }

    // The mutex of a lock file path, created and registered on first use, kept for the life of
    // the process.
    static std::mutex& processLock(const std::string& path) { return ExclusiveFileLock::processMutex(path); }

private:
    std::optional<ExclusiveFileLock> lock_;
};

}  // namespace vantle
