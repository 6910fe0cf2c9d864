#pragma once

// Turns an authorization request into a signed authorization: a compact JWS of type
// "infra-signer-authorization+jws" whose payload is the normalised signer bundle, signed by the
// purpose-specific infrastructure-control identity, returned with its digest, its receipt and,
// when asked for, the signing root's public root. This is the only operation that has the
// identity sign anything, and it signs only a signing input it built itself from a request that
// passed every check. The identity and caller rules run before the request is read, and the root
// key id check before anything is signed.

#include "VantleInfrastructureProtocol/InfrastructureControlAuthorization.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantle {

// The key that signs. The app's identity is a TPM 2.0 key used under device-owner presence; a
// test supplies a software key that reports an explicit test key.
class InfrastructureControlAuthorizationSigningIdentity {
public:
    virtual ~InfrastructureControlAuthorizationSigningIdentity() = default;
    virtual InfrastructureControlIdentityDescriptor descriptor() const = 0;
    // 65 bytes of uncompressed X9.63 (0x04, x, y).
    virtual Bytes publicKeyX963Representation() const = 0;
    // ECDSA P-256 over SHA-256 of the bytes, in ASN.1 DER. Throws what the key's own use throws
    // (a cancelled presence check among them).
    virtual Bytes signAuthorization(ByteView message) = 0;
};

enum class InfrastructureControlAuthorizerMode { production, syntheticTesting };

struct InfrastructureControlAuthorizer {
    // Unix time in whole seconds, the current time truncated toward zero.
    static std::int64_t currentTime();

    std::shared_ptr<InfrastructureControlAuthorizationSigningIdentity> identity;
    InfrastructureControlAuthorizerMode mode = InfrastructureControlAuthorizerMode::production;
    std::function<std::int64_t()> now = currentTime;
    std::string caller;

    // Either a complete result or an error, never part of one. Refusals are
    // InfrastructureControlError::invalid; the request's, the conversion's, the platform's and the
    // identity's errors pass through unchanged.
    InfrastructureControlAuthorizationResult authorize(ByteView request, bool includePublicKey) const;
};

}  // namespace vantle
