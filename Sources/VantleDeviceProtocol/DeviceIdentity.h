#pragma once

// This device's long-lived identity: one P-256 private scalar that both signs (ECDSA over
// SHA-256, raw 64-byte r || s signatures, never DER) and agrees keys (ECDH for wrapped
// envelopes). Because both uses share the scalar, one DevicePublicKey stands for the device.
// The scalar lives only in SecretBytes; the identity is moved, and copied only by clone().

#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/WrappedEnvelope.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

class DeviceIdentity {
public:
    // A fresh identity from the system's random source, its public point in compact-representable
    // form (Y the smaller of Y and p - Y).
    DeviceIdentity();
    // Rebuilds a stored identity from its 32-byte big-endian scalar. Anything but a scalar in
    // [1, n - 1] throws DeviceIdentityError(invalidPublicKey); the library's reason is dropped.
    explicit DeviceIdentity(ByteView rawPrivateKey);

    DeviceIdentity(DeviceIdentity&&) noexcept = default;
    DeviceIdentity& operator=(DeviceIdentity&&) noexcept = default;
    DeviceIdentity clone() const;

    // The 32-byte scalar, the form in which the identity is stored.
    const SecretBytes& rawPrivateKey() const noexcept { return signingKey_.rawRepresentation(); }
    const DevicePublicKey& publicKey() const noexcept { return publicKey_; }

    // The 64-byte raw r || s signature of data. CryptoError of the library passes through.
    Bytes sign(ByteView data) const;

    // Seals plaintext to the recipient: a fresh 32-byte salt, the key HKDF-SHA256(ECDH x-coordinate,
    // salt, binding of the two key ids), AES-256-GCM under a fresh 12-byte nonce without
    // additional data. Throws DeviceIdentityError(invalidPublicKey) when the recipient's bytes
    // are not a point of the curve.
    WrappedEnvelope wrap(ByteView plaintext, const DevicePublicKey& recipient) const;
    // Opens an envelope addressed to this identity. Throws DeviceIdentityError: unwrapFailed when
    // it is addressed to another key id or does not authenticate (any changed byte, a nonce or
    // tag of another size, a replaced sender), invalidPublicKey when the sender's bytes are not a
    // point. The sender is not checked: a caller that expects one compares senderPublicKey.
    SecretBytes unwrap(const WrappedEnvelope& envelope) const;

private:
    explicit DeviceIdentity(P256SigningKey key);
    P256SigningKey signingKey_;
    DevicePublicKey publicKey_;
};

}  // namespace vantle
