/*
 * Pins down the hex text form in both directions, for plain bytes and for the secret types.
 * Encoding gives lower case, and decoding accepts exactly that form, so each byte string has one
 * text. The digit helpers are checked separately because they are more lenient than the decoder.
 */
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

Bytes allBytes() {
    Bytes bytes;
    // Counts in an int; a byte-sized counter would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

TEST(Hex, EncodesTwoLowerCaseDigitsAByteAndDecodesItBack) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0xff}, "ff"},
        {{0x0a, 0xb0}, "0ab0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Hex::encode(c.bytes), c.text);
        EXPECT_EQ(exposedText(Hex::encodeSecret(c.bytes)), c.text);
        EXPECT_EQ(Hex::decode(c.text), c.bytes);
        const auto secret = Hex::decodeSecret(c.text);
        // Stops the test before an empty result is dereferenced.
        ASSERT_TRUE(secret.has_value());
        EXPECT_TRUE(secret->equals(c.bytes));
    }
    const Bytes every = allBytes();
    const std::string text = Hex::encode(every);
    ASSERT_EQ(text.size(), 512u);
    // Byte n starts at digit 2n, so 508 is where byte 254 begins and the tail is "feff". In the
    // upper-case check below, 506 belongs to byte 253.
    EXPECT_EQ(text.substr(508), "feff");
    EXPECT_EQ(Hex::decode(text), every);
    EXPECT_EQ(Hex::encodeUpper(every).substr(506), "FDFEFF");
}

TEST(Hex, DecodingRefusesEveryOtherText) {
    // The text with a NUL is built with an explicit length of 2. Without it the string would end
    // after "0" and be refused for its odd length instead.
    const std::string refused[] = {
        "0",     // odd length
        "abc",   //
        "AB",    // upper case: the text this system writes is lower case
        "aB",    //
        "0g",    // the neighbours of the digit ranges
        "/0",    //
        ":0",    //
        "`0",    //
        "@0",    //
        "G0",    //
        " 0",    //
        "0x00",  // a prefix
        "00 ",   // trailing space
        std::string("0\0", 2),
        "\xc3\xa9",  // two bytes of UTF-8
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Hex::decode(text).has_value());
        EXPECT_FALSE(Hex::decodeSecret(text).has_value());
    }
}

TEST(Hex, DigitsAndTheirValues) {
    for (unsigned n = 0; n < 16; ++n) {
        EXPECT_EQ(Hex::digitValue(Hex::digit(n)), static_cast<int>(n));
        // Upper-case digits have values too, although decoding refuses them, so a decoder cannot
        // rely on digitValue alone to reject "AB".
        EXPECT_EQ(Hex::digitValue(Hex::upperDigit(n)), static_cast<int>(n));
        EXPECT_TRUE(Hex::isLowerDigit(Hex::digit(n)));
    }
    // These are the characters just outside the ranges 0-9, A-F and a-f, then a space and a NUL.
    // The length of 8 keeps the NUL in the string.
    for (char c : std::string("/:@G`g \0", 8)) {
        EXPECT_EQ(Hex::digitValue(c), -1) << int(c);
        EXPECT_FALSE(Hex::isLowerDigit(c)) << int(c);
    }
    EXPECT_FALSE(Hex::isLowerDigit('A'));
}

}  // namespace
}  // namespace vantle
