#include "VantleDeviceProtocol/JoinRequest.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Base64.h"

namespace vantle {

Bytes JoinRequest::signingPayload(std::string_view ticketId, std::string_view groupId, std::string_view keyID,
                                  std::string_view inviteeRole, ByteView inviteeNonce) {
    std::string text = "quillmark.join.v1|";
    text.append(ticketId).append("|").append(groupId).append("|").append(keyID).append("|").append(inviteeRole);
    text.append("|").append(Base64::encode(inviteeNonce));
    return bytesOf(text);
}

bool JoinRequest::verifySignature() const noexcept {
    try {
        return inviteePublicKey.isValidSignature(signature, signingPayload(ticketId, groupId, inviteePublicKey.keyID(), inviteeRole, inviteeNonce));
    } catch (...) {
        return false;
    }
}

BridgeJSONValue JoinRequest::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("ticketId", ticketId);
    object.set("groupId", groupId);
    object.set("inviteeDisplayName", inviteeDisplayName);
    object.set("inviteeRole", inviteeRole);
    object.set("inviteePublicKey", inviteePublicKey.toJSON());
    object.set("inviteeNonce", Base64::encode(inviteeNonce));
    object.set("deviceLabel", deviceLabel);
    object.set("signature", Base64::encode(signature));
    object.set("schemaVersion", schemaVersion);
    return object;
}

JoinRequest JoinRequest::decode(const nlohmann::json& object) {
    JoinRequest request;
    request.ticketId = BridgeJSON::requiredString(object, "ticketId");
    request.groupId = BridgeJSON::requiredString(object, "groupId");
    request.inviteeDisplayName = BridgeJSON::requiredString(object, "inviteeDisplayName");
    request.inviteeRole = BridgeJSON::requiredString(object, "inviteeRole");
    request.inviteePublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "inviteePublicKey"));
    request.inviteeNonce = DeviceDocumentJSON::requiredBytes(object, "inviteeNonce");
    request.deviceLabel = BridgeJSON::optionalString(object, "deviceLabel");
    request.signature = DeviceDocumentJSON::requiredBytes(object, "signature");
    request.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    return request;
}

}  // namespace vantle
