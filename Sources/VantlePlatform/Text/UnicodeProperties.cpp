#include "VantlePlatform/Text/UnicodeProperties.h"

#include "VantlePlatform/Text/Unicode.h"

#include <cstdint>

#include "VantlePlatform/Text/UnicodeLibrary.h"

namespace vantle::Unicode {

namespace {

// The text mapped by one of ICU's case calls in the root locale; ill-formed sequences become
// U+FFFD, and a text the call refuses is returned as read.
template <class Map>
std::string mapped(std::string_view text, Map map) {
    const std::u16string string = UnicodeLibrary::utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string out = UnicodeLibrary::mappedUTF16(string, status, [&](UChar* dest, int32_t capacity, UErrorCode& failure) {
        return map(dest, capacity, string.data(), static_cast<int32_t>(string.size()), "", &failure);
    });
    return UnicodeLibrary::utf8(U_SUCCESS(status) ? out : string);
}

// The general category of ASCII answered here, as ICU answers it (a run that reads only ASCII
// never opens ICU): letters, digits, the space separator, controls, and punctuation or symbols
// (which no caller tells apart).
std::int32_t generalCategoryMask(char32_t scalar) noexcept {
    if (scalar < 0x80) {
        if (scalar >= 'A' && scalar <= 'Z') return U_GC_LU_MASK;
        if (scalar >= 'a' && scalar <= 'z') return U_GC_LL_MASK;
        if (scalar >= '0' && scalar <= '9') return U_GC_ND_MASK;
        if (scalar == ' ') return U_GC_ZS_MASK;
        if (scalar < 0x20 || scalar == 0x7F) return U_GC_CC_MASK;
        return U_GC_PO_MASK;
    }
    return U_MASK(UnicodeLibrary::calls().charType(static_cast<UChar32>(scalar)));
}

}  // namespace

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    return mapped(text, UnicodeLibrary::calls().toUpper);
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    return mapped(text, UnicodeLibrary::calls().toLower);
}

bool isLetterOrNumber(char32_t scalar) noexcept {
    const std::int32_t mask = generalCategoryMask(scalar);
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isLetterMarkOrNumber(char32_t scalar) noexcept {
    const std::int32_t mask = generalCategoryMask(scalar);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhitespaceOrNewline(char32_t scalar) noexcept {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto mask = generalCategoryMask(scalar);
    return (mask & U_GC_Z_MASK) != 0;
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    auto scalars = decodeUTF8(text);
    if (!scalars) return std::string(text);
    std::size_t begin = 0, end = scalars->size();
    while (begin < end && isWhitespaceOrNewline((*scalars)[begin])) ++begin;
    while (end > begin && isWhitespaceOrNewline((*scalars)[end - 1])) --end;
    return encodeUTF8(std::u32string_view(*scalars).substr(begin, end - begin));
}

}  // namespace vantle::Unicode
