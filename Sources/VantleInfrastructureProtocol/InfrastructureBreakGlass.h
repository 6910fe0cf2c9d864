#pragma once

// Break glass: replacing the infrastructure-control root without a signature of the current root.
// A statement naming the replacement root is signed by a break-glass key derived from a 32-byte
// secret seed (the infrastructure break-glass seed), and the replacement root proves possession by
// signing a challenge built from the statement. Here are the profile's labels, the strict P-256 JWK
// of a break-glass key, the seed derivation and the verifier of a signed envelope. No lane of this
// system produces or verifies envelopes; the verifier is for whoever applies a recovery step.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

namespace InfrastructureBreakGlassProfile {
inline constexpr std::string_view schemaVersion = "vantle.infra-break-glass.v1";
inline constexpr std::string_view envelopeSchema = "vantle.infra-break-glass-envelope.v1";
inline constexpr std::string_view possessionChallengeSchema = "vantle.infrastructure-root-possession-challenge.v1";
inline constexpr std::string_view statementType = "infra-root-replacement.v1";
inline constexpr std::string_view algorithm = "IBGS-P256-HMAC-SHA256-ES256-v1";
inline constexpr std::string_view signatureProfile = "ES256-P1363-SHA256";
inline constexpr std::string_view issuerProfile = "vantle-personal-recovery.v1";
inline constexpr std::int64_t maximumValiditySeconds = 900;
inline constexpr std::int64_t maximumEnvelopeBytes = 65536;
// Both vertical bars belong to the label.
inline constexpr std::string_view scalarLabel = "vantle.infra-break-glass.v1|p256-private-scalar|";
}  // namespace InfrastructureBreakGlassProfile

enum class InfrastructureBreakGlassErrorCase { invalid, derivationExhausted };

class InfrastructureBreakGlassError : public CaseError<InfrastructureBreakGlassErrorCase> {
public:
    static InfrastructureBreakGlassError invalid(std::string message);
    static InfrastructureBreakGlassError derivationExhausted();
    friend bool operator==(const InfrastructureBreakGlassError& a, const InfrastructureBreakGlassError& b) {
        return a.kind() == b.kind() && std::string_view(a.what()) == b.what();
    }

private:
    InfrastructureBreakGlassError(Case c, std::string message);
};

struct InfrastructureBreakGlassPublicJWK {
    std::string crv;
    std::string kty;
    std::string x;
    std::string y;

    // Strict form only: "P-256", "EC", canonical unpadded base64url of 32 bytes each ("The
    // break-glass JWK is not strict P-256"), a point on the curve ("The break-glass JWK point is
    // not on P-256").
    InfrastructureBreakGlassPublicJWK(std::string crv, std::string kty, std::string x, std::string y);
    // From a public key's X9.63 form (65 bytes, 0x04 first; else "The break-glass public key is
    // not uncompressed P-256").
    static InfrastructureBreakGlassPublicJWK fromPublicKey(const P256PublicKey& key);

    // The canonical {"crv","kty","x","y"}.
    Bytes canonicalData() const;
    // Unpadded base64url of SHA-256 over canonicalData(): the RFC 7638 thumbprint.
    std::string kid() const;
    // ES256 over the message with a 64-byte P1363 signature ("Break-glass signatures must be
    // 64-byte P1363" for another length); false for a signature that does not verify.
    bool verify(ByteView signature, ByteView message) const;

    friend bool operator==(const InfrastructureBreakGlassPublicJWK&, const InfrastructureBreakGlassPublicJWK&) = default;

private:
    P256PublicKey publicKey() const;
};

struct InfrastructureBreakGlassKey {
    P256SigningKey signingKey;
    SecretBytes privateScalar;
    InfrastructureBreakGlassPublicJWK publicJWK;

    // HMAC-SHA256 under the seed of the label and a 4-byte big-endian counter 0…1023; the first
    // output that is a valid P-256 scalar. "The IBGS must be exactly 32 bytes" for another seed
    // length; derivationExhausted when no counter gives one.
    static InfrastructureBreakGlassKey derive(ByteView seed);
};

struct InfrastructureBreakGlassExpectedState {
    std::string environment;
    std::int64_t currentRecoveryEpoch = 0;
    std::string currentInfrastructureRootKeyId;
    std::int64_t currentBreakGlassGeneration = 0;
    std::string currentBreakGlassKeyId;
    std::string stagedVaultId;
    std::string stagedSuccessorManifestDigest;
    friend bool operator==(const InfrastructureBreakGlassExpectedState&, const InfrastructureBreakGlassExpectedState&) = default;
};

struct InfrastructureBreakGlassVerifiedStatement {
    std::string statementDigest;
    std::string nonce;
    std::int64_t recoveryEpoch = 0;
    std::string replacementInfrastructureRootKeyId;
    std::int64_t successorBreakGlassGeneration = 0;
    std::string successorBreakGlassKeyId;
    std::string successorVaultManifestDigest;
    std::string vaultId;
    friend bool operator==(const InfrastructureBreakGlassVerifiedStatement&, const InfrastructureBreakGlassVerifiedStatement&) = default;
};

namespace InfrastructureBreakGlassVerifier {

// Accepts the envelope only when every check holds: size, strict canonical JSON, the envelope's
// members and signer, the current break-glass signature over the statement, the statement's
// members and state transition, the new keys and the replacement root's possession proof. Throws
// InfrastructureBreakGlassError::invalid (the strict parser's errors and the canonical-form
// RecoveryContractError pass through); never a partial result.
InfrastructureBreakGlassVerifiedStatement verify(ByteView canonicalEnvelope, const InfrastructureBreakGlassPublicJWK& currentPublicJWK,
                                                 const InfrastructureBreakGlassExpectedState& expected, std::int64_t currentTime,
                                                 const std::set<std::string>& consumedNonces);

}  // namespace InfrastructureBreakGlassVerifier

}  // namespace vantle
