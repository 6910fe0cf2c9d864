#pragma once

// Presence between the devices of a group: who has the app running.
//
// A key card announces a device's signing public key to a peer, signed by that key, so that a
// peer that has not retained the key yet can learn it. It travels readable in a plain tagged
// envelope whose signature field is the card's own signature: the card proves itself, and the
// receiver still retains the key only for a device its group already lists.
//
// A heartbeat says that a device's app is online, with its capability tokens. It is sealed to
// one peer device and signed inside the envelope like every other relay message, and carries
// its own time and a fresh nonce, so a receiver can refuse stale and replayed ones.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/RelayMessageKind.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class PresenceStatus { online, voiceDisabled, offline, unreadable };

constexpr auto enumNames(PresenceStatus) {
    return std::to_array<EnumName<PresenceStatus>>({
        {PresenceStatus::online, "online"},
        {PresenceStatus::voiceDisabled, "voice-disabled"},
        {PresenceStatus::offline, "offline"},
        {PresenceStatus::unreadable, "unreadable"},
    });
}

// What a received heartbeat may publish: a peer can say it is online or that it takes no voice,
// never that it is offline or unreadable (it sent the heartbeat, so it is online).
constexpr PresenceStatus normalizedPublishedStatus(PresenceStatus status) noexcept {
    return status == PresenceStatus::voiceDisabled ? PresenceStatus::voiceDisabled : PresenceStatus::online;
}

enum class PresenceCapability { voiceReceive, localTTS, listen, assist };

constexpr auto enumNames(PresenceCapability) {
    return std::to_array<EnumName<PresenceCapability>>({
        {PresenceCapability::voiceReceive, "voice-receive"},
        {PresenceCapability::localTTS, "local-tts"},
        {PresenceCapability::listen, "listen"},
        {PresenceCapability::assist, "assist"},
    });
}

struct PresenceKeyCard {
    static constexpr std::string_view schemaVersionLabel = "quillmark.presence-key.v1";
    static constexpr std::string_view relayNonce = RelayMessageKinds::presenceKeyCard.tag;
    static constexpr std::string_view messagePrefix = "presence-key-";

    std::string schemaVersion{schemaVersionLabel};
    std::string groupId;
    std::string partyId;
    DevicePublicKey publicKey{Bytes{}};
    std::optional<std::string> deviceLabel;  // not signed
    std::int64_t issuedAtUnix = 0;
    Bytes signature;  // raw 64-byte r || s

    // "quillmark.presence-key.v1|" + groupId + "|" + partyId + "|" + keyID + "|" + issuedAtUnix.
    static Bytes signingPayload(std::string_view groupId, std::string_view partyId, std::string_view keyID, std::int64_t issuedAtUnix);
    // The signature by publicKey over the payload of this card's group, party, issue time and
    // the key id of publicKey. Never throws.
    bool verifySignature() const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        using C = PresenceKeyCard;
        return std::make_tuple(field("schemaVersion", &C::schemaVersion), field("groupId", &C::groupId), field("partyId", &C::partyId),
                               field("publicKey", &C::publicKey), field("deviceLabel", &C::deviceLabel),
                               field("issuedAtUnix", &C::issuedAtUnix), field("signature", &C::signature));
    }
    // Keys sorted; publicKey as {"x963": base64}, signature in standard base64, deviceLabel left
    // out when absent.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every key but deviceLabel required; unknown keys ignored. DocumentError.
    static PresenceKeyCard decode(const nlohmann::json& object) { return DocumentFields::decode<PresenceKeyCard>(object); }
    friend bool operator==(const PresenceKeyCard&, const PresenceKeyCard&) = default;
};

struct PresenceHeartbeat {
    static constexpr std::string_view schemaVersionLabel = "quillmark.presence.v1";
    static constexpr std::string_view messagePrefix = "presence-hb-";
    static constexpr double freshSeconds = 45.0;
    static constexpr double publishIntervalSeconds = 20.0;
    static constexpr std::int64_t relayTTLSeconds = 90;
    static constexpr double keyCardIntervalSeconds = 60.0;
    // The window of an opened heartbeat's time stamp, seen from the receiver's clock.
    static constexpr std::int64_t oldestAcceptedSeconds = 90;
    static constexpr std::int64_t furthestAheadSeconds = 120;

    std::string schemaVersion{schemaVersionLabel};
    std::string groupId;
    std::string partyId;
    std::string deviceKeyId;
    PresenceStatus status = PresenceStatus::online;
    std::vector<std::string> capabilities;
    std::int64_t timestampUnix = 0;
    std::string nonce;

    BridgeDate timestamp() const { return BridgeDate(std::chrono::seconds(timestampUnix)); }

    static constexpr auto fields() {
        using DocumentFields::field;
        using H = PresenceHeartbeat;
        return std::make_tuple(field("schemaVersion", &H::schemaVersion), field("groupId", &H::groupId), field("partyId", &H::partyId),
                               field("deviceKeyId", &H::deviceKeyId), field("status", &H::status), field("capabilities", &H::capabilities),
                               field("timestampUnix", &H::timestampUnix), field("nonce", &H::nonce));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every key required; unknown keys ignored; an unknown status is a decoding error.
    static PresenceHeartbeat decode(const nlohmann::json& object) { return DocumentFields::decode<PresenceHeartbeat>(object); }
    friend bool operator==(const PresenceHeartbeat&, const PresenceHeartbeat&) = default;
};

namespace PresenceCrypto {

// Signs a card for the group with the device's key. Throws what signing throws.
PresenceKeyCard makeKeyCard(const SecretGroup& group, std::string_view partyId, const DeviceIdentity& device,
                            std::optional<std::string> deviceLabel, std::int64_t issuedAtUnix);
// The card as a plain tagged envelope for one peer: nonce "presence-key", message id
// "presence-key-" + a fresh UUID, the card's JSON in base64 as ciphertext, the card's signature
// as the envelope signature.
RelayEnvelope keyCardEnvelope(const PresenceKeyCard& card, std::string_view recipientKeyId, std::int64_t ttlSeconds);
// Reads and checks a fetched key card: the envelope's form, the schema, that the sender key id
// is the card key's id (before the signature is looked at), then the signature. Throws
// RelayError or DocumentError. The card's group and age are the caller's to judge.
PresenceKeyCard decodeKeyCard(const StoredRelayEnvelope& envelope);

// A heartbeat, or nothing when the device does not appear online. Never throws.
std::optional<PresenceHeartbeat> makeHeartbeat(const SecretGroup& group, std::string_view partyId, const DeviceIdentity& device,
                                               bool appearOnline, bool voiceReceiveEnabled, const std::vector<std::string>& healthTokens,
                                               BridgeDate now);
// Seals the heartbeat to one peer, message id "presence-hb-" + its nonce, 90 s to live.
RelayEnvelope sealHeartbeat(const PresenceHeartbeat& heartbeat, const DeviceIdentity& from, const DevicePublicKey& to);
// Opens and checks a heartbeat for this device: form, sender, signature and decryption first,
// then schema, group, device key id and time window. Nonce replay is the caller's to judge.
PresenceHeartbeat openHeartbeat(const StoredRelayEnvelope& envelope, const DeviceIdentity& as, const DevicePublicKey& expectedSender,
                                std::string_view groupId, BridgeDate now);

}  // namespace PresenceCrypto

}  // namespace vantle
