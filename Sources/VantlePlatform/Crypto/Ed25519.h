#pragma once

// Ed25519 keys (RFC 8032) made from a 32-byte seed, the seed being the private key. The assist
// server's host key and the tunnel key pair are both kept as seeds, so that the same seed always
// gives the same key and nothing but the seed needs keeping.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>

namespace vantle::Ed25519 {

inline constexpr std::size_t seedSize = 32;
inline constexpr std::size_t publicKeySize = 32;

// A fresh seed from the system's secure random source.
SecretBytes randomSeed();
// The 32-byte public key of the seed. Throws CryptoError(invalidKeyLength) for a seed that is not
// 32 bytes long.
Bytes publicKey(const SecretBytes& seed);

}  // namespace vantle::Ed25519
