#include "VantleRelayProtocol/PresenceCrypto.h"

#include "VantleDocuments/Base64.h"
#include "VantlePlatform/Uuid.h"
#include "VantleRelayProtocol/RelayError.h"
#include "VantleRelayProtocol/RelayWrap.h"

#include <utility>

namespace vantle {

namespace {

std::int64_t unixSeconds(BridgeDate time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

Bytes base64Member(const nlohmann::json& object, std::string_view key) {
    auto bytes = Base64::decode(BridgeJSON::requiredString(object, key));
    if (!bytes) throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    return std::move(*bytes);
}

}  // namespace

Bytes PresenceKeyCard::signingPayload(std::string_view groupId, std::string_view partyId, std::string_view keyID, std::int64_t issuedAtUnix) {
    std::string text(schemaVersionLabel);
    text += "|";
    text += groupId;
    text += "|";
    text += partyId;
    text += "|";
    text += keyID;
    text += "|";
    text += std::to_string(issuedAtUnix);
    return bytesOf(text);
}

bool PresenceKeyCard::verifySignature() const noexcept {
    try {
        return publicKey.isValidSignature(signature, signingPayload(groupId, partyId, publicKey.keyID(), issuedAtUnix));
    } catch (...) {
        return false;
    }
}

BridgeJSONValue PresenceKeyCard::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("groupId", groupId);
    object.set("partyId", partyId);
    object.set("publicKey", publicKey.toJSON());
    object.set("deviceLabel", deviceLabel);
    object.set("issuedAtUnix", issuedAtUnix);
    object.set("signature", Base64::encode(signature));
    return object;
}

PresenceKeyCard PresenceKeyCard::fromJSON(const nlohmann::json& object) {
    PresenceKeyCard card;
    card.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    card.groupId = BridgeJSON::requiredString(object, "groupId");
    card.partyId = BridgeJSON::requiredString(object, "partyId");
    card.publicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "publicKey"));
    card.deviceLabel = BridgeJSON::optionalString(object, "deviceLabel");
    card.issuedAtUnix = BridgeJSON::requiredInteger(object, "issuedAtUnix");
    card.signature = base64Member(object, "signature");
    return card;
}

BridgeJSONValue PresenceHeartbeat::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("groupId", groupId);
    object.set("partyId", partyId);
    object.set("deviceKeyId", deviceKeyId);
    object.set("status", rawValue(status));
    object.set("capabilities", capabilities);
    object.set("timestampUnix", timestampUnix);
    object.set("nonce", nonce);
    return object;
}

PresenceHeartbeat PresenceHeartbeat::fromJSON(const nlohmann::json& object) {
    PresenceHeartbeat heartbeat;
    heartbeat.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    heartbeat.groupId = BridgeJSON::requiredString(object, "groupId");
    heartbeat.partyId = BridgeJSON::requiredString(object, "partyId");
    heartbeat.deviceKeyId = BridgeJSON::requiredString(object, "deviceKeyId");
    heartbeat.status = requiredEnum<PresenceStatus>(object, "status");
    for (const auto& token : BridgeJSON::requiredArray(object, "capabilities")) heartbeat.capabilities.push_back(BridgeJSON::stringValue(token));
    heartbeat.timestampUnix = BridgeJSON::requiredInteger(object, "timestampUnix");
    heartbeat.nonce = BridgeJSON::requiredString(object, "nonce");
    return heartbeat;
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
    if (envelope.nonce != PresenceKeyCard::relayNonce || !envelope.messageId.starts_with(PresenceKeyCard::messagePrefix))
        throw RelayError::malformed("presence key card envelope");
    const auto json = Base64::decode(envelope.ciphertext);
    if (!json) throw RelayError::malformed("presence key card ciphertext");
    PresenceKeyCard card = PresenceKeyCard::fromJSON(BridgeJSON::decode(ByteView(*json)));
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
    PresenceHeartbeat heartbeat = PresenceHeartbeat::fromJSON(BridgeJSON::decode(plaintext.exposedView()));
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
