#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>

namespace vantle {

// The system's cryptographically secure random source (getrandom). A failure of the source is
// fatal: nothing in this system may go on with predictable key material.
namespace SecureRandom {

void fill(std::uint8_t* data, std::size_t count);
Bytes bytes(std::size_t count);
SecretBytes secretBytes(std::size_t count);

// A uniformly distributed integer in [0, upperBound), drawn by rejection sampling so that no
// value is favoured. upperBound must be at least 1.
std::uint32_t uniform(std::uint32_t upperBound);

}  // namespace SecureRandom

}  // namespace vantle
