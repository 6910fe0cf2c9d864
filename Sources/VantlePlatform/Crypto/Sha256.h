#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>

namespace vantle {

using Sha256Digest = std::array<std::uint8_t, 32>;

namespace Sha256 {
// Throws CryptoError(internalFailure) only if the library fails.
Sha256Digest hash(ByteView data);
// The digest of everything read from `fd` to its end, in reads of `chunkBytes` (memory stays
// flat for any length); nothing when a read fails. Interrupted reads are retried.
std::optional<Sha256Digest> hashToEnd(int fd, std::size_t chunkBytes = std::size_t{1} << 20);
}  // namespace Sha256

}  // namespace vantle
