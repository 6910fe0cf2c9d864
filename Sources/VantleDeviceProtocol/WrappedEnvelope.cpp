#include "VantleDeviceProtocol/WrappedEnvelope.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Base64.h"

namespace vantle {

Bytes WrappedEnvelope::binding(std::string_view senderKeyID, std::string_view recipientKeyID) {
    std::string text = "quillmark.wrap.v1|";
    text.append(senderKeyID);
    text.push_back('|');
    text.append(recipientKeyID);
    return bytesOf(text);
}

BridgeJSONValue WrappedEnvelope::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("senderPublicKey", senderPublicKey.toJSON());
    object.set("recipientKeyID", recipientKeyID);
    object.set("salt", Base64::encode(salt));
    object.set("nonce", Base64::encode(nonce));
    object.set("ciphertext", Base64::encode(ciphertext));
    object.set("tag", Base64::encode(tag));
    return object;
}

WrappedEnvelope WrappedEnvelope::decode(const nlohmann::json& object) {
    WrappedEnvelope envelope;
    envelope.senderPublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "senderPublicKey"));
    envelope.recipientKeyID = BridgeJSON::requiredString(object, "recipientKeyID");
    envelope.salt = DeviceDocumentJSON::requiredBytes(object, "salt");
    envelope.nonce = DeviceDocumentJSON::requiredBytes(object, "nonce");
    envelope.ciphertext = DeviceDocumentJSON::requiredBytes(object, "ciphertext");
    envelope.tag = DeviceDocumentJSON::requiredBytes(object, "tag");
    return envelope;
}

}  // namespace vantle
