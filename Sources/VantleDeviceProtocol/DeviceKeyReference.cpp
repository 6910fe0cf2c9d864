#include "VantleDeviceProtocol/DeviceKeyReference.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Unicode.h"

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

bool operator==(const DeviceKeyReference& a, const DeviceKeyReference& b) {
    const bool sameLabel = a.label.has_value() == b.label.has_value() && (!a.label || Unicode::canonicallyEquivalent(*a.label, *b.label));
    return Unicode::canonicallyEquivalent(a.id, b.id) && sameLabel && a.publicKey == b.publicKey &&
           a.custodyVerifiedAt == b.custodyVerifiedAt && a.addedAt == b.addedAt;
}

}  // namespace vantle
