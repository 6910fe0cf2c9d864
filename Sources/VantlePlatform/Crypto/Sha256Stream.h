#pragma once

// SHA-256 of a file read through its descriptor to its end, in fixed chunks, so that memory stays
// flat for any length (an update's archive).

#include "VantlePlatform/Crypto/Sha256.h"

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace vantle::Sha256Stream {

// Nothing when a read fails; interrupted reads are retried. Throws CryptoError(internalFailure)
// only if the library fails.
std::optional<Sha256Digest> hashToEnd(int fd, std::size_t chunkBytes = std::size_t{1} << 20);

// SHA-256 of bytes handed over a piece at a time as they arrive (a download), never held whole.
// Throws CryptoError(internalFailure) only if the library fails.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void update(ByteView piece);
    // The digest of every piece so far; the hasher takes no more pieces after it.
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace vantle::Sha256Stream
