#pragma once

// Byte-level helpers shared by the strict JSON value, reader and writer: key order, the scan for
// bytes a string cannot hold as they stand, the quoted length of a text and integer digits.
// Internal to VantleDocuments.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VantlePlatform/Text/Unicode.h"

namespace vantle::strict_json_detail {

using Unicode::isASCII;

inline std::strong_ordering compareTexts(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a.compare(b) <=> 0;
    return Unicode::compareNFCScalars(a, b);
}

inline bool equivalentTexts(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return Unicode::canonicallyEquivalent(a, b);
}

// Bytes that a string may hold as they stand: everything but the quotation mark, the
// backslash and the controls below 0x20.
constexpr std::array<bool, 256> makePlainStringBytes() {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = b >= 0x20 && b != '"' && b != '\\';
    return table;
}
constexpr std::array<bool, 256> kPlainStringByte = makePlainStringBytes();

// Where the next byte that a string cannot hold as it stands (quotation mark, backslash, control)
// lies in [p, end), or end. Sets `nonASCII` when a byte from 0x80 up comes before it. Sixteen
// bytes per step where the vector unit allows; texts are long runs of plain bytes.
inline const std::uint8_t* findSpecial(const std::uint8_t* p, const std::uint8_t* end, bool& nonASCII) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const unsigned specialMask = static_cast<unsigned>(_mm_movemask_epi8(special));
        const unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (specialMask != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(specialMask));
            if (highMask & ((1u << at) - 1)) nonASCII = true;
            return p + at;
        }
        if (highMask != 0) nonASCII = true;
        p += 16;
    }
#endif
    std::uint8_t high = 0;
    while (p < end && kPlainStringByte[*p]) high |= *p++;
    if (high & 0x80) nonASCII = true;
    return p;
}

// The length of a text's canonical quoted form.
inline std::size_t quotedSize(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    std::size_t size = text.size() + 2;
    bool ignored = false;
    for (;;) {
        p = findSpecial(p, end, ignored);
        if (p == end) return size;
        const std::uint8_t b = *p++;
        const bool shortForm = b == '"' || b == '\\' || b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
        size += shortForm ? 1 : 5;
    }
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of an integer into the end of `buffer`; returns where they begin.
inline char* formatInteger(std::int64_t number, char* end) noexcept {
    char* p = end;
    // Work on the magnitude as unsigned so that the most negative value is written too.
    std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    while (magnitude >= 100) {
        const auto pair = static_cast<std::size_t>(magnitude % 100) * 2;
        magnitude /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (magnitude >= 10) {
        const auto pair = static_cast<std::size_t>(magnitude) * 2;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    if (number < 0) *--p = '-';
    return p;
}

}  // namespace vantle::strict_json_detail
