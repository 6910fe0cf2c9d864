#include "VantleRelayProtocol/PresenceCrypto.h"

#include "VantleAssistProtocol/PeerPayload.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/RelayError.h"
#include "VantleRelayProtocol/RelayWrap.h"

#include <utility>

namespace vantle {

namespace {

std::int64_t unixSeconds(BridgeDate time) { return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(); }

}  // namespace

Bytes PresenceKeyCard::signingPayload(std::string_view groupId, std::string_view partyId, std::string_view keyID,
                                      std::int64_t issuedAtUnix) {
    return PeerPayload::joined("", {schemaVersionLabel, groupId, partyId, keyID, std::to_string(issuedAtUnix)});
}

bool PresenceKeyCard::verifySignature() const noexcept {
    try {
        return publicKey.isValidSignature(signature, signingPayload(groupId, partyId, publicKey.keyID(), issuedAtUnix));
    } catch (...) {
        return false;
    }
}

namespace PresenceCrypto {

PresenceKeyCard makeKeyCard(const SecretGroup& group, std::string_view partyId, const DeviceIdentity& device,
                            std::optional<std::string> deviceLabel, std::int64_t issuedAtUnix) {
    PresenceKeyCard card;
    card.groupId = group.id;
    card.partyId = std::string(partyId);
    card.publicKey = device.publicKey();
    card.deviceLabel = std::move(deviceLabel);
    card.issuedAtUnix = issuedAtUnix;
    card.signature = device.sign(PresenceKeyCard::signingPayload(card.groupId, card.partyId, card.publicKey.keyID(), issuedAtUnix));
    return card;
}

RelayEnvelope keyCardEnvelope(const PresenceKeyCard& card, std::string_view recipientKeyId, std::int64_t ttlSeconds) {
    const Bytes json = BridgeJSON::encode(card.toJSON());
    return RelayEnvelope::make(card.groupId, std::string(PresenceKeyCard::messagePrefix) + Uuid::random(), card.publicKey.keyID(),
                               std::string(recipientKeyId), std::string(PresenceKeyCard::relayNonce), Base64::encode(json),
                               Base64::encode(card.signature), ttlSeconds);
}

PresenceKeyCard decodeKeyCard(const StoredRelayEnvelope& envelope) {
    if (envelope.kind() != RelayMessageKinds::presenceKeyCard || !envelope.messageId.starts_with(PresenceKeyCard::messagePrefix))
        throw RelayError::malformed("presence key card envelope");
    const auto json = Base64::decode(envelope.ciphertext);
    if (!json) throw RelayError::malformed("presence key card ciphertext");
    PresenceKeyCard card = PresenceKeyCard::decode(BridgeJSON::decode(ByteView(*json)));
    if (card.schemaVersion != PresenceKeyCard::schemaVersionLabel) throw RelayError::malformed("presence key card schema");
    // Who sent it is settled before the signature is looked at: a card for another key than the
    // envelope's sender is refused whatever it proves.
    if (card.publicKey.keyID() != envelope.senderKeyId) throw RelayError::senderMismatch();
    if (!card.verifySignature()) throw RelayError::signatureInvalid();
    return card;
}

std::optional<PresenceHeartbeat> makeHeartbeat(const SecretGroup& group, std::string_view partyId, const DeviceIdentity& device,
                                               bool appearOnline, bool voiceReceiveEnabled, const std::vector<std::string>& healthTokens,
                                               BridgeDate now) {
    if (!appearOnline) return std::nullopt;
    PresenceHeartbeat heartbeat;
    heartbeat.groupId = group.id;
    heartbeat.partyId = std::string(partyId);
    heartbeat.deviceKeyId = device.publicKey().keyID();
    heartbeat.status = PresenceStatus::online;
    if (voiceReceiveEnabled) heartbeat.capabilities.emplace_back(rawValue(PresenceCapability::voiceReceive));
    heartbeat.capabilities.insert(heartbeat.capabilities.end(), healthTokens.begin(), healthTokens.end());
    heartbeat.timestampUnix = unixSeconds(now);
    heartbeat.nonce = Uuid::random();
    return heartbeat;
}

RelayEnvelope sealHeartbeat(const PresenceHeartbeat& heartbeat, const DeviceIdentity& from, const DevicePublicKey& to) {
    const Bytes json = BridgeJSON::encode(heartbeat.toJSON());
    return RelayWrap::seal(json, from, to, heartbeat.groupId, std::string(PresenceHeartbeat::messagePrefix) + heartbeat.nonce,
                           PresenceHeartbeat::relayTTLSeconds);
}

PresenceHeartbeat openHeartbeat(const StoredRelayEnvelope& envelope, const DeviceIdentity& as, const DevicePublicKey& expectedSender,
                                std::string_view groupId, BridgeDate now) {
    if (!envelope.messageId.starts_with(PresenceHeartbeat::messagePrefix)) throw RelayError::malformed("presence heartbeat envelope");
    const SecretBytes plaintext = RelayWrap::open(envelope, as, expectedSender, groupId);
    PresenceHeartbeat heartbeat = PresenceHeartbeat::decode(BridgeJSON::decode(plaintext.exposedView()));
    if (heartbeat.schemaVersion != PresenceHeartbeat::schemaVersionLabel) throw RelayError::malformed("presence heartbeat schema");
    if (heartbeat.groupId != groupId) throw RelayError::malformed("presence heartbeat group");
    const std::string senderKeyId = expectedSender.keyID();
    if (heartbeat.deviceKeyId != senderKeyId || heartbeat.deviceKeyId != envelope.senderKeyId) throw RelayError::senderMismatch();
    const std::int64_t age = unixSeconds(now) - heartbeat.timestampUnix;
    if (age < -PresenceHeartbeat::furthestAheadSeconds || age > PresenceHeartbeat::oldestAcceptedSeconds)
        throw RelayError::malformed("presence heartbeat timestamp");
    return heartbeat;
}

}  // namespace PresenceCrypto

}  // namespace vantle
