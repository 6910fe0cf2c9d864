#include "VantleAssistProtocol/AssistTunnel.h"

#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleAssistProtocol/PeerPayload.h"
#include "VantleAssistProtocol/AssistProtocolError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Text/Unicode.h"

#include <vector>

namespace vantle {

std::string_view operatorSummary(AssistTunnelFault fault) noexcept {
    switch (fault) {
    case AssistTunnelFault::keyNotInstalled:
        return "TUNNEL REFUSED \xE2\x80\x94 the connector does not admit this peer's tunnel key; run `vantle assist reprovision`";
    case AssistTunnelFault::rendezvousPortBusy:
        return "TUNNEL REFUSED \xE2\x80\x94 the rendezvous port is held or not permitted; the connector's session reaper should "
               "release it within a minute. If it persists, another live grant shares the port: `vantle assist status` "
               "\xE2\x86\x92 rendezvousCollisions names the fix";
    case AssistTunnelFault::rendezvousUnreachable:
        return "TUNNEL DOWN \xE2\x80\x94 the rendezvous host did not answer; this is a network condition, not a provisioning problem";
    case AssistTunnelFault::hostKeyChanged:
        return "TUNNEL REFUSED \xE2\x80\x94 the connector's host key changed; investigate before anything is re-provisioned";
    case AssistTunnelFault::unclassified: break;
    }
    return "TUNNEL DOWN \xE2\x80\x94 the reason is unclassified; read the daemon log on that peer";
}

std::string_view tenantSummary(AssistTunnelFault fault) noexcept {
    switch (fault) {
    case AssistTunnelFault::keyNotInstalled:
        return "This computer is running and ready, but the connection point has not been set up to accept it yet. It has told "
               "your operator what they need; nothing here needs fixing.";
    case AssistTunnelFault::rendezvousPortBusy:
        return "An earlier connection from this computer is still being cleaned up. It should reconnect on its own within a minute.";
    case AssistTunnelFault::rendezvousUnreachable:
        return "This computer cannot reach the connection point right now \xE2\x80\x94 usually the network. It keeps trying.";
    case AssistTunnelFault::hostKeyChanged:
        return "The connection point's identity changed, so this computer stopped rather than trust it. Tell your operator before "
               "doing anything else.";
    case AssistTunnelFault::unclassified: break;
    }
    return "This computer cannot open its connection and could not work out why. Your operator can read the details.";
}

namespace tunnelkey_detail {

// Space separators and the tab: white space that is not a line break.
bool isBlank(char32_t scalar) {
    if (scalar == U'\t') return true;
    if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) return false;
    return Unicode::isWhiteSpace(scalar);
}

bool isBodyCharacter(char32_t scalar) {
    return scalar == U'+' || scalar == U'/' || scalar == U'=' || Unicode::isAlphabetic(scalar) || Unicode::hasNumericType(scalar);
}

}  // namespace tunnelkey_detail

std::optional<std::string> AssistTunnelKeyOffer::keyBody(std::string_view line) {
    using namespace tunnelkey_detail;
    if (line.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return std::nullopt;
    auto scalars = Unicode::decodeUTF8(line);
    if (!scalars) return std::nullopt;
    std::u32string_view text(*scalars);
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);

    std::vector<std::u32string_view> pieces;
    while (!text.empty()) {
        const std::size_t space = text.find(U' ');
        const std::u32string_view piece = text.substr(0, space);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::u32string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    if (pieces[0] != U"ssh-ed25519") return std::nullopt;
    for (const char32_t scalar : pieces[1]) {
        if (!isBodyCharacter(scalar)) return std::nullopt;
    }
    return Unicode::encodeUTF8(pieces[1]);
}

std::optional<std::string> AssistTunnelKeyOffer::connectorKeyDigest(std::string_view line) {
    const auto body = keyBody(line);
    if (!body) return std::nullopt;
    return PeerPayload::digest(*body);
}

std::optional<std::string> AssistTunnelKeyOffer::fingerprint(std::string_view line) {
    const auto digest = connectorKeyDigest(line);
    if (!digest) return std::nullopt;
    return shortFingerprint(*digest);
}

std::string AssistTunnelKeyOffer::shortFingerprint(std::string_view digest) { return "sha256:" + std::string(digest.substr(0, 12)); }

std::string AssistTunnelKeyOffer::keyFingerprint() const { return fingerprint(tunnelPublicKey).value_or("unreadable"); }

Bytes AssistTunnelKeyOffer::signingPayload(std::string_view groupId, std::string_view requestId, std::string_view tunnelPublicKey,
                                           std::string_view rendezvousHost, std::int64_t rendezvousPort, std::string_view issuerKeyId,
                                           BridgeDate issuedAt, ByteView nonce) {
    return PeerPayload::Concatenated(schemaVersionLabel)
        .text(groupId)
        .text(requestId)
        .text(tunnelPublicKey)
        .text(rendezvousHost)
        .integer(rendezvousPort)
        .text(issuerKeyId)
        .date(issuedAt)
        .finish(nonce);
}

bool AssistTunnelKeyOffer::verifySignature() const noexcept {
    if (schemaVersion != schemaVersionLabel) return false;
    try {
        return issuer.isValidSignature(signature, signingPayload(groupId, requestId, tunnelPublicKey, rendezvousHost, rendezvousPort,
                                                                 issuer.keyID(), issuedAt, nonce));
    } catch (...) {
        return false;
    }
}

bool AssistTunnelKeyOffer::isFresh(BridgeDate now) const noexcept { return PeerPayload::isWithin(issuedAt, now, maxClockSkew, maxAge); }

namespace AssistTunnelKeyOfferCeremony {

std::string_view summary(OfferRefusal refusal) noexcept {
    switch (refusal) {
    case OfferRefusal::malformedKey: return "the offered key is not a single well-formed ssh-ed25519 line";
    case OfferRefusal::badSignature: return "the offer's signature did not verify";
    case OfferRefusal::stale: return "the offer is older than an hour, or dated in the future";
    case OfferRefusal::wrongGroup: return "the offer names a different group than the grant it claims";
    case OfferRefusal::notTheGrantingDevice: return "the offer was not signed by the device that granted this access";
    case OfferRefusal::noLiveGrant: break;
    }
    return "no live, human-approved grant with that id is held here";
}

AssistTunnelKeyOffer build(std::string_view groupId, std::string_view requestId, std::string_view tunnelPublicKey,
                           std::string_view rendezvousHost, std::int64_t rendezvousPort, const DeviceIdentity& issuer, BridgeDate issuedAt,
                           std::optional<Bytes> nonce) {
    if (!AssistTunnelKeyOffer::keyBody(tunnelPublicKey)) AssistProtocolError::refuse(std::string(malformedKeyMessage));
    AssistTunnelKeyOffer offer;
    offer.nonce = nonce ? std::move(*nonce) : AuthCeremony::randomNonce();
    offer.issuer = issuer.publicKey();
    offer.signature = issuer.sign(AssistTunnelKeyOffer::signingPayload(groupId, requestId, tunnelPublicKey, rendezvousHost, rendezvousPort,
                                                                       offer.issuer.keyID(), issuedAt, offer.nonce));
    offer.groupId = std::string(groupId);
    offer.requestId = std::string(requestId);
    offer.tunnelPublicKey = std::string(tunnelPublicKey);
    offer.rendezvousHost = std::string(rendezvousHost);
    offer.rendezvousPort = rendezvousPort;
    offer.issuedAt = issuedAt;
    return offer;
}

std::optional<OfferRefusal> refusal(const AssistTunnelKeyOffer& offer, std::string_view grantGroupId,
                                    const std::set<std::string>& grantingDeviceKeyIds, bool grantIsLive, BridgeDate now) noexcept {
    try {
        if (!AssistTunnelKeyOffer::keyBody(offer.tunnelPublicKey)) return OfferRefusal::malformedKey;
        if (!offer.verifySignature()) return OfferRefusal::badSignature;
        if (!offer.isFresh(now)) return OfferRefusal::stale;
        if (offer.groupId != grantGroupId) return OfferRefusal::wrongGroup;
        if (!grantingDeviceKeyIds.contains(offer.issuer.keyID())) return OfferRefusal::notTheGrantingDevice;
        if (!grantIsLive) return OfferRefusal::noLiveGrant;
        return std::nullopt;
    } catch (...) {
        // Only an allocation can fail here; an offer that cannot be judged is not installed.
        return OfferRefusal::malformedKey;
    }
}

bool isInstallable(const AssistTunnelKeyOffer& offer, std::string_view grantGroupId, const std::set<std::string>& grantingDeviceKeyIds,
                   bool grantIsLive, BridgeDate now) noexcept {
    return !refusal(offer, grantGroupId, grantingDeviceKeyIds, grantIsLive, now).has_value();
}

}  // namespace AssistTunnelKeyOfferCeremony

}  // namespace vantle
