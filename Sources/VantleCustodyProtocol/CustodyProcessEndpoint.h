#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"

namespace vantle {

// One side's fresh handshake material: a P-256 key-agreement key and a 32-byte nonce, made anew
// for every transaction and used once, in the handshake. Never sent as such.
class CustodyProcessEndpoint {
public:
    static constexpr std::size_t publicKeyBytes = 65;
    static constexpr std::size_t nonceBytes = 32;

    CustodyProcessEndpoint();
    CustodyProcessEndpoint(CustodyProcessEndpoint&&) noexcept = default;
    CustodyProcessEndpoint& operator=(CustodyProcessEndpoint&&) noexcept = default;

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
