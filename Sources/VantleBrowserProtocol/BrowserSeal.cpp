#include "VantleBrowserProtocol/BrowserSeal.h"

#include "VantlePlatform/Crypto/Hkdf.h"

namespace vantle::BrowserSeal {

AesGcmKey key(const SecretBytes& shared, ByteView salt, ByteView additionalData) {
    return AesGcmKey(HkdfSha256::deriveKey(HkdfInputKey(shared.clone()), salt, additionalData, AesGcmKey::byteCount));
}

Bytes seal(ByteView value, const AesGcmKey& key, ByteView nonce, ByteView additionalData) {
    const AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(value, key, nonce, additionalData);
    Bytes box = sealed.ciphertext;
    box.insert(box.end(), sealed.tag.begin(), sealed.tag.end());
    return box;
}

SecretBytes open(ByteView box, const AesGcmKey& key, ByteView nonce, ByteView additionalData) {
    const std::size_t sealedBytes = box.size() - AesGcm::tagByteCount;
    return AesGcm::open(ByteView(box.data(), sealedBytes), ByteView(box.data() + sealedBytes, AesGcm::tagByteCount), key, nonce,
                        additionalData);
}

}  // namespace vantle::BrowserSeal
