#pragma once

// Why a helped computer's reverse tunnel is down or refused, and the signed offer with which that
// computer tells the requester's devices which tunnel key to have admitted on the connector.
//
// An offer's signature covers the constant schema label, groupId, requestId, the whole key line
// (comment included), rendezvousHost, rendezvousPort, the issuer's key id, the whole seconds of
// issuedAt and the nonce, appended with no separator at all. It proves only that the holder of
// `issuer` made the offer; whether that is the device that granted the access is the separate
// notTheGrantingDevice check.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

enum class AssistTunnelFault { keyNotInstalled, rendezvousPortBusy, rendezvousUnreachable, hostKeyChanged, unclassified };

constexpr auto enumNames(AssistTunnelFault) {
    return std::to_array<EnumName<AssistTunnelFault>>({
        {AssistTunnelFault::keyNotInstalled, "key-not-installed"},
        {AssistTunnelFault::rendezvousPortBusy, "port-busy"},
        {AssistTunnelFault::rendezvousUnreachable, "unreachable"},
        {AssistTunnelFault::hostKeyChanged, "host-key-changed"},
        {AssistTunnelFault::unclassified, "unclassified"},
    });
}

inline constexpr auto allAssistTunnelFaults = allValues<AssistTunnelFault>();

// The line an operator reads, and the line the person at the helped computer reads.
std::string_view operatorSummary(AssistTunnelFault fault) noexcept;
std::string_view tenantSummary(AssistTunnelFault fault) noexcept;

struct AssistTunnelKeyOffer {
    static constexpr std::string_view schemaVersionLabel = "quillmark.assist-tunnel-key-offer.v1";
    static constexpr std::string_view messageTag = "assist-tunnel-key-offer";
    static constexpr std::int64_t maxAge = 3600;
    static constexpr std::int64_t maxClockSkew = 3600;
    static constexpr std::int64_t relayTTLSeconds = 3600;
    static constexpr std::int64_t republishIntervalSeconds = 900;

    std::string schemaVersion{schemaVersionLabel};
    std::string groupId;
    std::string requestId;
    std::string tunnelPublicKey;
    std::string rendezvousHost;
    std::int64_t rendezvousPort = 0;
    DevicePublicKey issuer{Bytes{}};
    BridgeDate issuedAt{};
    Bytes nonce;
    Bytes signature;

    static Bytes signingPayload(std::string_view groupId, std::string_view requestId, std::string_view tunnelPublicKey,
                                std::string_view rendezvousHost, std::int64_t rendezvousPort, std::string_view issuerKeyId,
                                BridgeDate issuedAt, ByteView nonce);
    bool verifySignature() const noexcept;
    // |now - issuedAt| <= 3600 s.
    bool isFresh(BridgeDate now) const noexcept;

    // The base64 body of a single well-formed "ssh-ed25519 <body> [comment]" line: no line feed,
    // carriage return or NUL anywhere; spaces, tabs and other space separators trimmed at the
    // ends; split on runs of spaces into two or three pieces; the body only letters, numbers,
    // "+", "/" and "=". Nothing otherwise. The body is not decoded.
    static std::optional<std::string> keyBody(std::string_view line);
    static bool isWellFormedTunnelKey(std::string_view line) { return keyBody(line).has_value(); }
    // Lowercase hex SHA-256 of the body's text; the key type and comment do not enter it.
    static std::optional<std::string> connectorKeyDigest(std::string_view line);
    // "sha256:" and the first 12 characters of the connector key digest.
    static std::optional<std::string> fingerprint(std::string_view line);
    static std::string shortFingerprint(std::string_view digest);
    // The fingerprint of this offer's key, or "unreadable".
    std::string keyFingerprint() const;

    // All ten members written and required; unknown members ignored. Throws DocumentError.
    static constexpr auto fields() {
        using DocumentFields::field;
        using O = AssistTunnelKeyOffer;
        return std::make_tuple(field("schemaVersion", &O::schemaVersion), field("groupId", &O::groupId), field("requestId", &O::requestId),
                               field("tunnelPublicKey", &O::tunnelPublicKey), field("rendezvousHost", &O::rendezvousHost),
                               field("rendezvousPort", &O::rendezvousPort), field("issuer", &O::issuer),
                               field("issuedAt", &O::issuedAt, DocumentFields::WrittenFormDate{}), field("nonce", &O::nonce),
                               field("signature", &O::signature));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static AssistTunnelKeyOffer decode(const nlohmann::json& object) { return DocumentFields::decode<AssistTunnelKeyOffer>(object); }

    friend bool operator==(const AssistTunnelKeyOffer&, const AssistTunnelKeyOffer&) = default;
};

namespace AssistTunnelKeyOfferCeremony {

inline constexpr std::string_view malformedKeyMessage = "The tunnel public key is not a single well-formed ssh-ed25519 line.";

// In the order the checks run.
enum class OfferRefusal { malformedKey, badSignature, stale, wrongGroup, notTheGrantingDevice, noLiveGrant };

constexpr auto enumNames(OfferRefusal) {
    return std::to_array<EnumName<OfferRefusal>>({
        {OfferRefusal::malformedKey, "malformed-key"},
        {OfferRefusal::badSignature, "bad-signature"},
        {OfferRefusal::stale, "stale"},
        {OfferRefusal::wrongGroup, "wrong-group"},
        {OfferRefusal::notTheGrantingDevice, "not-the-granting-device"},
        {OfferRefusal::noLiveGrant, "no-live-grant"},
    });
}

std::string_view summary(OfferRefusal refusal) noexcept;

// Refuses a malformed key line with AssistProtocolError::invalid(malformedKeyMessage) before
// anything is signed; a signing failure passes through.
AssistTunnelKeyOffer build(std::string_view groupId, std::string_view requestId, std::string_view tunnelPublicKey,
                           std::string_view rendezvousHost, std::int64_t rendezvousPort, const DeviceIdentity& issuer, BridgeDate issuedAt,
                           std::optional<Bytes> nonce = std::nullopt);

// The first refusal that applies, in the order of OfferRefusal; nothing when the key may be
// installed. grantGroupId, grantingDeviceKeyIds and grantIsLive describe the grant that the
// offer's requestId names. Never throws.
std::optional<OfferRefusal> refusal(const AssistTunnelKeyOffer& offer, std::string_view grantGroupId,
                                    const std::set<std::string>& grantingDeviceKeyIds, bool grantIsLive, BridgeDate now) noexcept;
bool isInstallable(const AssistTunnelKeyOffer& offer, std::string_view grantGroupId, const std::set<std::string>& grantingDeviceKeyIds,
                   bool grantIsLive, BridgeDate now) noexcept;

}  // namespace AssistTunnelKeyOfferCeremony

}  // namespace vantle
