#include "VantleAssistProtocol/AuthCeremony.h"

#include "VantleAssistProtocol/PeerPayload.h"
#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDocuments/Base64.h"
#include "VantlePlatform/SecureRandom.h"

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

BridgeJSONValue AuthRequest::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("id", id);
    json.set("groupId", groupId);
    json.set("requesterDisplayName", requesterDisplayName);
    json.set("requesterPublicKey", requesterPublicKey.toJSON());
    json.set("reason", reason);
    json.set("nonce", Base64::encode(nonce));
    json.set("createdAt", createdAt);
    json.set("signature", Base64::encode(signature));
    json.set("schemaVersion", schemaVersion);
    return json;
}

AuthRequest AuthRequest::decode(const nlohmann::json& object) {
    AuthRequest request;
    request.id = BridgeJSON::requiredString(object, "id");
    request.groupId = BridgeJSON::requiredString(object, "groupId");
    request.requesterDisplayName = BridgeJSON::requiredString(object, "requesterDisplayName");
    request.requesterPublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "requesterPublicKey"));
    request.reason = BridgeJSON::requiredString(object, "reason");
    request.nonce = PeerPayload::requiredBytes(object, "nonce");
    request.createdAt = DeviceDocumentJSON::requiredDate(object, "createdAt");
    request.signature = PeerPayload::requiredBytes(object, "signature");
    request.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    return request;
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

BridgeJSONValue AuthResponse::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("requestId", requestId);
    json.set("approved", approved);
    json.set("responderDisplayName", responderDisplayName);
    json.set("responderPublicKey", responderPublicKey.toJSON());
    json.set("signature", Base64::encode(signature));
    json.set("completedAt", completedAt);
    json.set("schemaVersion", schemaVersion);
    return json;
}

AuthResponse AuthResponse::decode(const nlohmann::json& object) {
    AuthResponse response;
    response.requestId = BridgeJSON::requiredString(object, "requestId");
    response.approved = BridgeJSON::requiredBool(object, "approved");
    response.responderDisplayName = BridgeJSON::requiredString(object, "responderDisplayName");
    response.responderPublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "responderPublicKey"));
    response.signature = PeerPayload::requiredBytes(object, "signature");
    response.completedAt = DeviceDocumentJSON::requiredDate(object, "completedAt");
    response.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    return response;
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

AuthResponse respond(const AuthRequest& request, bool approved, const DeviceIdentity& responder,
                     std::string_view responderDisplayName, BridgeDate completedAt) {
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
