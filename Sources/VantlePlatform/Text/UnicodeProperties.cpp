#include "VantlePlatform/Text/UnicodeProperties.h"

#include "VantlePlatform/Text/Unicode.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantle::Unicode {

namespace {

template <class Map>
std::string mapped(std::string_view text, Map map) {
    icu::UnicodeString string = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    map(string);
    std::string out;
    string.toUTF8String(out);
    return out;
}

}  // namespace

std::string uppercased(std::string_view text) {
    return mapped(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

std::string lowercased(std::string_view text) {
    return mapped(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

bool isLetterOrNumber(char32_t scalar) noexcept {
    const std::int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isLetterMarkOrNumber(char32_t scalar) noexcept {
    const std::int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhitespaceOrNewline(char32_t scalar) noexcept {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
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
