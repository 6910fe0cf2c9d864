#pragma once

// SHA-256 of a file read through its descriptor to its end, in fixed chunks, so that memory stays
// flat for any length (an update's archive).

#include "VantlePlatform/Crypto/Sha256.h"

#include <cstddef>
#include <optional>

namespace vantle::Sha256Stream {

// Nothing when a read fails; interrupted reads are retried. Throws CryptoError(internalFailure)
// only if the library fails.
std::optional<Sha256Digest> hashToEnd(int fd, std::size_t chunkBytes = std::size_t{1} << 20);

}  // namespace vantle::Sha256Stream
