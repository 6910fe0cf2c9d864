#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/ChaCha20Poly1305.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace vantle {
namespace {

// The test programs start libcrypto as the product's programs do (tests/support/TestMain.cpp), so
// every test of a primitive runs under that start-up. Started so, OpenSSL keeps no legacy table of
// cipher names, and the ciphers still come from the provider by name.
TEST(CryptoStartup, LeavesTheLegacyCipherTableEmptyAndTheCiphersReachable) {
    EXPECT_EQ(EVP_get_cipherbyname("AES-256-GCM"), nullptr);
    EXPECT_EQ(EVP_get_cipherbyname("ChaCha20-Poly1305"), nullptr);
    // The digests' table stays: OpenSSL's certificate checks look a signature's digest up in it.
    EXPECT_NE(EVP_get_digestbynid(NID_sha256), nullptr);

    const Bytes plaintext = bytesOf("a value");
    const Bytes context = bytesOf("context");
    const AesGcmKey aesKey = AesGcmKey::generate();
    EXPECT_TRUE(AesGcm::open(AesGcm::seal(plaintext, aesKey, context), aesKey, context).equals(plaintext));

    const SecretBytes chachaKey = SecureRandom::secretBytes(32);
    EXPECT_TRUE(ChaCha20Poly1305::open(ChaCha20Poly1305::seal(plaintext, chachaKey, context), chachaKey, context).equals(plaintext));
}

}  // namespace
}  // namespace vantle
