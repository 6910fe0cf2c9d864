#include "VantlePlatform/Crypto/Sha256.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vantle {

namespace {

using namespace OpenSSLSupport;

// Fetched once: a fetched algorithm is immutable and safe to share between threads, and
// fetching on every call would take the provider lock each time.
const EVP_MD* sha256Digest() {
    static const Owned<EVP_MD, EVP_MD_free> digest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!digest) internalFailure();
    return digest.get();
}

}  // namespace

Sha256Digest Sha256::hash(ByteView data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(pointerOf(data), data.size(), digest.data(), &length, sha256Digest(), nullptr) != 1 || length != digest.size()) {
        internalFailure();
    }
    return digest;
}

std::optional<Sha256Digest> Sha256::hashToEnd(int fd, std::size_t chunkBytes) {
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), sha256Digest(), nullptr) != 1) internalFailure();
    std::vector<std::uint8_t> chunk(chunkBytes == 0 ? 1 : chunkBytes);
    while (true) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) internalFailure();
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) internalFailure();
    return digest;
}

}  // namespace vantle
