#pragma once

// Custom sync mirrors a project's objects, already encrypted, from a source folder to a folder
// off this computer (an external drive, say). An object is an opaque file named by a relative
// key and identified by the SHA-256 of its bytes; sync copies the bytes unchanged and holds no key.
//
// The manifest lists the objects of one run, value-free; the destination names where they go;
// the plan says what a run still has to copy; the configurations are built into the program and
// never read from a file. Decoding checks shapes only (unknown keys are ignored); every content
// rule is in validate(), which throws BulkProtocolError::invalid with the first rule broken.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct SyncObjectRef {
    std::string key;          // relative, "/" between its parts, under both roots
    std::string contentHash;  // 64 lowercase hex digits, no prefix
    std::int64_t size = 0;    // declared; carried into receipts, never compared with the bytes

    static bool isContentHash(std::string_view text) noexcept;
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = SyncObjectRef;
        return std::make_tuple(field("key", &R::key), field("contentHash", &R::contentHash), field("size", &R::size));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static SyncObjectRef decode(const nlohmann::json& json) { return DocumentFields::decode<SyncObjectRef>(json); }
    friend bool operator==(const SyncObjectRef&, const SyncObjectRef&) = default;
};

// What a run still has to copy, given the hashes of the copies found at the destination.
struct SyncPlan {
    std::vector<SyncObjectRef> toCopy;        // manifest order
    std::vector<std::string> upToDateKeys;    // manifest order
    std::vector<std::string> mismatchedKeys;  // manifest order; each also in toCopy

    bool isComplete() const noexcept { return toCopy.empty(); }
    friend bool operator==(const SyncPlan&, const SyncPlan&) = default;
};

struct SyncManifest {
    static constexpr std::string_view schemaVersionLabel = "vantle.custom-sync.manifest.v1";

    std::string project;
    std::string sourceId;
    BridgeDate createdAt{};
    std::vector<SyncObjectRef> objects;
    std::vector<std::string> destinationIds;
    std::string schemaVersion{schemaVersionLabel};

    SyncManifest() = default;
    SyncManifest(std::string project, std::string sourceId, BridgeDate createdAt, std::vector<SyncObjectRef> objects,
                 std::vector<std::string> destinationIds);

    void validate() const;
    // Keys with no present copy, or a copy of another hash, are to be copied.
    SyncPlan resumePlan(const std::map<std::string, std::string>& presentHashes) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = SyncManifest;
        return std::make_tuple(field("project", &R::project), field("sourceId", &R::sourceId), field("createdAt", &R::createdAt),
                               field("objects", &R::objects), field("destinationIds", &R::destinationIds),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static SyncManifest decode(const nlohmann::json& json) { return DocumentFields::decode<SyncManifest>(json); }
    friend bool operator==(const SyncManifest&, const SyncManifest&) = default;
};

struct SyncDestination {
    // Where the destination is: for now only a folder named by an absolute path. In JSON it is an
    // object with the one key "localDirectory", whose value is {"path": <text>}.
    struct Kind {
        std::string localDirectoryPath;

        BridgeJSONValue toJSON() const;
        static Kind decode(const nlohmann::json& json);
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    std::string id;
    Kind kind;
    std::string label;  // display text, used in a run's authorization reason

    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = SyncDestination;
        return std::make_tuple(field("id", &R::id), field("kind", &R::kind), field("label", &R::label));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static SyncDestination decode(const nlohmann::json& json) { return DocumentFields::decode<SyncDestination>(json); }
    friend bool operator==(const SyncDestination&, const SyncDestination&) = default;
};

struct CustomSyncConfig {
    std::string id;
    std::string project;
    std::string displayLabel;
    std::vector<SyncDestination> destinations;  // ids unique

    void validate() const;
    std::optional<SyncDestination> destination(std::string_view id) const;
    friend bool operator==(const CustomSyncConfig&, const CustomSyncConfig&) = default;
};

// The configurations built into the program. Its one configuration's destination is a
// placeholder until a command starts a sync.
namespace CustomSyncCatalog {

inline constexpr std::string_view builtInConfigID = "offsite-archive";

const std::vector<CustomSyncConfig>& all();
const std::vector<std::string>& ids();
// Throws BulkProtocolError::invalid naming every built-in id when none matches.
const CustomSyncConfig& config(std::string_view id);

}  // namespace CustomSyncCatalog

}  // namespace vantle
