// The text services open ICU only for text beyond ASCII; what they answer for ASCII themselves
// must be what ICU answers, character by character, and text beyond ASCII still reaches ICU.

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Text/UnicodeSearch.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>

namespace vantle::Unicode {
namespace {

std::string icuCase(char c, bool upper) {
    const UChar in[1] = {static_cast<UChar>(c)};
    UChar out[8] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = upper ? u_strToUpper(out, 8, in, 1, "", &status) : u_strToLower(out, 8, in, 1, "", &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::string text;
    for (int32_t i = 0; i < length; ++i) text.push_back(static_cast<char>(out[i]));
    return text;
}

TEST(UnicodeLibrary, EveryASCIIAnswerIsICUsOwn) {
    for (char32_t c = 0; c < 0x80; ++c) {
        const auto scalar = static_cast<UChar32>(c);
        const std::int32_t category = U_GET_GC_MASK(scalar);
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_EQ(isAlphabetic(c), u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0);
        EXPECT_EQ(hasNumericType(c), u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
        EXPECT_EQ(isDecimalDigit(c), u_charType(scalar) == U_DECIMAL_DIGIT_NUMBER);
        EXPECT_EQ(isControl(c), u_charType(scalar) == U_CONTROL_CHAR);
        EXPECT_EQ(isFormat(c), u_charType(scalar) == U_FORMAT_CHAR);
        EXPECT_EQ(isWhiteSpace(c), u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE) != 0);
        EXPECT_EQ(isLetterOrNumber(c), (category & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
        EXPECT_EQ(isLetterMarkOrNumber(c), (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0);
        EXPECT_EQ(isWhitespaceOrNewline(c), (c >= 0x09 && c <= 0x0D) || (category & U_GC_Z_MASK) != 0);
        const char byte = static_cast<char>(c);
        EXPECT_EQ(uppercased(std::string(1, byte)), icuCase(byte, true));
        EXPECT_EQ(lowercased(std::string(1, byte)), icuCase(byte, false));
    }
}

TEST(UnicodeLibrary, TextBeyondASCIIIsAnsweredByICU) {
    EXPECT_TRUE(isAlphabetic(U'é'));
    EXPECT_TRUE(hasNumericType(U'½'));
    EXPECT_TRUE(isDecimalDigit(U'٣'));
    EXPECT_TRUE(isControl(0x85));
    EXPECT_TRUE(isFormat(0x200D));
    EXPECT_TRUE(isWhiteSpace(0x3000));
    EXPECT_TRUE(isWhitespaceOrNewline(0x2028));
    EXPECT_FALSE(isLetterOrNumber(U'\u0301'));
    EXPECT_TRUE(isLetterMarkOrNumber(U'\u0301'));
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    EXPECT_EQ(lowercased("ÅNGSTRÖM"), "ångström");
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(foldedForSearch("Ça Île"), "ca ile");
    EXPECT_EQ(graphemeCount("e\u0301\U0001F469\u200D\U0001F469"), 2u);
    EXPECT_EQ(trimmingWhitespaceAndNewlines("\u3000 name\u2029"), "name");
}

}  // namespace
}  // namespace vantle::Unicode
