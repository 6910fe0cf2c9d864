#pragma once

// The value-free cache file "production-presence-v1.json" in the app's data folder: per project,
// the key names that production was last seen to hold, so the editor can mark present fields
// before the live schema answers again. {"cachedAt": seconds since 2001-01-01T00:00:00Z,
// "presentKeys": {project: [key, ...sorted]}, "version": 1}. One `cachedAt` covers the whole file.
//
// A cache, never a source of truth: a read turns every problem (missing, unreadable, damaged,
// another version, older than maxAge) into no answer, and a store or clear swallows every error.
// A damaged or stale file is replaced whole by the next store. An in-process lock keeps one
// store's read-merge-write from interleaving with another; across processes the atomic replace
// keeps the file whole (a concurrent update of another project may be lost).

#include "VantleDocuments/BridgeJSON.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vantle {

class ProductionPresenceCache {
public:
    static constexpr std::chrono::seconds defaultMaxAge{86400};
    static constexpr std::size_t maximumBytes = 4u << 20;

    // No file means defaultFile(); without a home folder the cache has no file and keeps nothing.
    explicit ProductionPresenceCache(std::optional<std::filesystem::path> file = std::nullopt, std::chrono::seconds maxAge = defaultMaxAge);
    // The user's data folder + "production-presence-v1.json".
    static std::filesystem::path defaultFile();

    const std::optional<std::filesystem::path>& file() const noexcept { return file_; }
    std::chrono::seconds maxAge() const noexcept { return maxAge_; }

    // The project's key names from a fresh file (a cachedAt in the future counts as fresh);
    // nothing when there is no usable file or no entry. An empty set is an answer.
    std::optional<std::set<std::string>> presentKeys(const std::string& project, BridgeDate now);
    // Sets the project's entry (keeping the other entries of a usable file) and renews cachedAt.
    void store(const std::set<std::string>& keys, const std::string& project, BridgeDate now) noexcept;
    // Deletes the file (the app's role changed).
    void clear() noexcept;

    // Seconds since 2001-01-01T00:00:00Z, the form of cachedAt.
    static double referenceSeconds(BridgeDate date);

private:
    using PresentKeys = std::map<std::string, std::set<std::string>>;
    std::optional<PresentKeys> usableLocked(BridgeDate now) const;

    std::optional<std::filesystem::path> file_;
    std::chrono::seconds maxAge_;
    std::mutex lock_;
};

}  // namespace vantle
