#pragma once

// ChaCha20-Poly1305 (RFC 8439) boxes: a fresh random 12-byte nonce, the ciphertext and the 16-byte
// tag, written one after the other.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>

namespace vantle::ChaCha20Poly1305 {

inline constexpr std::size_t keyByteCount = 32;
inline constexpr std::size_t nonceByteCount = 12;
inline constexpr std::size_t tagByteCount = 16;

// nonce || ciphertext || tag under a fresh random nonce. Throws CryptoError(invalidKeyLength)
// unless the key is 32 bytes.
Bytes seal(ByteView plaintext, const SecretBytes& key, ByteView additionalData);
// The plaintext of a box; throws CryptoError(authenticationFailure) for a box too short to hold a
// nonce and a tag, or on any mismatch, and invalidKeyLength for a key that is not 32 bytes.
SecretBytes open(ByteView box, const SecretBytes& key, ByteView additionalData);

}  // namespace vantle::ChaCha20Poly1305
