#pragma once

// What the cryptographic sources share in their use of OpenSSL: owning pointers, the failure
// paths and the piecewise feeding of large inputs. Not for use outside the platform layer.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/CryptoError.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantle::OpenSSLSupport {

[[noreturn]] inline void fail(CryptoError::Case c) { throw CryptoError(c); }
[[noreturn]] inline void internalFailure() { fail(CryptoError::Case::internalFailure); }

// Every OpenSSL object is owned by a unique_ptr whose deleter is the object's own free
// function, so that no path (early return or exception) leaks one.
template <auto FreeFunction>
struct Deleter {
    template <typename T>
    void operator()(T* object) const noexcept {
        FreeFunction(object);
    }
};

template <typename T, auto FreeFunction>
using Owned = std::unique_ptr<T, Deleter<FreeFunction>>;

using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherContext = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The algorithm `fetch` gets from the default provider (an Owned pointer), fetched on the first
// call from one place in the code and held for the whole process: a fetched algorithm is immutable
// and safe to share between threads, and fetching on every call would take the provider lock each
// time. Each call site's lambda is its own type, so each holds its own algorithm. internalFailure
// when the provider has none (and the next call tries no fetch again).
template <typename Fetch>
auto* fetchedOnce(Fetch fetch) {
    static const auto algorithm = fetch();
    if (!algorithm) internalFailure();
    return algorithm.get();
}

// OpenSSL takes int lengths; larger inputs are fed in pieces of this size.
inline constexpr std::size_t maximumPiece = std::size_t{1} << 30;

// A non-null pointer for empty inputs: some OpenSSL setters read a null pointer as "unset"
// rather than as "empty".
inline constexpr std::uint8_t emptyInput[1] = {0};
inline const std::uint8_t* pointerOf(ByteView bytes) { return bytes.empty() ? emptyInput : bytes.data(); }

// Feeds `in` to an AEAD cipher context in maximumPiece pieces: the additional data when `out` is
// null, else text whose every byte gives one byte at `out` at once (a stream mode). False on the
// first piece the cipher refuses.
inline bool feedAead(EVP_CIPHER_CTX* context, std::uint8_t* out, ByteView in, bool encrypting) {
    for (std::size_t offset = 0; offset < in.size(); offset += maximumPiece) {
        const std::size_t piece = std::min(maximumPiece, in.size() - offset);
        int written = 0;
        std::uint8_t* to = out == nullptr ? nullptr : out + offset;
        const int status = encrypting ? EVP_EncryptUpdate(context, to, &written, in.data() + offset, static_cast<int>(piece))
                                      : EVP_DecryptUpdate(context, to, &written, in.data() + offset, static_cast<int>(piece));
        if (status != 1 || (out != nullptr && static_cast<std::size_t>(written) != piece)) return false;
    }
    return true;
}

}  // namespace vantle::OpenSSLSupport
