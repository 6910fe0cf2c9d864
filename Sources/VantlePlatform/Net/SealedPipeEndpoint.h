#pragma once

// One side's fresh handshake material for one run of a sealed pipe (SealedPipeSession.h): a P-256
// key-agreement key and a 32-byte random nonce, made anew for every transaction and used once, in
// the handshake. The private key never leaves the process.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"

#include <cstddef>

namespace vantle {

class SealedPipeEndpoint {
public:
    static constexpr std::size_t publicKeyBytes = 65;
    static constexpr std::size_t nonceBytes = 32;

    SealedPipeEndpoint();
    SealedPipeEndpoint(SealedPipeEndpoint&&) noexcept = default;
    SealedPipeEndpoint& operator=(SealedPipeEndpoint&&) noexcept = default;

    const P256KeyAgreementPrivateKey& privateKey() const noexcept { return privateKey_; }
    // Uncompressed X9.63 point: 0x04, X, Y.
    const Bytes& publicKey() const noexcept { return publicKey_; }
    const Bytes& nonce() const noexcept { return nonce_; }

private:
    P256KeyAgreementPrivateKey privateKey_;
    Bytes publicKey_;
    Bytes nonce_;
};

}  // namespace vantle
