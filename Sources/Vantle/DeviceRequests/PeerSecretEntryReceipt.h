#pragma once

// The value-free result document of a peer secret-entry request
// ("vantle.peer-secret-entry-receipt.v1"), built from an outbound entry at a moment: its status
// then, where the request stands, and what production answered, never a value.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct PeerSecretEntryReceipt {
    static constexpr std::string_view schemaVersionLabel = "vantle.peer-secret-entry-receipt.v1";

    struct Lifecycle {
        std::string targetDeviceId;
        bool locallyRecorded = true;
        std::optional<BridgeDate> relaySubmittedAt;
        std::optional<BridgeDate> decidedAt;
        std::optional<BridgeDate> placedAt;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("targetDeviceId", &Lifecycle::targetDeviceId),
                                   field("locallyRecorded", &Lifecycle::locallyRecorded),
                                   field("relaySubmittedAt", &Lifecycle::relaySubmittedAt), field("decidedAt", &Lifecycle::decidedAt),
                                   field("placedAt", &Lifecycle::placedAt));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    };

    std::string schemaVersion{schemaVersionLabel};
    std::string status;
    std::string requestId;
    std::string project;
    std::string fieldId;
    std::string fieldKey;
    std::optional<std::string> expectedKeyId;
    std::string group;
    std::string responder;
    bool custodyPairingVerified = false;
    BridgeDate respondBy{};
    Lifecycle lifecycle;
    std::optional<std::string> transactionId;
    std::optional<std::string> keyId;
    std::optional<std::string> message;
    std::string note;

    // The receipt of the entry at `now`, with the plain note of its status.
    static PeerSecretEntryReceipt make(const PendingPeerSecretEntry& entry, BridgeDate now);
    // The explanation of a status; "" for a status it does not know.
    static std::string noteFor(std::string_view status);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PeerSecretEntryReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("requestId", &R::requestId),
                               field("project", &R::project), field("fieldId", &R::fieldId), field("fieldKey", &R::fieldKey),
                               field("expectedKeyId", &R::expectedKeyId), field("group", &R::group), field("responder", &R::responder),
                               field("custodyPairingVerified", &R::custodyPairingVerified), field("respondBy", &R::respondBy),
                               field("lifecycle", &R::lifecycle, DocumentFields::OneWayDocument<Lifecycle>{}),
                               field("transactionId", &R::transactionId), field("keyId", &R::keyId), field("message", &R::message),
                               field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace vantle
