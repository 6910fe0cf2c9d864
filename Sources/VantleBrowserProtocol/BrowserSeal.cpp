/*
 * Derives the key, seals and opens the box, and builds the additional data that ties a box to its
 * envelope. The same additional data goes into the key derivation and into the cipher, so both
 * sides must build it byte for byte alike.
 */
#include "VantleBrowserProtocol/BrowserSeal.h"

#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantlePlatform/Crypto/Hkdf.h"

#include <algorithm>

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
    // The box must hold at least a tag, since the unsigned subtraction would wrap; the capture's
    // open checks this first. With a 16-byte tag, a 48-byte box splits into 32 and 16.
    const std::size_t sealedBytes = box.size() - AesGcm::tagByteCount;
    return AesGcm::open(ByteView(box.data(), sealedBytes), ByteView(box.data() + sealedBytes, AesGcm::tagByteCount), key, nonce,
                        additionalData);
}

Bytes additionalData(std::string_view algorithm, std::vector<std::pair<std::string_view, std::string_view>> binding,
                     std::string_view version) {
    using BrowserCredentialText::jsonString;
    // Sorting makes the bytes independent of declaration order: transactionId, project, field
    // becomes field, project, transactionId.
    std::sort(binding.begin(), binding.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = "{\"algorithm\":" + jsonString(algorithm) + ",\"binding\":{";
    bool first = true;
    for (const auto& [key, value] : binding) {
        if (!first) text += ",";
        first = false;
        text += jsonString(key) + ":" + jsonString(value);
    }
    text += "},\"version\":" + jsonString(version) + "}";
    return Bytes(text.begin(), text.end());
}

}  // namespace vantle::BrowserSeal
