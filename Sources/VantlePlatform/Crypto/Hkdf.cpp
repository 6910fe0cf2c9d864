/*
 * Derives keys by describing the whole HKDF run in one OpenSSL parameter list and executing it in
 * a single call. The list holds pointers rather than copies, so the digest name, key material,
 * salt and info must all stay alive until EVP_KDF_derive returns.
 */
#include "VantlePlatform/Crypto/Hkdf.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace vantle {

namespace {

using namespace OpenSSLSupport;

EVP_KDF* hkdfAlgorithm() {
    return fetchedOnce([] { return Owned<EVP_KDF, EVP_KDF_free>(EVP_KDF_fetch(nullptr, "HKDF", nullptr)); });
}

}  // namespace

SecretBytes HkdfSha256::deriveKey(const HkdfInputKey& inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputByteCount) {
    // The expand step numbers its 32-byte blocks with one byte, so 255 * 32 = 8160 bytes is the
    // most it can give.
    if (outputByteCount > 255 * sizeof(Sha256Digest)) fail(CryptoError::Case::invalidKeyLength);
    // An empty request is answered without calling OpenSSL.
    if (outputByteCount == 0) return SecretBytes();
    Owned<EVP_KDF_CTX, EVP_KDF_CTX_free> context(EVP_KDF_CTX_new(hkdfAlgorithm()));
    if (!context) internalFailure();
    const ByteView material = inputKeyMaterial.rawRepresentation().exposedView();
    char digestName[] = "SHA256";
    // Room for the digest, key, salt, info and end marker, the longest list built below.
    OSSL_PARAM params[5];
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(pointerOf(material)), material.size());
    // An absent salt is, as RFC 5869 says, a string of HashLen zeros; HMAC pads an empty key
    // to exactly that, so leaving the parameter out gives the same result.
    if (!salt.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    }
    if (!info.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
    }
    params[count] = OSSL_PARAM_construct_end();
    SecretBytes output(outputByteCount);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1) internalFailure();
    return output;
}

}  // namespace vantle
