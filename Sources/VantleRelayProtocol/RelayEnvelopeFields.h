#pragma once

// The sealed fields an envelope carries both when it is submitted and when the relay hands it
// back, with their snake_case keys: written and read in one place for both forms.

#include "VantleDocuments/BridgeJSON.h"

namespace vantle::RelayEnvelopeFields {

template <typename Envelope>
void write(BridgeJSONValue& object, const Envelope& envelope) {
    object.set("group_id", envelope.groupId);
    object.set("message_id", envelope.messageId);
    object.set("sender_key_id", envelope.senderKeyId);
    object.set("recipient_key_id", envelope.recipientKeyId);
    object.set("nonce", envelope.nonce);
    object.set("ciphertext", envelope.ciphertext);
    object.set("signature", envelope.signature);
}

// Each required as a text (DocumentError otherwise).
template <typename Envelope>
void read(const nlohmann::json& object, Envelope& envelope) {
    using namespace BridgeJSON;
    envelope.groupId = requiredString(object, "group_id");
    envelope.messageId = requiredString(object, "message_id");
    envelope.senderKeyId = requiredString(object, "sender_key_id");
    envelope.recipientKeyId = requiredString(object, "recipient_key_id");
    envelope.nonce = requiredString(object, "nonce");
    envelope.ciphertext = requiredString(object, "ciphertext");
    envelope.signature = requiredString(object, "signature");
}

}  // namespace vantle::RelayEnvelopeFields
