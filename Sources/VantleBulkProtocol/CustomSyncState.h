#pragma once

// What custom sync knows of one destination's objects between runs, so that a run reads and
// hashes only the objects that changed since: for each object, the hash its bytes had when a run
// last read them whole, and the file's identity (device, inode), size and times (modified,
// status changed) at that moment.
//
// A record is trusted only when the object is still the very file it describes: a regular file,
// not a link, of the same device, inode, size, modification time and status-change time. Any
// write, truncation, rename over it, mode or owner change moves the status-change time, which no
// program can set back without the system clock; so a changed object is read again even if its
// modification time was put back. A record also says when the file system's clock had already
// passed the object's status-change time before the run looked at it (`settledBefore`, the
// status-change time of a file the run made just before): a record whose object changed in that
// same clock tick could hide a later write of the same tick and is never trusted.
//
// The records decide which objects a run leaves unread, so they never lie where the person's
// other programs (agents among them) can write: CustomSyncStateStore keeps them in the
// protected state, beside the app's other records. A record that does not decode, or that names
// another destination or folder, is as none: every object is then read and hashed.

#include "VantleBulkProtocol/CustomSyncManifest.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct FileStatus;

struct SyncObjectState {
    std::string key;
    std::string contentHash;  // of the bytes read when the record was made
    std::int64_t size = 0;
    std::int64_t device = 0;         // st_dev, its bits as a signed number
    std::int64_t inode = 0;          // st_ino, likewise
    std::int64_t modified = 0;       // nanoseconds since the epoch
    std::int64_t changed = 0;        // status-change time, nanoseconds since the epoch
    std::int64_t settledBefore = 0;  // the file system's time before the record's status was read

    // The record of a regular file read whole with that hash; `settledBefore` is the
    // status-change time of the clock file made on the same device before the status was read.
    static SyncObjectState of(std::string key, std::string contentHash, const FileStatus& status, std::int64_t settledBefore);
    // Whether the entry found now at the key is the file this record describes, unchanged, and
    // the record is not of a change made in the same tick as its reading.
    bool describes(const FileStatus& now) const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = SyncObjectState;
        return std::make_tuple(field("key", &R::key), field("contentHash", &R::contentHash), field("size", &R::size),
                               field("device", &R::device), field("inode", &R::inode), field("modified", &R::modified),
                               field("changed", &R::changed), field("settledBefore", &R::settledBefore));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static SyncObjectState decode(const nlohmann::json& json) { return DocumentFields::decode<SyncObjectState>(json); }
    friend bool operator==(const SyncObjectState&, const SyncObjectState&) = default;
};

struct SyncDestinationState {
    // The records' form on disk, read in one pass: a first line naming the form, the
    // destination's id and its folder's path a line each, then a line an object: its hash, size,
    // device, inode, modification, status-change and settled times, each followed by one space,
    // then its key. In the three texts a backslash is doubled and a line feed is written as a
    // backslash and "n"; nothing else is escaped. decision STO-11
    static constexpr std::string_view formLabel = "vantle.custom-sync.state.v2";
    // The label of the earlier form, one JSON document of the same members, which is still read.
    static constexpr std::string_view jsonSchemaVersionLabel = "vantle.custom-sync.state.v1";

    std::string destination;  // the destination's id
    std::string root;         // its folder's absolute path
    std::vector<SyncObjectState> objects;

    // The records in their form on disk.
    std::string encoded() const;
    // Records in either form; nothing when the bytes are neither, in any part.
    static std::optional<SyncDestinationState> decoded(ByteView bytes) noexcept;

    friend bool operator==(const SyncDestinationState&, const SyncDestinationState&) = default;
};

// Where a run's records are kept between runs.
class SyncStateKeeping {
public:
    virtual ~SyncStateKeeping() = default;
    // The records of the destination's last successful run; nothing when there are none or they
    // cannot be read. Never throws.
    virtual std::optional<SyncDestinationState> load(const SyncDestination& destination) = 0;
    // Replaces them. May throw.
    virtual void save(const SyncDestination& destination, const SyncDestinationState& state) = 0;
};

// The records in a folder of the protected state, one file per destination folder:
//   <protected>/<folder>/<64 hex>.records   the SHA-256 of the destination id, a NUL and its path
// written whole and atomically (0600), read only when it is the user's own and closed to others.
// Where there is none yet, the earlier form's "<64 hex>.json" of the same folder is read, and it
// is removed once records in the new form are saved.
class CustomSyncStateStore final : public SyncStateKeeping {
public:
    static constexpr std::string_view defaultFolder = "AgentBridge/v1/custom-sync/state";
    static constexpr std::size_t maximumBytes = 256 * 1024 * 1024;

    explicit CustomSyncStateStore(std::filesystem::path folder = std::filesystem::path(defaultFolder)) : folder_(std::move(folder)) {}

    std::optional<SyncDestinationState> load(const SyncDestination& destination) override;
    void save(const SyncDestination& destination, const SyncDestinationState& state) override;

    static std::string fileNameFor(const SyncDestination& destination);
    static std::string earlierFileNameFor(const SyncDestination& destination);

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
