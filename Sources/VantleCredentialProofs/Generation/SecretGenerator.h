#pragma once

// Mints machine-only credential values by policy: uniform symbols drawn from a secure random
// source by rejection sampling, then checked against the policy before they leave.

#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <string_view>

namespace vantle {

// Where the generator's random bytes come from. The system source in production; tests inject
// fixed sources to pin symbols and draw sizes. A source may return fewer bytes than asked for.
class SecretRandomSource {
public:
    virtual ~SecretRandomSource() = default;
    // Up to count random bytes, or throws.
    virtual Bytes randomBytes(std::size_t count) = 0;
};

// The system's cryptographically secure generator (getrandom).
class SystemSecretRandomSource final : public SecretRandomSource {
public:
    static constexpr std::size_t maximumDrawByteCount = 4096;
    // Throws CredentialError::invalid("A random draw must be between 1 and 4096 bytes") for a
    // count outside 1 to 4096.
    Bytes randomBytes(std::size_t count) override;
};

namespace SecretGenerator {

// The largest number of draws one generation makes before it gives up.
inline constexpr int maximumDraws = 64;

// A conforming value of the policy, as secret bytes (ASCII symbols of the policy's alphabet).
// Throws the policy's validation error before any draw, the source's own error unchanged, or
// CredentialError::io when the source did not yield a conforming value.
SecretBytes generate(const SecretGenerationPolicy& policy, SecretRandomSource& source);

// Throws CredentialError::io with the first way the value breaks the policy.
void assertMeetsPolicy(ByteView value, const SecretGenerationPolicy& policy);

}  // namespace SecretGenerator

}  // namespace vantle
