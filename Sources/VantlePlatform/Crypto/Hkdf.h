#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>

namespace vantle {

// The input key material of HKDF-SHA256: a root, seed or agreed secret of any length. The
// output of a derivation is plain SecretBytes, which the key type of its use takes (and, for
// AesGcmKey, checks the length of).
class HkdfInputKey {
public:
    explicit HkdfInputKey(SecretBytes material) noexcept : material_(std::move(material)) {}

    const SecretBytes& rawRepresentation() const noexcept { return material_; }
    HkdfInputKey clone() const { return HkdfInputKey(material_.clone()); }

private:
    SecretBytes material_;
};

namespace HkdfSha256 {
// RFC 5869 extract-and-expand; outputByteCount at most 255 * 32 (more throws
// CryptoError(invalidKeyLength)). An empty salt means HashLen zero bytes.
SecretBytes deriveKey(const HkdfInputKey& inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputByteCount);
}  // namespace HkdfSha256

}  // namespace vantle
