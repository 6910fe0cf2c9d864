#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Crypto/Sha256.h"

namespace vantle {

// A key for HMAC-SHA256. Any length is a valid key, as RFC 2104 allows.
class HmacKey {
public:
    explicit HmacKey(SecretBytes material) noexcept : material_(std::move(material)) {}

    const SecretBytes& rawRepresentation() const noexcept { return material_; }
    HmacKey clone() const { return HmacKey(material_.clone()); }

private:
    SecretBytes material_;
};

namespace HmacSha256 {
// The 32-byte authentication code of data under key.
Sha256Digest authenticationCode(ByteView data, const HmacKey& key);
// Constant-time check of a code; false for a code of the wrong length.
bool isValidAuthenticationCode(ByteView code, ByteView data, const HmacKey& key);
}  // namespace HmacSha256

}  // namespace vantle
