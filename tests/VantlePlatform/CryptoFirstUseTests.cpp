// A program that opens libcrypto on its first call into it, as the command-line tool does: this
// program takes the same generated entries (its own main, so that nothing calls into libcrypto
// before it looks). Until the first call nothing of libcrypto is mapped; then calls of every
// shape (many arguments, some on the stack; a variadic call with a floating-point argument; calls
// from several threads at once) reach their functions with their arguments intact, and libcrypto
// is started as every program of ours starts it.

#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

// Whether this process maps a file named like libcrypto, from /proc/self/maps.
bool libcryptoIsMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcrypto.so") != std::string::npos) return true;
    return false;
}

bool mappedAtStart = true;

TEST(CryptoFirstUse, NothingOfLibcryptoIsMappedBeforeTheFirstCall) {
#if !defined(VANTLE_CRYPTO_FIRST_USE)
    GTEST_SKIP() << "this build links libcrypto at start";
#endif
    EXPECT_FALSE(mappedAtStart);
}

TEST(CryptoFirstUse, CallsOfEveryShapeReachTheirFunctions) {
    // Several threads make their first calls at once; each gets the right digest.
    std::vector<std::string> digests(8);
    {
        std::vector<std::thread> threads;
        for (std::size_t index = 0; index < digests.size(); ++index)
            threads.emplace_back([&digests, index] { digests[index] = Hex::encode(Sha256::hash(bytesOf("abc"))); });
        for (auto& thread : threads) thread.join();
    }
    for (const std::string& digest : digests) EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(libcryptoIsMapped());

    // Ten arguments, four of them on the stack: scrypt's test vector (RFC 7914, N=16, r=1, p=1).
    unsigned char key[64] = {};
    ASSERT_EQ(EVP_PBE_scrypt("", 0, reinterpret_cast<const unsigned char*>(""), 0, 16, 1, 1, 0, key, sizeof key), 1);
    EXPECT_EQ(Hex::encode(ByteView(key, sizeof key)),
              "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e2"
              "0c38d18906");

    // A variadic call, a floating-point argument among its others.
    char text[64] = {};
    ASSERT_GT(BIO_snprintf(text, sizeof text, "%s %d %.2f %ld", "entries", 7, 2.5, 1234567890123L), 0);
    EXPECT_STREQ(text, "entries 7 2.50 1234567890123");

    // Started as ours are: no legacy cipher table, and the ciphers come from the provider by name.
    EXPECT_EQ(EVP_get_cipherbyname("AES-256-GCM"), nullptr);
    const Bytes plaintext = bytesOf("a value");
    const Bytes context = bytesOf("context");
    const AesGcmKey aesKey = AesGcmKey::generate();
    EXPECT_TRUE(AesGcm::open(AesGcm::seal(plaintext, aesKey, context), aesKey, context).equals(plaintext));
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
    vantle::mappedAtStart = vantle::libcryptoIsMapped();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
