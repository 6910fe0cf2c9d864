#include "VantleAssistProtocol/AssistCut.h"

#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleAssistProtocol/PeerPayload.h"
#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

Bytes AssistCut::signingPayload(std::string_view groupId, std::string_view requestId, std::string_view issuerKeyId, BridgeDate issuedAt,
                                ByteView nonce) {
    return PeerPayload::Concatenated(schemaVersionLabel).text(groupId).text(requestId).text(issuerKeyId).date(issuedAt).finish(nonce);
}

bool AssistCut::verifySignature() const noexcept {
    if (schemaVersion != schemaVersionLabel) return false;
    try {
        return issuer.isValidSignature(signature, signingPayload(groupId, requestId, issuer.keyID(), issuedAt, nonce));
    } catch (...) {
        return false;
    }
}

bool AssistCut::isFresh(BridgeDate now) const noexcept { return PeerPayload::isWithin(issuedAt, now, maxFutureSeconds, maxAgeSeconds); }

namespace AssistCutCeremony {

AssistCut build(std::string_view groupId, std::string_view requestId, const DeviceIdentity& issuer, BridgeDate issuedAt,
                std::optional<Bytes> nonce) {
    AssistCut cut;
    cut.nonce = nonce ? std::move(*nonce) : AuthCeremony::randomNonce();
    cut.issuer = issuer.publicKey();
    cut.signature = issuer.sign(AssistCut::signingPayload(groupId, requestId, cut.issuer.keyID(), issuedAt, cut.nonce));
    cut.groupId = std::string(groupId);
    cut.requestId = std::string(requestId);
    cut.issuedAt = issuedAt;
    return cut;
}

bool isAuthorized(const AssistCut& cut, const std::set<std::string>& registeredDeviceKeyIds, BridgeDate now) noexcept {
    if (!cut.verifySignature()) return false;  // the schema label first, then the signature
    if (!cut.isFresh(now)) return false;
    try {
        return registeredDeviceKeyIds.contains(cut.issuer.keyID());
    } catch (...) {
        return false;
    }
}

}  // namespace AssistCutCeremony

std::string_view operatorSummary(AssistHoldReason reason) noexcept {
    switch (reason) {
    case AssistHoldReason::sessionLogUnreadable:
        return "assist HELD DOWN \xE2\x80\x94 cannot read its session log (locked-computer file protection?)";
    case AssistHoldReason::grantStoreUnreadable: return "assist HELD DOWN \xE2\x80\x94 cannot read its grant store";
    case AssistHoldReason::embeddedServerUnavailable: return "assist HELD DOWN \xE2\x80\x94 the signed embedded server will not serve";
    case AssistHoldReason::tunnelKeyUnavailable: return "assist HELD DOWN \xE2\x80\x94 the tunnel key is missing or unusable";
    case AssistHoldReason::other: break;
    }
    return "assist HELD DOWN \xE2\x80\x94 reason unclassified; read the daemon log on that peer";
}

}  // namespace vantle
