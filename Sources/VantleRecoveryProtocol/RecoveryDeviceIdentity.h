#pragma once

// The device signing key that a restore creates for the new machine and hands from the
// recovery helper to the app.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <string>

namespace vantle {

class RecoveryDeviceIdentity {
public:
    // A fresh identity from a new random, compact-representable P-256 signing key.
    RecoveryDeviceIdentity();
    // Throws RecoveryVaultError.authenticationFailed for a key that is not 32 bytes or not a
    // scalar in [1, n-1]; the cause is not reported.
    explicit RecoveryDeviceIdentity(ByteView rawPrivateKey);

    RecoveryDeviceIdentity(const RecoveryDeviceIdentity& other);
    RecoveryDeviceIdentity& operator=(const RecoveryDeviceIdentity& other);
    RecoveryDeviceIdentity(RecoveryDeviceIdentity&&) noexcept = default;
    RecoveryDeviceIdentity& operator=(RecoveryDeviceIdentity&&) noexcept = default;

    const P256SigningKey& signingKey() const noexcept { return signingKey_; }
    // The private scalar, 32 bytes big-endian.
    const SecretBytes& rawPrivateKey() const noexcept { return signingKey_.rawRepresentation(); }
    // 0x04 || X || Y, 65 bytes.
    const Bytes& publicKeyX963() const noexcept { return signingKey_.publicKey().x963Representation(); }
    // "devkey_" and the first 16 bytes of SHA-256 over publicKeyX963 in lower-case hex.
    std::string publicKeyId() const;

private:
    explicit RecoveryDeviceIdentity(P256SigningKey key) : signingKey_(std::move(key)) {}
    P256SigningKey signingKey_;
};

}  // namespace vantle
