#include "VantleRelayProtocol/RelayEnvelope.h"

namespace vantle {

RelayEnvelope RelayEnvelope::make(std::string groupId, std::string messageId, std::string senderKeyId, std::string recipientKeyId,
                                  std::string nonce, std::string ciphertext, std::string signature, std::int64_t ttlSeconds) {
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

}  // namespace vantle
