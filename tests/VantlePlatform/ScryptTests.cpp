/*
 * Checks scrypt key derivation against two known answers, comparing the exposed bytes as hex, and
 * then checks that costs outside the accepted range throw CryptoError instead of yielding a key.
 */
#include "VantlePlatform/Crypto/Scrypt.h"

#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/CryptoTestSupport.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

using namespace CryptoTestSupport;

TEST(Scrypt, KnownAnswersAndRefusedCosts) {
    const struct {
        const char* name;
        std::string password;
        std::string salt;
        ScryptCost cost;
        std::string output;
    } cases[] = {
        {"RFC 7914 empty",
         "",
         "",
         {16, 1, 1},
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d1890"
         "6"},
        {"RFC 7914 password/NaCl",
         "password",
         "NaCl",
         {1024, 8, 16},
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc064"
         "0"},
    };
    // Each row asks for 64 bytes, so its expected text is 128 hex digits.
    for (const auto& c : cases) {
        const SecretBytes derived = Scrypt::deriveKey(bytesOf(c.password), bytesOf(c.salt), c.cost, 64);
        EXPECT_EQ(Hex::encode(derived.exposedView()), c.output) << c.name;
    }
    // 1000 lies between 512 and 1024, so only n is at fault here.
    EXPECT_THROW((void)Scrypt::deriveKey(bytesOf("x"), bytesOf("y"), {1000, 8, 1}, 32), CryptoError) << "n not a power of two";
    // Here n is a power of two, but scrypt's main table takes 128 * n * r bytes: 128 * 2^24 * 64
    // is 2^37, or 128 GiB.
    EXPECT_THROW((void)Scrypt::deriveKey(bytesOf("x"), bytesOf("y"), {std::uint64_t{1} << 24, 64, 1}, 32), CryptoError)
        << "more memory than the ceiling";
}

}  // namespace
}  // namespace vantle
