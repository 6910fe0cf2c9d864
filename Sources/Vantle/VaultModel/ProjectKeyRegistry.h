#pragma once

// What the vault model reads of the development project-key registry: the authorized projects
// and the names of their keys. The model holds it by this interface so tests can stand in a
// registry; the app's is the locked JSON store.

#include "VantlePlatform/Files/FileStatus.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantle {

class ProjectKeyRegistry {
public:
    virtual ~ProjectKeyRegistry() = default;
    // The authorized project records in registry order; throws when the registry cannot be read.
    virtual std::vector<ProjectKeyRecord> projects() = 0;
    // True when a new read could give nothing other than the last successful one; a registry
    // that cannot tell says false. Cheap enough for the main thread.
    virtual bool unchangedSinceLastRead() { return false; }
};

// No development projects: the registry of an installation that has none yet.
class EmptyProjectKeyRegistry final : public ProjectKeyRegistry {
public:
    std::vector<ProjectKeyRecord> projects() override { return {}; }
};

// The registry file itself, read anew on every call. It is unchanged since the last read while its
// entry's identity, size and times are the ones seen before that read (the store replaces the
// file whole, so every write gives a new entry); a missing file is an entry of its own.
class StoredProjectKeyRegistry final : public ProjectKeyRegistry {
public:
    explicit StoredProjectKeyRegistry(ProjectKeyStore store = ProjectKeyStore()) : store_(std::move(store)) {}

    std::vector<ProjectKeyRecord> projects() override {
        const std::optional<FileStatus> before = entry();
        std::vector<ProjectKeyRecord> records = store_.projects();
        const std::lock_guard lock(mutex_);
        lastRead_ = before;
        hasRead_ = true;
        return records;
    }

    bool unchangedSinceLastRead() override {
        const std::optional<FileStatus> now = entry();
        const std::lock_guard lock(mutex_);
        return hasRead_ && sameEntry(lastRead_, now);
    }

private:
    std::optional<FileStatus> entry() const { return FileStatus::ofEntry(store_.directoryPath() / ProjectKeyStore::fileName); }
    static bool sameEntry(const std::optional<FileStatus>& a, const std::optional<FileStatus>& b) {
        if (!a || !b) return !a && !b;
        return a->isSameFile(*b) && a->type == b->type && a->size == b->size && a->modified == b->modified && a->changed == b->changed;
    }

    ProjectKeyStore store_;
    std::mutex mutex_;
    bool hasRead_ = false;
    std::optional<FileStatus> lastRead_;  // the entry seen before the last successful read
};

}  // namespace vantle
