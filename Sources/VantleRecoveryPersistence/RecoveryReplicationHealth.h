#pragma once

// The replication health document "vantle.recovery-replication-health.v2": the state of the
// local vault store and of both replica copies against one expected generation. A copy counts
// current only when it authenticated and read back byte for byte on this computer.

#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class RecoveryReplicaCopyState { current, stale, unavailable };

constexpr auto enumNames(RecoveryReplicaCopyState) {
    return std::to_array<EnumName<RecoveryReplicaCopyState>>({
        {RecoveryReplicaCopyState::current, "current"},
        {RecoveryReplicaCopyState::stale, "stale"},
        {RecoveryReplicaCopyState::unavailable, "unavailable"},
    });
}

struct RecoveryReplicaCopyStatus {
    std::string role;             // "replica-a" or "replica-b"
    std::string replicaDomainId;  // the keyed id the descriptor holds for this replica
    std::string domainKind;       // "volume" or "file-provider"
    RecoveryReplicaCopyState state = RecoveryReplicaCopyState::unavailable;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("role", &RecoveryReplicaCopyStatus::role),
                               DocumentFields::field("replicaDomainId", &RecoveryReplicaCopyStatus::replicaDomainId),
                               DocumentFields::field("domainKind", &RecoveryReplicaCopyStatus::domainKind),
                               DocumentFields::field("state", &RecoveryReplicaCopyStatus::state));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static RecoveryReplicaCopyStatus decode(const nlohmann::json& object) {
        return DocumentFields::decode<RecoveryReplicaCopyStatus>(object);
    }
    bool operator==(const RecoveryReplicaCopyStatus& other) const = default;
};

struct RecoveryReplicationHealth {
    static constexpr std::string_view schemaVersionLabel = "vantle.recovery-replication-health.v2";
    // What a current copy proves, and what it does not.
    static const std::string& proofStatement();

    std::string schemaVersion = std::string(schemaVersionLabel);
    std::string vaultId;
    std::int64_t generation = 0;
    std::string manifestDigest;
    RecoveryReplicaCopyState localState = RecoveryReplicaCopyState::unavailable;
    std::vector<RecoveryReplicaCopyStatus> replicas;  // replica-a first
    std::int64_t authenticatedCurrentCopyCount = 0;
    bool replicationCurrent = false;  // exactly when all three copies are current
    std::string proves;
    std::int64_t checkedAt = 0;

    static constexpr auto fields() {
        using H = RecoveryReplicationHealth;
        return std::make_tuple(DocumentFields::field("schemaVersion", &H::schemaVersion), DocumentFields::field("vaultId", &H::vaultId),
                               DocumentFields::field("generation", &H::generation),
                               DocumentFields::field("manifestDigest", &H::manifestDigest),
                               DocumentFields::field("localState", &H::localState), DocumentFields::field("replicas", &H::replicas),
                               DocumentFields::field("authenticatedCurrentCopyCount", &H::authenticatedCurrentCopyCount),
                               DocumentFields::field("replicationCurrent", &H::replicationCurrent),
                               DocumentFields::field("proves", &H::proves), DocumentFields::field("checkedAt", &H::checkedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static RecoveryReplicationHealth decode(const nlohmann::json& object) {
        return DocumentFields::decode<RecoveryReplicationHealth>(object);
    }
    bool operator==(const RecoveryReplicationHealth& other) const = default;
};

}  // namespace vantle
