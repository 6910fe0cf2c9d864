#include "VantleDeviceProtocol/DeviceKeyReference.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"

namespace vantle {

bool DeviceKeyReference::custodyPairingVerified() const {
    return publicKey && publicKey->keyID() == id && custodyVerifiedAt.has_value();
}

BridgeJSONValue DeviceKeyReference::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("id", id);
    object.set("label", label);
    if (publicKey) object.set("publicKey", publicKey->toJSON());
    object.set("custodyVerifiedAt", custodyVerifiedAt);
    object.set("addedAt", addedAt);
    return object;
}

DeviceKeyReference DeviceKeyReference::decode(const nlohmann::json& object) {
    DeviceKeyReference device;
    device.id = AgentBridgeJSON::requiredString(object, "id");
    device.label = AgentBridgeJSON::optionalString(object, "label");
    if (const nlohmann::json* key = AgentBridgeJSON::optionalMember(object, "publicKey")) {
        device.publicKey = DevicePublicKey::decode(*key);
    }
    device.custodyVerifiedAt = DeviceDocumentJSON::optionalDate(object, "custodyVerifiedAt");
    device.addedAt = DeviceDocumentJSON::requiredDate(object, "addedAt");
    return device;
}

}  // namespace vantle
