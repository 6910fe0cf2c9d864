#include "VantleAssistProtocol/AuthCeremony.h"

#include "VantleAssistProtocol/PeerPayload.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

namespace vantle {

Bytes AuthRequest::signingPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId, ByteView nonce) {
    return PeerPayload::Separated("quillmark.auth-request.v1|").text(id).text(groupId).text(requesterKeyId).finish(nonce);
}

bool AuthRequest::verifySignature() const noexcept {
    try {
        return requesterPublicKey.isValidSignature(signature, signingPayload(id, groupId, requesterKeyId(), nonce));
    } catch (...) {
        return false;
    }
}

Bytes AuthResponse::signingPayload(std::string_view requestId, bool approved, ByteView nonce) {
    return PeerPayload::Separated("quillmark.auth-response.v1|").text(requestId).flag(approved).finish(nonce);
}

bool AuthResponse::verify(const AuthRequest& request) const noexcept {
    if (requestId != request.id) return false;
    try {
        return responderPublicKey.isValidSignature(signature, signingPayload(request.id, approved, request.nonce));
    } catch (...) {
        return false;
    }
}

namespace AuthCeremony {

Bytes randomNonce() { return SecureRandom::bytes(nonceLength); }

AuthRequest buildRequest(std::string_view groupId, const DeviceIdentity& requester, std::string_view requesterDisplayName,
                         std::string_view reason, std::string_view id, std::optional<Bytes> nonce, BridgeDate createdAt) {
    AuthRequest request;
    request.nonce = nonce ? std::move(*nonce) : randomNonce();
    request.requesterPublicKey = requester.publicKey();
    request.signature = requester.sign(AuthRequest::signingPayload(id, groupId, request.requesterKeyId(), request.nonce));
    request.id = std::string(id);
    request.groupId = std::string(groupId);
    request.requesterDisplayName = std::string(requesterDisplayName);
    request.reason = std::string(reason);
    request.createdAt = createdAt;
    return request;
}

AuthResponse respond(const AuthRequest& request, bool approved, const DeviceIdentity& responder, std::string_view responderDisplayName,
                     BridgeDate completedAt) {
    AuthResponse response;
    response.signature = responder.sign(AuthResponse::signingPayload(request.id, approved, request.nonce));
    response.requestId = request.id;
    response.approved = approved;
    response.responderDisplayName = std::string(responderDisplayName);
    response.responderPublicKey = responder.publicKey();
    response.completedAt = completedAt;
    return response;
}

}  // namespace AuthCeremony

}  // namespace vantle
