#include "VantlePlatform/Crypto/Scrypt.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace vantle {

namespace {

using namespace OpenSSLSupport;

EVP_KDF* scryptAlgorithm() {
    return fetchedOnce([] { return Owned<EVP_KDF, EVP_KDF_free>(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr)); });
}

// The library's default ceiling is 32 MiB; the costs this system uses stay below this one.
constexpr std::uint64_t maximumMemoryBytes = std::uint64_t{1} << 30;

}  // namespace

SecretBytes Scrypt::deriveKey(ByteView password, ByteView salt, ScryptCost cost, std::size_t outputByteCount) {
    if (outputByteCount == 0) return SecretBytes();
    Owned<EVP_KDF_CTX, EVP_KDF_CTX_free> context(EVP_KDF_CTX_new(scryptAlgorithm()));
    if (!context) internalFailure();
    std::uint64_t n = cost.n;
    std::uint32_t r = cost.r;
    std::uint32_t p = cost.p;
    std::uint64_t maxmem = maximumMemoryBytes;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t*>(pointerOf(password)), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(pointerOf(salt)), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes output(outputByteCount);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1) internalFailure();
    return output;
}

}  // namespace vantle
