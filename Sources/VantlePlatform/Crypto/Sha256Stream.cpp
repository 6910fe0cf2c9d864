#include "VantlePlatform/Crypto/Sha256Stream.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vantle::Sha256Stream {

std::optional<Sha256Digest> hashToEnd(int fd, std::size_t chunkBytes) {
    OpenSSLSupport::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) OpenSSLSupport::internalFailure();
    std::vector<std::uint8_t> chunk(chunkBytes == 0 ? 1 : chunkBytes);
    while (true) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) OpenSSLSupport::internalFailure();
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) OpenSSLSupport::internalFailure();
    return digest;
}

struct Hasher::Context {
    OpenSSLSupport::DigestContext digest{EVP_MD_CTX_new()};
};

Hasher::Hasher() : context_(std::make_unique<Context>()) {
    if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1) OpenSSLSupport::internalFailure();
}

Hasher::~Hasher() = default;

void Hasher::update(ByteView piece) {
    if (!piece.empty() && EVP_DigestUpdate(context_->digest.get(), piece.data(), piece.size()) != 1) OpenSSLSupport::internalFailure();
}

Sha256Digest Hasher::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length) != 1 || length != digest.size())
        OpenSSLSupport::internalFailure();
    return digest;
}

}  // namespace vantle::Sha256Stream
