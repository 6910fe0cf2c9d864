#include "VantlePlatform/Crypto/Sha256.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"

#include <openssl/evp.h>

namespace vantle {

namespace {

using namespace OpenSSLSupport;

// Fetched once: a fetched algorithm is immutable and safe to share between threads, and
// fetching on every call would take the provider lock each time.
const EVP_MD* sha256Digest() {
    return fetchedOnce([] { return Owned<EVP_MD, EVP_MD_free>(EVP_MD_fetch(nullptr, "SHA256", nullptr)); });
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

}  // namespace vantle
