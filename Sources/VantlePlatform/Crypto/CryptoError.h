#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class CryptoErrorCase {
    invalidKeyLength,
    invalidNonceLength,
    invalidPrivateKey,
    invalidPublicKey,
    authenticationFailure,
    invalidSignature,
    internalFailure
};

// The one error of the cryptographic layer (Sha256, Hmac, Hkdf, AesGcm, P256).
class CryptoError : public CaseError<CryptoErrorCase> {
public:
    explicit CryptoError(Case c);
};

}  // namespace vantle
