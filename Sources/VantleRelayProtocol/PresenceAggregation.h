#pragma once

// From groups and heard heartbeats to what a person sees: one row per party of every group, with
// a status, the capabilities and when the party was last seen.

#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleRelayProtocol/PresenceCrypto.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The latest heartbeat heard from one peer device. lastSeenAt is the heartbeat's own time.
struct PresenceDeviceObservation {
    std::string groupId;
    std::string partyId;
    std::string deviceKeyId;
    PresenceStatus status = PresenceStatus::online;  // already normalized
    std::vector<std::string> capabilities;
    BridgeDate lastSeenAt{};

    static constexpr auto fields() {
        using DocumentFields::field;
        using O = PresenceDeviceObservation;
        return std::make_tuple(field("groupId", &O::groupId), field("partyId", &O::partyId), field("deviceKeyId", &O::deviceKeyId),
                               field("status", &O::status), field("capabilities", &O::capabilities), field("lastSeenAt", &O::lastSeenAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every key required. DocumentError.
    static PresenceDeviceObservation decode(const nlohmann::json& object) {
        return DocumentFields::decode<PresenceDeviceObservation>(object);
    }
    friend bool operator==(const PresenceDeviceObservation&, const PresenceDeviceObservation&) = default;
};

struct PresencePartyRow {
    static constexpr std::string_view unreadableExplanation =
        "We cannot read this peer because this registry has no retained device public key. Prove this computer's device identity, "
        "then confirm or reconnect it.";

    std::string groupId;
    std::string groupDisplayName;
    std::string project;
    std::string partyId;
    std::string displayName;
    PresenceStatus status = PresenceStatus::offline;
    std::vector<std::string> capabilities;
    std::optional<BridgeDate> lastSeenAt;
    bool isLocal = false;
    std::int64_t deviceCount = 0;
    std::optional<std::string> statusExplanation;  // only for unreadable

    // statusExplanation follows from the status.
    static PresencePartyRow make(std::string groupId, std::string groupDisplayName, std::string project, std::string partyId,
                                 std::string displayName, PresenceStatus status, std::vector<std::string> capabilities,
                                 std::optional<BridgeDate> lastSeenAt, bool isLocal, std::int64_t deviceCount);

    std::string id() const { return groupId + ":" + partyId; }
    // "this computer" for the local row; "online" also for voice-disabled.
    std::string statusLabel() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PresencePartyRow;
        return std::make_tuple(field("groupId", &R::groupId), field("groupDisplayName", &R::groupDisplayName),
                               field("project", &R::project), field("partyId", &R::partyId), field("displayName", &R::displayName),
                               field("status", &R::status), field("capabilities", &R::capabilities), field("lastSeenAt", &R::lastSeenAt),
                               field("isLocal", &R::isLocal), field("deviceCount", &R::deviceCount),
                               field("statusExplanation", &R::statusExplanation));
    }
    // lastSeenAt and statusExplanation left out when absent.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const PresencePartyRow&, const PresencePartyRow&) = default;
};

namespace PresenceAggregation {

// One row per party of every group, sorted (stably) by group display name, the local row first
// within a group name, then party display name; names compare in the user's locale, ignoring
// case. Never fails.
std::vector<PresencePartyRow> rows(const std::vector<SecretGroup>& groups, const std::optional<std::string>& localKeyId, bool appearOnline,
                                   bool voiceReceiveEnabled, const std::vector<PresenceDeviceObservation>& observations, BridgeDate now);

}  // namespace PresenceAggregation

}  // namespace vantle
