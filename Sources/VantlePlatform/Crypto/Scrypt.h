#pragma once

// scrypt (RFC 7914), the memory-hard password derivation: for short secrets whose every value an
// attacker could try, so that each try costs memory and time that cannot be bought back.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>

namespace vantle {

struct ScryptCost {
    std::uint64_t n = 0;  // CPU/memory cost, a power of two above 1
    std::uint32_t r = 0;  // block size
    std::uint32_t p = 0;  // parallelism
};

namespace Scrypt {
// The derived bytes of password and salt. Throws CryptoError(internalFailure) for a cost the
// library refuses (n not a power of two, memory above 1 GiB) or a failure of the library.
SecretBytes deriveKey(ByteView password, ByteView salt, ScryptCost cost, std::size_t outputByteCount);
}  // namespace Scrypt

}  // namespace vantle
