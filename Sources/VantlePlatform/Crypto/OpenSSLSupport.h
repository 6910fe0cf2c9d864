#pragma once

// What the cryptographic sources share in their use of OpenSSL: owning pointers, the failure
// paths and the piecewise feeding of large inputs. Not for use outside the platform layer.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/CryptoError.h"

#include <openssl/evp.h>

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

// OpenSSL takes int lengths; larger inputs are fed in pieces of this size.
inline constexpr std::size_t maximumPiece = std::size_t{1} << 30;

// A non-null pointer for empty inputs: some OpenSSL setters read a null pointer as "unset"
// rather than as "empty".
inline constexpr std::uint8_t emptyInput[1] = {0};
inline const std::uint8_t* pointerOf(ByteView bytes) { return bytes.empty() ? emptyInput : bytes.data(); }

}  // namespace vantle::OpenSSLSupport
