/*
 * Computes HMAC-SHA256 codes through OpenSSL's MAC interface and checks a given code by computing
 * the expected one and comparing. Each call makes its own context; only the fetched algorithm is
 * shared.
 */
#include "VantlePlatform/Crypto/Hmac.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>

namespace vantle {

namespace {

using namespace OpenSSLSupport;

EVP_MAC* hmacAlgorithm() {
    return fetchedOnce([] { return Owned<EVP_MAC, EVP_MAC_free>(EVP_MAC_fetch(nullptr, "HMAC", nullptr)); });
}

}  // namespace

Sha256Digest HmacSha256::authenticationCode(ByteView data, const HmacKey& key) {
    Owned<EVP_MAC_CTX, EVP_MAC_CTX_free> context(EVP_MAC_CTX_new(hmacAlgorithm()));
    if (!context) internalFailure();
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    const ByteView material = key.rawRepresentation().exposedView();
    // EVP_MAC_init reads a null key as "keep the one already set", so an empty key goes in as a
    // non-null pointer with length 0.
    if (EVP_MAC_init(context.get(), pointerOf(material), material.size(), params) != 1) internalFailure();
    for (std::size_t offset = 0; offset < data.size(); offset += maximumPiece) {
        const std::size_t piece = std::min(maximumPiece, data.size() - offset);
        if (EVP_MAC_update(context.get(), data.data() + offset, piece) != 1) internalFailure();
    }
    Sha256Digest code{};
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), code.data(), &length, code.size()) != 1 || length != code.size()) internalFailure();
    return code;
}

bool HmacSha256::isValidAuthenticationCode(ByteView code, ByteView data, const HmacKey& key) {
    // Must come before the comparison, which reads 32 bytes from `code` whatever its size.
    if (code.size() != sizeof(Sha256Digest)) return false;
    Sha256Digest expected = authenticationCode(data, key);
    const bool equal = CRYPTO_memcmp(expected.data(), code.data(), expected.size()) == 0;
    // The expected code is a valid one for this data, so it is wiped rather than left on the
    // stack.
    OPENSSL_cleanse(expected.data(), expected.size());
    return equal;
}

}  // namespace vantle
