#include "VantleDeviceProtocol/JoinNonceReveal.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Base64.h"

namespace vantle {

Bytes JoinNonceReveal::signingPayload(std::string_view ticketId, std::string_view groupId, std::string_view inviteeKeyId,
                                      ByteView pairingNonce) {
    std::string text(schemaVersionLabel);
    text.append("|").append(ticketId).append("|").append(groupId).append("|").append(inviteeKeyId);
    text.append("|").append(Base64::encode(pairingNonce));
    return bytesOf(text);
}

BridgeJSONValue JoinNonceReveal::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("ticketId", ticketId);
    object.set("groupId", groupId);
    object.set("inviteeKeyId", inviteeKeyId);
    object.set("pairingNonce", Base64::encode(pairingNonce));
    object.set("signature", Base64::encode(signature));
    object.set("schemaVersion", schemaVersion);
    return object;
}

JoinNonceReveal JoinNonceReveal::decode(const nlohmann::json& object) {
    JoinNonceReveal reveal;
    reveal.ticketId = BridgeJSON::requiredString(object, "ticketId");
    reveal.groupId = BridgeJSON::requiredString(object, "groupId");
    reveal.inviteeKeyId = BridgeJSON::requiredString(object, "inviteeKeyId");
    reveal.pairingNonce = DeviceDocumentJSON::requiredBytes(object, "pairingNonce");
    reveal.signature = DeviceDocumentJSON::requiredBytes(object, "signature");
    reveal.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    return reveal;
}

}  // namespace vantle
