#include "VantleRelayProtocol/StoredRelayEnvelope.h"

namespace vantle {

BridgeJSONValue StoredRelayEnvelope::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("id", id);
    object.set("group_id", groupId);
    object.set("message_id", messageId);
    object.set("sender_key_id", senderKeyId);
    object.set("recipient_key_id", recipientKeyId);
    object.set("nonce", nonce);
    object.set("ciphertext", ciphertext);
    object.set("signature", signature);
    return object;
}

StoredRelayEnvelope StoredRelayEnvelope::fromJSON(const nlohmann::json& object) {
    using namespace AgentBridgeJSON;
    StoredRelayEnvelope envelope;
    envelope.id = requiredString(object, "id");
    envelope.groupId = requiredString(object, "group_id");
    envelope.messageId = requiredString(object, "message_id");
    envelope.senderKeyId = requiredString(object, "sender_key_id");
    envelope.recipientKeyId = requiredString(object, "recipient_key_id");
    envelope.nonce = requiredString(object, "nonce");
    envelope.ciphertext = requiredString(object, "ciphertext");
    envelope.signature = requiredString(object, "signature");
    return envelope;
}

}  // namespace vantle
