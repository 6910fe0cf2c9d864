#include "VantlePlatform/Crypto/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

constexpr Base64::Rules lenientBits{Base64::Alphabet::standard, true, false, false};
constexpr Base64::Rules spacedDocument{Base64::Alphabet::standard, true, false, true};

std::optional<std::string> decodedText(std::string_view text, Base64::Rules rules) {
    const std::optional<Bytes> bytes = Base64::decode(text, rules);
    if (!bytes) return std::nullopt;
    return stringOf(*bytes);
}

TEST(Base64, EncodesEveryTailLengthInBothAlphabets) {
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
        EXPECT_EQ(Base64::encodedLength(row.bytes.size()), std::string_view(row.standard).size());
        EXPECT_EQ(Base64::encodedLength(row.bytes.size(), Base64::urlUnpadded), std::string_view(row.url).size());
        EXPECT_EQ(Base64::decode(row.standard), row.bytes);
        EXPECT_EQ(Base64::decode(row.url, Base64::urlUnpadded), row.bytes);
        EXPECT_EQ(exposedText(Base64::encodeSecret(row.bytes, Base64::urlUnpadded)), row.url);
    }
}

TEST(Base64, EachRuleAcceptsAndRefusesWhatItSays) {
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
        EXPECT_EQ(length.has_value(), row.decoded.has_value());
        if (length && row.decoded) {
            EXPECT_EQ(*length, row.decoded->size());
        }
    }
}

TEST(Base64, DecodesASecretIntoExactlyItsBytes) {
    const std::optional<SecretBytes> secret = Base64::decodeSecret("c2VjcmV0IHZhbHVl", Base64::standard);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 12u);
    EXPECT_EQ(exposedText(*secret), "secret value");
    EXPECT_FALSE(Base64::decodeSecret("c2VjcmV0IHZhbHVl=", Base64::standard));
    EXPECT_FALSE(Base64::decodeSecret("c2VjcmV0IHZhbHV*", Base64::standard));
}

TEST(Base64, RoundTripsEveryByteValue) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    for (const Base64::Rules rules : {Base64::standard, Base64::urlUnpadded}) {
        for (std::size_t length = 0; length <= 8; ++length) {
            const Bytes bytes(all.begin() + static_cast<std::ptrdiff_t>(250 - length), all.begin() + 250);
            EXPECT_EQ(Base64::decode(Base64::encode(bytes, rules), rules), bytes);
        }
        EXPECT_EQ(Base64::decode(Base64::encode(all, rules), rules), all);
    }
}

}  // namespace
}  // namespace vantle
