/*
 * Compares derived keys with fixed expected output, covering absent salt and info, empty key
 * material and a very long info, then checks the longest output allowed. Results come back as
 * secret bytes and are exposed only to be compared as hex.
 */
#include "VantlePlatform/Crypto/Hkdf.h"

#include "VantlePlatform/CryptoTestSupport.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

using namespace CryptoTestSupport;

TEST(HkdfSha256, KnownAnswers) {
    struct Case {
        const char* name;
        Bytes ikm;
        Bytes salt;
        Bytes info;
        std::size_t length;
        std::string okm;
    };
    Bytes longInfo;
    // Twelve rounds of all 256 byte values make 3072 bytes of info.
    for (int i = 0; i < 12; ++i)
        for (int b = 0; b < 256; ++b) longInfo.push_back(static_cast<std::uint8_t>(b));
    // A length of 42 needs two SHA-256 blocks, 32 bytes from the first and 10 from the second, so
    // it also covers chaining and truncation.
    const Case cases[] = {
        {"RFC 5869 case 1", repeated(0x0b, 22), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"RFC 5869 case 3 (no salt, no info)",
         repeated(0x0b, 22),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
        {"empty input key material",
         {},
         bytesOf("salt"),
         bytesOf("info"),
         32,
         "7aac7b8120501c2c8e1ee50e6cde135361e99ceb9d8d406ac528b9e9175614c0"},
        {"info longer than OpenSSL's internal buffer", bytesOf("ikm"), bytesOf("salt"), longInfo, 32,
         "9263442662eabb7e282f7d05a3edf16d11c06baa25b36e23a3765252e2a8fa59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretBytes okm = HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(c.ikm)), c.salt, c.info, c.length);
        EXPECT_EQ(Hex::encode(okm.exposedView()), c.okm);
    }
    const HkdfInputKey k{SecretBytes(ByteView(bytesOf("k")))};
    // HKDF numbers its blocks with a single byte, so 255 blocks of 32 bytes, 8160 in all, is the
    // limit. One byte more must be refused, not shortened.
    EXPECT_EQ(HkdfSha256::deriveKey(k, {}, {}, 255 * 32).size(), 255u * 32u);
    expectCryptoError(CryptoError::Case::invalidKeyLength, [&] { HkdfSha256::deriveKey(k, {}, {}, 255 * 32 + 1); });
}

}  // namespace
}  // namespace vantle
