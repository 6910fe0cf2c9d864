#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantle {

// An AES-256-GCM key: exactly 32 bytes of key material.
class AesGcmKey {
public:
    static constexpr std::size_t byteCount = 32;

    // Takes key material (a stored key or a derivation's output). Throws
    // CryptoError(invalidKeyLength) unless it is 32 bytes.
    explicit AesGcmKey(SecretBytes material);
    // A fresh key from the system's random source.
    static AesGcmKey generate();

    const SecretBytes& rawRepresentation() const noexcept { return material_; }
    AesGcmKey clone() const { return AesGcmKey(material_.clone()); }

private:
    SecretBytes material_;
};

namespace AesGcm {
inline constexpr std::size_t keyByteCount = AesGcmKey::byteCount;
inline constexpr std::size_t nonceByteCount = 12;
inline constexpr std::size_t tagByteCount = 16;

using Nonce = std::array<std::uint8_t, nonceByteCount>;
using Tag = std::array<std::uint8_t, tagByteCount>;

struct Sealed {
    Nonce nonce{};
    Bytes ciphertext;
    Tag tag{};
};

// What sealing into a caller buffer gives besides the ciphertext.
struct NonceAndTag {
    Nonce nonce{};
    Tag tag{};
};

// Seals under a fresh random 12-byte nonce, which the result carries. A random nonce per
// message is the default because a repeated (key, nonce) pair gives up GCM's secrecy and
// integrity both.
Sealed seal(ByteView plaintext, const AesGcmKey& key, ByteView additionalData);
// Seals into a caller buffer of plaintext.size() bytes (no allocation; it may be the plaintext
// itself), under a fresh random nonce.
NonceAndTag sealInto(std::uint8_t* out, ByteView plaintext, const AesGcmKey& key, ByteView additionalData);

// Sealing under a nonce the caller gives: only where a document or protocol fixes the nonce
// (a nonce carried in the authenticated data, a stored document's nonce, known answers). The
// caller answers for never using a (key, nonce) pair twice. Throws
// CryptoError(invalidNonceLength) for a nonce that is not 12 bytes.
Sealed sealWithFixedNonce(ByteView plaintext, const AesGcmKey& key, ByteView nonce, ByteView additionalData);
Tag sealIntoWithFixedNonce(std::uint8_t* out, ByteView plaintext, const AesGcmKey& key, ByteView nonce, ByteView additionalData);

// Throws CryptoError(authenticationFailure) on any mismatch; the plaintext is secret.
SecretBytes open(ByteView ciphertext, ByteView tag, const AesGcmKey& key, ByteView nonce, ByteView additionalData);
SecretBytes open(const Sealed& sealed, const AesGcmKey& key, ByteView additionalData);
// Opens into a caller buffer of ciphertext.size() bytes; returns false (buffer wiped) on
// failure. A nonce of the wrong length still throws, as in sealing.
bool openInto(std::uint8_t* out, ByteView ciphertext, ByteView tag, const AesGcmKey& key, ByteView nonce, ByteView additionalData);
}  // namespace AesGcm

}  // namespace vantle
