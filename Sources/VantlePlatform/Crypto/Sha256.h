#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstdint>

namespace vantle {

using Sha256Digest = std::array<std::uint8_t, 32>;

namespace Sha256 {
// Throws CryptoError(internalFailure) only if the library fails.
Sha256Digest hash(ByteView data);
}  // namespace Sha256

}  // namespace vantle
