#pragma once

// One custom sync run: the objects a manifest lists, copied from a source folder into a
// destination folder, resumable and verified. The caller's authorizer approves the run before
// anything is read; objects whose destination copy already has the manifest's hash are skipped;
// each copied object is checked against its hash at the source, and read back and checked again
// once the run's objects are written; each is written through a temporary file whose data is
// made durable before it is renamed over its name (one syncfs of the destination's file system
// for a batch of them, where it can be flushed whole), and the folders are made durable after,
// so a reader never sees a partial object, even after a power loss. The destination is the
// resume state: a run cut short leaves the objects it had put in place, and the next run skips
// them. Given a place for records (CustomSyncState.h), a run hashes at the destination only the
// objects whose files changed since the last successful run looked at them.
//
// Below the two roots nothing is reached through a symbolic link: each part of a key is opened
// from its parent's descriptor without following one. A link where a destination object or one
// of its folders should be is refused; a link at the source counts as a missing object.
//
// The objects are already encrypted: the engine copies their bytes unchanged and holds no key.

#include "VantleBulkProtocol/CustomSyncManifest.h"
#include "VantleBulkProtocol/CustomSyncState.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle {

struct SyncObjectOutcome {
    enum class Status { copied, recopied, skipped };

    std::string key;
    std::string contentHash;
    std::int64_t size = 0;
    Status status = Status::copied;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = SyncObjectOutcome;
        return std::make_tuple(field("key", &R::key), field("contentHash", &R::contentHash), field("size", &R::size),
                               field("status", &R::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static SyncObjectOutcome decode(const nlohmann::json& json) { return DocumentFields::decode<SyncObjectOutcome>(json); }
    friend bool operator==(const SyncObjectOutcome&, const SyncObjectOutcome&) = default;
};
constexpr auto enumNames(SyncObjectOutcome::Status) {
    using enum SyncObjectOutcome::Status;
    return std::to_array<EnumName<SyncObjectOutcome::Status>>({{copied, "copied"}, {recopied, "recopied"}, {skipped, "skipped"}});
}

// The value-free account of a successful run: no object content and no source path.
struct SyncRunReceipt {
    static constexpr std::string_view schemaVersionLabel = "vantle.custom-sync.receipt.v1";

    std::string project;
    std::string sourceId;
    std::string destination;
    std::int64_t copiedCount = 0;
    std::int64_t recopiedCount = 0;
    std::int64_t skippedCount = 0;
    std::vector<SyncObjectOutcome> objects;  // sorted by key
    std::string status{"synced"};
    std::string schemaVersion{schemaVersionLabel};

    SyncRunReceipt() = default;
    // The counts come from the outcomes' statuses.
    SyncRunReceipt(std::string project, std::string sourceId, std::string destination, std::vector<SyncObjectOutcome> objects);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = SyncRunReceipt;
        return std::make_tuple(field("project", &R::project), field("sourceId", &R::sourceId), field("destination", &R::destination),
                               field("copiedCount", &R::copiedCount), field("recopiedCount", &R::recopiedCount),
                               field("skippedCount", &R::skippedCount), field("objects", &R::objects), field("status", &R::status),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static SyncRunReceipt decode(const nlohmann::json& json) { return DocumentFields::decode<SyncRunReceipt>(json); }
    friend bool operator==(const SyncRunReceipt&, const SyncRunReceipt&) = default;
};

enum class CustomSyncErrorCase {
    sourceMissing,
    sourceHashMismatch,
    destinationSymlink,
    writeFailed,
    verificationFailed,
    authorizationFailed,
    destinationNotADirectory
};

class CustomSyncError : public CaseDetailError<CustomSyncErrorCase, std::string> {
public:
    CustomSyncError(Case c, std::string key = {});
    const std::string& key() const noexcept { return detail(); }
};

// The gate of every run: returns to approve, throws to refuse.
class SyncAuthorizing {
public:
    virtual ~SyncAuthorizing() = default;
    virtual void authorize(const std::string& reason) = 0;
};

class CustomSyncEngine {
public:
    using Journal = std::function<void(const SyncRunReceipt&)>;

    // With `state`, each run records what it found of each destination object there, and the next
    // run reads and hashes only the objects whose files changed since (CustomSyncState.h); without
    // it, the engine keeps nothing between runs and every run reads every destination object.
    CustomSyncEngine(SyncAuthorizing& authorizer, Journal journal, SyncStateKeeping* state = nullptr)
        : authorizer_(authorizer), journal_(std::move(journal)), state_(state) {}

    // One whole run on the caller's thread. Throws BulkProtocolError::invalid (manifest or
    // destination), CustomSyncError, or SystemError when a folder cannot be made. The journal is
    // told the receipt of a successful run, just before it is returned; never of a failed one.
    SyncRunReceipt sync(const SyncManifest& manifest, const std::filesystem::path& sourceRoot, const SyncDestination& destination);

    // "Mirror <n> encrypted objects to <label>": what the authorizer is asked.
    static std::string reason(const SyncManifest& manifest, const SyncDestination& destination);

private:
    SyncAuthorizing& authorizer_;
    Journal journal_;
    SyncStateKeeping* state_;
};

}  // namespace vantle
