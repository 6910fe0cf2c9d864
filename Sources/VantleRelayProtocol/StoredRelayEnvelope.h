#pragma once

// An envelope as the relay hands it back to its recipient: what was submitted, less the schema
// label and the time to live, plus the id the relay stored it under. The recipient acknowledges
// (deletes) it by that id.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleRelayProtocol/RelayEnvelopeFields.h"
#include "VantleRelayProtocol/RelayMessageKind.h"

#include <optional>
#include <string>

namespace vantle {

struct StoredRelayEnvelope {
    std::string id;
    std::string groupId;
    std::string messageId;
    std::string senderKeyId;
    std::string recipientKeyId;
    std::string nonce;
    std::string ciphertext;
    std::string signature;

    static constexpr auto fields() {
        return std::tuple_cat(std::make_tuple(DocumentFields::field("id", &StoredRelayEnvelope::id)),
                              RelayEnvelopeFields::sealed<StoredRelayEnvelope>());
    }
    // Keys: id, group_id, message_id, sender_key_id, recipient_key_id, nonce, ciphertext,
    // signature.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // All eight required as texts (DocumentError otherwise); other keys ignored.
    static StoredRelayEnvelope decode(const nlohmann::json& object) { return DocumentFields::decode<StoredRelayEnvelope>(object); }
    // The message kind whose tag the nonce carries, or nothing.
    std::optional<RelayMessageKind> kind() const noexcept { return RelayMessageKinds::tagged(nonce); }
    friend bool operator==(const StoredRelayEnvelope&, const StoredRelayEnvelope&) = default;
};

}  // namespace vantle
