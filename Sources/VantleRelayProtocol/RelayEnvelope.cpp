#include "VantleRelayProtocol/RelayEnvelope.h"

#include "VantleRelayProtocol/RelayEnvelopeFields.h"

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
    RelayEnvelopeFields::write(object, *this);
    object.set("ttl_seconds", ttlSeconds);
    return object;
}

Bytes RelayEnvelope::encode() const { return BridgeJSON::encode(toJSON()); }

RelayEnvelope RelayEnvelope::fromJSON(const nlohmann::json& object) {
    using namespace BridgeJSON;
    RelayEnvelope envelope;
    envelope.schemaVersion = requiredString(object, "schema_version");
    RelayEnvelopeFields::read(object, envelope);
    envelope.ttlSeconds = requiredInteger(object, "ttl_seconds");
    return envelope;
}

RelayEnvelope RelayEnvelope::decode(ByteView bytes) { return fromJSON(BridgeJSON::decode(bytes)); }

}  // namespace vantle
