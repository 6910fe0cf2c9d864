#include "VantleDeviceProtocol/DevicePublicKey.h"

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

}  // namespace vantle
