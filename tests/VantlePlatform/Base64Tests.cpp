/*
 * Checks Base64 text in both directions, and the lengths an AeadBox accepts. Base64 takes its
 * alphabet, padding and strictness from a Rules value, and its length functions must agree with
 * what encoding and decoding really give. Base64URL has one fixed form, unpadded and canonical,
 * and can also be told how many bytes to expect. The two differ on empty text: Base64 decodes it
 * to no bytes under the unpadded URL rules, while Base64URL refuses it.
 */
#include "VantlePlatform/Crypto/Base64.h"

#include "VantlePlatform/Crypto/AeadBox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {
namespace {

// Takes "Zh==", whose last four bits are 0001 and not zero, but still refuses "Zh=" for its
// incomplete padding.
constexpr Base64::Rules lenientBits{Base64::Alphabet::standard, true, false, false};
// Differs from lenientBits in the last flag alone, and reads text broken up by spaces and line
// ends.
constexpr Base64::Rules spacedDocument{Base64::Alphabet::standard, true, false, true};

// Keeps a refusal apart from an empty result: nullopt for the first, an empty string for the
// second.
std::optional<std::string> decodedText(std::string_view text, Base64::Rules rules) {
    const std::optional<Bytes> bytes = Base64::decode(text, rules);
    if (!bytes) return std::nullopt;
    return stringOf(*bytes);
}

TEST(Base64, EncodesEveryTailLengthInBothAlphabets) {
    // The last two rows reach the symbols in which the alphabets differ. The bits of fb ff split
    // into 62, 63 and 60, the last filled up with two zero bits, which gives "+/8=" in one
    // alphabet and "-_8" in the other.
    const struct {
        Bytes bytes;
        const char* standard;
        const char* url;
    } rows[] = {
        {{}, "", ""},
        {{0x66}, "Zg==", "Zg"},
        {{0x66, 0x6f}, "Zm8=", "Zm8"},
        {{0x66, 0x6f, 0x6f}, "Zm9v", "Zm9v"},
        {{0xfb, 0xff}, "+/8=", "-_8"},
        {{0xfb, 0xef, 0xbe, 0xff}, "++++/w==", "----_w"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.standard);
        EXPECT_EQ(Base64::encode(row.bytes), row.standard);
        EXPECT_EQ(Base64::encode(row.bytes, Base64::urlUnpadded), row.url);
        // The length is computed without encoding, so it must follow the padding rule too: one
        // byte takes 4 characters padded and 2 unpadded.
        EXPECT_EQ(Base64::encodedLength(row.bytes.size()), std::string_view(row.standard).size());
        EXPECT_EQ(Base64::encodedLength(row.bytes.size(), Base64::urlUnpadded), std::string_view(row.url).size());
        EXPECT_EQ(Base64::decode(row.standard), row.bytes);
        EXPECT_EQ(Base64::decode(row.url, Base64::urlUnpadded), row.bytes);
        EXPECT_EQ(exposedText(Base64::encodeSecret(row.bytes, Base64::urlUnpadded)), row.url);
    }
}

TEST(Base64, EachRuleAcceptsAndRefusesWhatItSays) {
    // A row with nullopt must be refused. "Zm9=" fails the canonical rule because 9 stands for 61,
    // binary 111101, and its last two bits belong to no byte. "Zm9vY" fails because a fifth symbol
    // brings 6 bits, too few for a byte.
    const struct {
        const char* text;
        Base64::Rules rules;
        std::optional<std::string> decoded;
    } rows[] = {
        // Standard, canonical: padding present and complete, no other symbols, unused bits zero.
        {"Zm8=", Base64::standard, "fo"},
        {"Zm8", Base64::standard, std::nullopt},
        {"Zg=", Base64::standard, std::nullopt},
        {"Zg===", Base64::standard, std::nullopt},
        {"Z===", Base64::standard, std::nullopt},
        {"====", Base64::standard, std::nullopt},
        {"Zm9v=", Base64::standard, std::nullopt},
        {"Zg==Zg==", Base64::standard, std::nullopt},
        {"Zm=v", Base64::standard, std::nullopt},
        {"Zh==", Base64::standard, std::nullopt},
        {"Zm9=", Base64::standard, std::nullopt},
        {"Zm 8=", Base64::standard, std::nullopt},
        {"Zm8=\n", Base64::standard, std::nullopt},
        {"-_8=", Base64::standard, std::nullopt},
        // URL, unpadded, canonical.
        {"-_8", Base64::urlUnpadded, "\xfb\xff"},
        {"-_8=", Base64::urlUnpadded, std::nullopt},
        {"+/8", Base64::urlUnpadded, std::nullopt},
        {"Zm9vY", Base64::urlUnpadded, std::nullopt},
        {"Zh", Base64::urlUnpadded, std::nullopt},
        {"Zm9", Base64::urlUnpadded, std::nullopt},
        {"", Base64::urlUnpadded, ""},
        // Unused bits left unchecked where a format re-encodes anyway.
        {"Zh==", lenientBits, "f"},
        {"Zm9=", lenientBits, "fo"},
        {"Zh=", lenientBits, std::nullopt},
        // Spaced and broken into lines.
        {"Zm9v\nYmFy\r\n Zg==\n", spacedDocument, "foobarf"},
        {"Zm9v Y", spacedDocument, std::nullopt},
        {"Zg=\n=", spacedDocument, "f"},
        {"Zg= =Zg", spacedDocument, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decodedText(row.text, row.rules), row.decoded);
        const std::optional<std::size_t> length = Base64::decodedLength(row.text, row.rules);
        // decodedLength must refuse exactly the texts that decode refuses, not merely count their
        // characters.
        EXPECT_EQ(length.has_value(), row.decoded.has_value());
        // Both are checked so that a disagreement is reported above and no empty optional is read
        // here.
        if (length && row.decoded) {
            EXPECT_EQ(*length, row.decoded->size());
        }
    }
}

TEST(Base64, DecodesASecretIntoExactlyItsBytes) {
    const std::optional<SecretBytes> secret = Base64::decodeSecret("c2MaptM9GHEjcYCg", Base64::standard);
    ASSERT_TRUE(secret);
    // 16 symbols without padding give 16 / 4 * 3 = 12 bytes, with nothing left over at the end.
    EXPECT_EQ(secret->size(), 12u);
    EXPECT_EQ(exposedText(*secret), "secret value");
    EXPECT_FALSE(Base64::decodeSecret("c2CdnlM4TBTkfCCd=", Base64::standard));
    // The bad symbol comes last, after fifteen good ones.
    EXPECT_FALSE(Base64::decodeSecret("c2VjcmV0IHZhbHV*", Base64::standard));
}

TEST(Base64, RoundTripsEveryByteValue) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    for (const Base64::Rules rules : {Base64::standard, Base64::urlUnpadded}) {
        for (std::size_t length = 0; length <= 8; ++length) {
            // Takes the bytes that end just before index 250: length 3 gives 247, 248 and 249.
            // Lengths 0 to 8 meet every remainder of a division by 3.
            const Bytes bytes(all.begin() + static_cast<std::ptrdiff_t>(250 - length), all.begin() + 250);
            EXPECT_EQ(Base64::decode(Base64::encode(bytes, rules), rules), bytes);
        }
        EXPECT_EQ(Base64::decode(Base64::encode(all, rules), rules), all);
    }
}

TEST(Base64URL, EncodesWithoutPaddingInTheURLAlphabet) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, ""},
        {{0xff}, "_w"},
        {{0xfb, 0xff}, "-_8"},
        {{0x00, 0x00, 0x00}, "AAAA"},
        {bytesOf("foob"), "Zm9vYg"},
        {bytesOf("fooba"), "Zm9vYmE"},
        {bytesOf("foobar"), "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64URL::encode(bytes), text);
        // Empty bytes encode to empty text, which Base64URL::decode refuses, so that row has no
        // way back.
        if (!bytes.empty()) {
            EXPECT_EQ(Base64URL::decode(text), bytes) << text;
        }
    }
}

TEST(Base64URL, RoundTripsEveryLengthAndByteValue) {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
        // Steps of 7, an odd number, pass through all 256 byte values before repeating: 3, 10 and
        // so on to 255, then 6. One byte is added each round, so lengths 1 to 300 are tried.
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        const std::string text = Base64URL::encode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(Base64URL::decode(text, bytes.size()), bytes);
    }
}

TEST(Base64URL, RefusesNonCanonicalText) {
    // The NUL row gives its length of 6, because a plain literal would end at "Zm" and be refused
    // for its low bits instead.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty text"},
        {"_x", "unused low bits set"},
        {"AB", "unused low bits set on a one-byte text"},
        {"Zm9vYg==", "two padding characters"},
        {"Zm9vYmE=", "one padding character"},
        {"_w==", "padded 0xFF"},
        {"Zm9v Yg", "space"},
        {"Zm9vYg\n", "line feed"},
        {"+w", "standard alphabet plus"},
        {"/w", "standard alphabet slash"},
        {"Zm9vY", "length leaving a remainder of 1"},
        {"A", "single character"},
        {std::string("Zm\0vYg", 6), "NUL byte"},
        {"Zm9v\xc3\xa9", "non-ASCII"},
    };
    for (const auto& [text, situation] : cases) {
        EXPECT_EQ(Base64URL::decode(text), std::nullopt) << situation;
    }
}

TEST(Base64URL, CountMustMatchTheDecodedLength) {
    // Refused even though the count of 0 fits: empty text is never a value here.
    EXPECT_EQ(Base64URL::decode("", 0), std::nullopt);
    EXPECT_EQ(Base64URL::decode("_w", 1), (Bytes{0xff}));
    EXPECT_EQ(Base64URL::decode("_w", 2), std::nullopt);
    EXPECT_EQ(Base64URL::decode("_w", 0), std::nullopt);
    EXPECT_EQ(Base64URL::decode(Base64URL::encode(Bytes(32, 9)), 32), Bytes(32, 9));
    // 31 bytes make valid text of 42 symbols where 32 make 43, so the count alone causes this
    // refusal.
    EXPECT_EQ(Base64URL::decode(Base64URL::encode(Bytes(31, 9)), 32), std::nullopt);
}

TEST(AeadBox, HoldsOnlyANonceAndTagOfTheirLengths) {
    // An empty ciphertext is allowed; only the nonce and tag have set lengths.
    EXPECT_TRUE(AeadBox::make({}, Bytes(12, 0), Bytes(16, 0)));
    // Each part has its own fill byte, so parts handed back in the wrong place would show.
    const std::optional<AeadBox> box = AeadBox::make(Bytes(1000, 1), Bytes(12, 2), Bytes(16, 3));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->ciphertext(), Bytes(1000, 1));
    EXPECT_EQ(box->nonce(), Bytes(12, 2));
    EXPECT_EQ(box->tag(), Bytes(16, 3));
    // One byte too few and one too many for each part, with the other part right, so neither check
    // can hide behind the other.
    const std::vector<std::pair<std::size_t, std::size_t>> bad = {{11, 16}, {13, 16}, {12, 15}, {12, 17}, {0, 0}};
    for (const auto& [nonce, tag] : bad) {
        EXPECT_FALSE(AeadBox::make({}, Bytes(nonce, 0), Bytes(tag, 0))) << nonce << "/" << tag;
    }
}

}  // namespace
}  // namespace vantle
