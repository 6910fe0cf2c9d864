#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// The one error of the cryptographic layer (Sha256, Hmac, Hkdf, AesGcm, P256).
class CryptoError : public Error {
public:
    enum class Case {
        invalidKeyLength,
        invalidNonceLength,
        invalidPrivateKey,
        invalidPublicKey,
        authenticationFailure,
        invalidSignature,
        internalFailure
    };
    explicit CryptoError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

}  // namespace vantle
