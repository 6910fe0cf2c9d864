#include "VantlePlatform/Text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle::Unicode {
namespace {

// UTF-8

TEST(UTF8, StrictnessTable) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", std::string("a\0b", 3), true},
        {"U+0080", "\xC2\x80", true},
        {"U+07FF", "\xDF\xBF", true},
        {"U+0800", "\xE0\xA0\x80", true},
        {"U+D7FF", "\xED\x9F\xBF", true},
        {"U+E000", "\xEE\x80\x80", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"U+10000", "\xF0\x90\x80\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"multi-byte after a long ASCII run", "abcdefghijklmnop\xC3\xA9xyz", true},
        {"overlong slash C0 AF", "\xC0\xAF", false},
        {"overlong C1 BF", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong three-byte U+07FF", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"surrogate U+DFFF", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"lone continuation", "\x80", false},
        {"truncated two-byte", "\xC3", false},
        {"truncated three-byte", "\xE2\x82", false},
        {"truncated four-byte", "\xF0\x9F\x98", false},
        {"truncated after an ASCII run", "abcdefgh\xC3", false},
        {"bad continuation", "\xC3\x28", false},
        {"bad third byte", "\xE2\x82\x28", false},
        {"bad fourth byte", "\xF0\x9F\x98\x28", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
        const auto scalars = decodeUTF8(c.bytes);
        EXPECT_EQ(scalars.has_value(), c.valid);
        if (scalars) {
            EXPECT_EQ(encodeUTF8(*scalars), c.bytes);
        }
    }
    EXPECT_EQ(decodeUTF8("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
}

TEST(UTF8, EscapingShowsEachIllFormedByteAndKeepsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--caf\xC3\xA9", "--caf\xC3\xA9"},  // well-formed: unchanged
        {"--\xFF", "--\\xFF"},
        {"\xC3(\xC3\xA9", "\\xC3(\xC3\xA9"},                    // a bad continuation, then a good sequence
        {"\xE2\x82", "\\xE2\\x82"},                             // truncated at the end
        {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},  // overlong, then a surrogate
    };
    for (const auto& [bytes, expected] : cases) {
        const std::string escaped = escapingIllFormedBytes(bytes);
        EXPECT_EQ(escaped, expected);
        EXPECT_TRUE(isValidUTF8(escaped)) << expected;
    }
}

// Valid exactly when the bytes are the shortest encoding of one or more scalars; the simple
// encoder is the reference for the hand-written decoder.
bool isShortestEncodingOfScalars(std::string_view bytes) {
    const auto scalars = decodeUTF8(bytes);
    return scalars && encodeUTF8(*scalars) == bytes;
}

TEST(UTF8, ExhaustiveAgreementUpToThreeBytesAndEveryScalarRoundTrips) {
    std::string bytes;
    for (unsigned a = 0; a < 256; ++a) {
        bytes.assign(1, static_cast<char>(a));
        ASSERT_EQ(isValidUTF8(bytes), a < 0x80) << a;
        for (unsigned b = 0; b < 256; ++b) {
            bytes.assign({static_cast<char>(a), static_cast<char>(b)});
            ASSERT_EQ(isValidUTF8(bytes), isShortestEncodingOfScalars(bytes)) << a << " " << b;
            for (unsigned c = 0; c < 256; ++c) {
                bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                const bool valid = isValidUTF8(bytes);
                if (valid != isShortestEncodingOfScalars(bytes)) FAIL() << a << " " << b << " " << c;
            }
        }
    }
    for (unsigned a = 0xF0; a < 0x100; ++a)
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned c : {0x00u, 0x80u, 0xBFu, 0xC0u})
                for (unsigned d : {0x41u, 0x80u, 0xBFu, 0xC0u}) {
                    bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
                    ASSERT_EQ(isValidUTF8(bytes), isShortestEncodingOfScalars(bytes)) << a << " " << b << " " << c << " " << d;
                }
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
        const std::string encoded = encodeUTF8(std::u32string_view(&scalar, 1));
        const auto decoded = decodeUTF8(encoded);
        ASSERT_TRUE(decoded && decoded->size() == 1 && (*decoded)[0] == scalar) << std::hex << static_cast<std::uint32_t>(scalar);
    }
}

TEST(UTF8, EncodingAnUnrepresentableScalarGivesTheReplacementCharacter) {
    EXPECT_EQ(encodeUTF8(U"a"), "a");
    const char32_t surrogate[] = {0xD800};
    const char32_t tooLarge[] = {0x110000};
    EXPECT_EQ(encodeUTF8(std::u32string_view(surrogate, 1)), "\xEF\xBF\xBD");
    EXPECT_EQ(encodeUTF8(std::u32string_view(tooLarge, 1)), "\xEF\xBF\xBD");
}

// Normalization

TEST(NFC, ComposesReordersAndLeavesExclusionsDecomposed) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"ASCII unchanged", "plain-key_1", "plain-key_1"},
        {"e + combining acute composes", "e\u0301", "\u00E9"},
        {"marks reordered by combining class, then composed", "a\u0302\u0323", "\u1EAD"},
        {"Hangul jamo compose", "\u1100\u1161\u11A8", "\uAC01"},
        {"Angstrom sign is a singleton", "\u212B", "\u00C5"},
        {"composition exclusion stays decomposed", "\u0958", "\u0915\u093C"},
        {"compatibility forms are not folded", "\uFB01", "\uFB01"},
        {"ill-formed bytes are kept, not replaced",
         "a\xFF"
         "b",
         "a\xFF"
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nfc(c.input), c.expected);
    }
}

TEST(NFC, CanonicalEquivalence) {
    EXPECT_TRUE(canonicallyEquivalent("\u00E9", "e\u0301"));
    EXPECT_TRUE(canonicallyEquivalent("a\u0323\u0302", "a\u0302\u0323"));
    EXPECT_TRUE(canonicallyEquivalent("\u212B", "A\u030A"));
    EXPECT_FALSE(canonicallyEquivalent("\u00E9", "e"));
    EXPECT_FALSE(canonicallyEquivalent("\uFB01", "fi"));
    // Different ill-formed texts must not become equal through replacement characters.
    EXPECT_FALSE(canonicallyEquivalent("\xFF", "\xFE"));
    EXPECT_FALSE(canonicallyEquivalent("\xFF", "\uFFFD"));
}

TEST(NFC, OrderIsByScalarsOfTheNFCForms) {
    const struct {
        const char* name;
        std::string a, b;
        std::strong_ordering expected;
    } cases[] = {
        {"plain ASCII", "a", "b", std::strong_ordering::less},
        {"prefix first", "a", "ab", std::strong_ordering::less},
        {"composed equals decomposed", "\u00E9", "e\u0301", std::strong_ordering::equal},
        {"NFC decides: e+acute is U+00E9, after f", "e\u0301", "f", std::strong_ordering::greater},
        // UTF-16 would put U+E000 after U+1F600 (0xE000 > 0xD83D); scalars do not.
        {"BMP private use before an emoji", "\uE000", "\U0001F600", std::strong_ordering::less},
        {"emoji after U+FFFD", "\U0001F600", "\uFFFD", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareNFCScalars(c.a, c.b), c.expected);
    }
}

// Grapheme clusters

TEST(Graphemes, ExtendedClusterCounts) {
    const struct {
        const char* name;
        std::string text;
        std::size_t count;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"CR LF", "\r\n", 1},
        {"LF CR", "\n\r", 2},
        {"e + combining acute", "e\u0301", 1},
        {"flag emoji pair", "\U0001F1FA\U0001F1F8", 1},
        {"two flags", "\U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7", 2},
        {"family ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"emoji with skin tone", "\U0001F44D\U0001F3FD", 1},
        {"Hangul L V T", "\u1100\u1161\u11A8", 1},
        {"mixed", "a\r\ne\u0301\U0001F1FA\U0001F1F8z", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
        EXPECT_EQ(graphemeClusters(c.text).size(), c.count);
    }
}

TEST(Graphemes, ClustersCoverTheTextExactly) {
    EXPECT_EQ(graphemeClusters("ab\r\nc"), (std::vector<std::string>{"a", "b", "\r\n", "c"}));
    EXPECT_EQ(graphemeClusters("ae\u0301\r\n\U0001F1FA\U0001F1F8b"),
              (std::vector<std::string>{"a", "e\u0301", "\r\n", "\U0001F1FA\U0001F1F8", "b"}));
    // Ill-formed bytes are not dropped.
    std::string joined;
    for (const auto& cluster : graphemeClusters("x\xFF\u00E9")) joined += cluster;
    EXPECT_EQ(joined, "x\xFF\u00E9");
}

// Properties

TEST(Properties, SpotChecks) {
    const struct {
        char32_t scalar;
        bool alphabetic, numeric, control, format, whiteSpace;
    } cases[] = {
        {U'a', true, false, false, false, false},
        {0x00E9, true, false, false, false, false},
        {0x4E00, true, true, false, false, false},   // CJK one: a letter with a numeric value
        {0x0345, true, false, false, false, false},  // Other_Alphabetic combining mark
        {0x0301, false, false, false, false, false},
        {U'7', false, true, false, false, false},
        {0x00BD, false, true, false, false, false},  // one half
        {0x2167, true, true, false, false, false},   // Roman numeral eight
        {U'_', false, false, false, false, false},
        {0x0000, false, false, true, false, false},
        {U'\t', false, false, true, false, true},
        {U'\n', false, false, true, false, true},
        {0x007F, false, false, true, false, false},
        {0x0085, false, false, true, false, true},
        {0x00A0, false, false, false, false, true},
        {U' ', false, false, false, false, true},
        {0x2028, false, false, false, false, true},
        {0x3000, false, false, false, false, true},
        {0x00AD, false, false, false, true, false},
        {0x200B, false, false, false, true, false},  // zero width space: format, not white space
        {0x200D, false, false, false, true, false},
        {0xFEFF, false, false, false, true, false},
        {0x180E, false, false, false, true, false},
        {0x110000, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(isAlphabetic(c.scalar), c.alphabetic);
        EXPECT_EQ(hasNumericType(c.scalar), c.numeric);
        EXPECT_EQ(isControl(c.scalar), c.control);
        EXPECT_EQ(isFormat(c.scalar), c.format);
        EXPECT_EQ(isWhiteSpace(c.scalar), c.whiteSpace);
    }
}

// The run a reader of numbers takes: ASCII digits and the ASCII characters it names, and any
// other numeric character, which belongs to the run but spoils it as a number.
TEST(Properties, NumericRunAtTheStart) {
    const struct {
        std::string_view text, alsoASCII;
        std::size_t length;
        bool ascii;
    } cases[] = {
        {"123abc", "", 3, true},   {"12.5,", ".", 4, true}, {"12.5,", "", 2, true},
        {"", "", 0, true},         {"x1", "", 0, true},     {"1\u0662\u0663 ", "", 5, false},  // Arabic-Indic digits
        {"7\u00bd", "", 3, false},                                                             // one half: numeric, not a digit
        {"7\u00e9", "", 1, true},                                                              // a letter ends the run
        {"7\xd9", "", 1, true},                                                                // a cut-off sequence ends it too
    };
    for (const auto& c : cases) {
        const NumericRun run = numericRunAtStart(c.text, c.alsoASCII);
        EXPECT_EQ(run.length, c.length) << c.text;
        EXPECT_EQ(run.ascii, c.ascii) << c.text;
    }
}

}  // namespace
}  // namespace vantle::Unicode
