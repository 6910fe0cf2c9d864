#pragma once

// Where the personal recovery engine draws every fresh root, key, salt and nonce. The engine
// trusts no answer's length: it checks each result itself.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>

namespace vantle {

class PersonalRecoveryEntropyProviding {
public:
    virtual ~PersonalRecoveryEntropyProviding() = default;
    // `count` random bytes; may throw.
    virtual SecretBytes bytes(std::size_t count) = 0;
};

// The kernel's random source (getrandom). A count below 1 or above 2^26 is refused with
// PersonalRecoveryError(invalidEntropy).
class SystemPersonalRecoveryEntropy final : public PersonalRecoveryEntropyProviding {
public:
    static constexpr std::size_t maximumCount = 67108864;
    SecretBytes bytes(std::size_t count) override;
};

}  // namespace vantle
