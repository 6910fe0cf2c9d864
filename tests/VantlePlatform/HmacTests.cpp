/*
 * Computes authentication codes for fixed keys and messages, compares them with known values, and
 * feeds each code back to the validity check. The same check must then turn down altered,
 * shortened and empty codes. The comparison's timing is not measured here.
 */
#include "VantlePlatform/Crypto/Hmac.h"

#include "VantlePlatform/CryptoTestSupport.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

using namespace CryptoTestSupport;

TEST(HmacSha256, KnownAnswersAndConstantTimeCheck) {
    struct Case {
        const char* name;
        Bytes key;
        Bytes data;
        std::string code;
    };
    // The 131-byte key exceeds SHA-256's 64-byte block, so HMAC hashes it before use; the shorter
    // keys are padded instead.
    const Case cases[] = {
        {"RFC 4231 case 1", repeated(0x0b, 20), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 6 (key longer than a block)", repeated(0xaa, 131),
         bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"empty key and data", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HmacKey key{SecretBytes(c.key)};
        const Sha256Digest code = HmacSha256::authenticationCode(c.data, key);
        EXPECT_EQ(Hex::encode(code), c.code);
        EXPECT_TRUE(HmacSha256::isValidAuthenticationCode(code, c.data, key));
        Bytes flipped(code.begin(), code.end());
        // Changes one bit of the last byte, so a comparison that stopped before the end would
        // wrongly accept it.
        flipped[31] ^= 0x01;
        EXPECT_FALSE(HmacSha256::isValidAuthenticationCode(flipped, c.data, key));
        // These 31 bytes are all correct, so only a check of the length can refuse them. The empty
        // code below would likewise match if only the bytes present were compared.
        EXPECT_FALSE(HmacSha256::isValidAuthenticationCode(ByteView(code).first(31), c.data, key));
        EXPECT_FALSE(HmacSha256::isValidAuthenticationCode({}, c.data, key));
    }
}

}  // namespace
}  // namespace vantle
