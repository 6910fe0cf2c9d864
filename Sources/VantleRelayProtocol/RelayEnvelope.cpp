#include "VantleRelayProtocol/RelayEnvelope.h"

namespace vantle {

RelayEnvelope RelayEnvelope::make(std::string groupId, std::string messageId, std::string senderKeyId,
                                  std::string recipientKeyId, std::string nonce, std::string ciphertext,
                                  std::string signature, std::int64_t ttlSeconds) {
    RelayEnvelope envelope;
    envelope.groupId = std::move(groupId);
    envelope.messageId = std::move(messageId);
    envelope.senderKeyId = std::move(senderKeyId);
    envelope.recipientKeyId = std::move(recipientKeyId);
    envelope.nonce = std::move(nonce);
    envelope.ciphertext = std::move(ciphertext);
    envelope.signature = std::move(signature);
    envelope.ttlSeconds = ttlSeconds;
    return envelope;
}

BridgeJSONValue RelayEnvelope::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schema_version", schemaVersion);
    object.set("group_id", groupId);
    object.set("message_id", messageId);
    object.set("sender_key_id", senderKeyId);
    object.set("recipient_key_id", recipientKeyId);
    object.set("nonce", nonce);
    object.set("ciphertext", ciphertext);
    object.set("signature", signature);
    object.set("ttl_seconds", ttlSeconds);
    return object;
}

Bytes RelayEnvelope::encode() const { return AgentBridgeJSON::encode(toJSON()); }

RelayEnvelope RelayEnvelope::fromJSON(const nlohmann::json& object) {
    using namespace AgentBridgeJSON;
    RelayEnvelope envelope;
    envelope.schemaVersion = requiredString(object, "schema_version");
    envelope.groupId = requiredString(object, "group_id");
    envelope.messageId = requiredString(object, "message_id");
    envelope.senderKeyId = requiredString(object, "sender_key_id");
    envelope.recipientKeyId = requiredString(object, "recipient_key_id");
    envelope.nonce = requiredString(object, "nonce");
    envelope.ciphertext = requiredString(object, "ciphertext");
    envelope.signature = requiredString(object, "signature");
    envelope.ttlSeconds = requiredInteger(object, "ttl_seconds");
    return envelope;
}

RelayEnvelope RelayEnvelope::decode(ByteView bytes) { return fromJSON(AgentBridgeJSON::decode(bytes)); }

}  // namespace vantle
