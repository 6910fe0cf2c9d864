#include "VantleDeviceProtocol/DevicePublicKey.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"

namespace vantle {

std::string DevicePublicKey::keyID() const { return keyID(x963_); }

std::string DevicePublicKey::keyID(ByteView x963) {
    const Sha256Digest digest = Sha256::hash(x963);
    return "devkey_" + Hex::encode(ByteView(digest.data(), 16));
}

bool DevicePublicKey::isValidSignature(ByteView signature, ByteView data) const noexcept {
    try {
        return P256PublicKey::fromX963(x963_).isValidRawSignature(signature, data);
    } catch (...) {
        return false;
    }
}

BridgeJSONValue DevicePublicKey::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("x963", Base64::encode(x963_));
    return object;
}

DevicePublicKey DevicePublicKey::decode(const nlohmann::json& object) {
    return DevicePublicKey(DeviceDocumentJSON::requiredBytes(object, "x963"));
}

}  // namespace vantle
