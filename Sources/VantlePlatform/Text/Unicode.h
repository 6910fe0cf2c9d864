#pragma once

// Unicode text services over ICU: strict UTF-8, canonical equivalence and NFC ordering,
// extended grapheme clusters and the character properties the grammars use.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::Unicode {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// True when no byte has its high bit set. Keys and most texts are ASCII, and for them every
// Unicode comparison reduces to plain byte comparison. Inline, eight bytes at a time: parsers
// ask it of every text they read.
inline bool isASCII(std::string_view text) noexcept {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    std::uint8_t rest = 0;
    for (; i < size; ++i) rest |= static_cast<std::uint8_t>(data[i]);
    return (rest & 0x80) == 0;
}

// True when a byte is an ASCII control character (below U+0020, or DEL): what no URL, header,
// login, environment value or journal line this system hands on may hold.
inline bool hasASCIIControl(std::string_view text) noexcept {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Appends the UTF-8 bytes of one scalar; a surrogate or a value above U+10FFFF is written as
// U+FFFD. Inline: JSON readers call it for every "\u" escape.
inline void appendUTF8(std::string& out, char32_t scalar) {
    if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = replacementCharacter;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes) noexcept;
// The scalars of well-formed UTF-8, or nothing.
std::optional<std::u32string> decodeUTF8(std::string_view bytes);
// A surrogate or a value above U+10FFFF is written as U+FFFD.
std::string encodeUTF8(std::u32string_view scalars);
// Well-formed text in which every byte that begins no well-formed sequence is written as the
// four characters \xNN (upper-case hex), so that ill-formed input can be shown by its bytes.
// Well-formed text is returned unchanged.
std::string escapingIllFormedBytes(std::string_view bytes);

// The text with every ill-formed sequence replaced by one U+FFFD (the longest well-formed start
// of a sequence counting as one), as a lossy UTF-8 decoder reads bytes from outside.
std::string repairedUTF8(std::string_view bytes);

// NFC of well-formed UTF-8 text. Ill-formed text is returned unchanged (never with
// replacement characters), so different ill-formed texts never compare equal.
std::string nfc(std::string_view text);
// Canonical equivalence: equal after NFC.
bool canonicallyEquivalent(std::string_view a, std::string_view b);
// Order by the Unicode scalar values of the NFC forms, scalar by scalar.
std::strong_ordering compareNFCScalars(std::string_view a, std::string_view b);
// The strict weak order of compareNFCScalars, for sorting and ordered containers.
inline bool nfcScalarsLess(std::string_view a, std::string_view b) { return compareNFCScalars(a, b) < 0; }

// The order of names that people read, in the user's locale (ICU's default locale, from the
// environment) at secondary strength: letter case is ignored and accents are kept, so names that
// differ only in case compare equivalent. A sort that must keep such names in their given order
// uses it with a stable sort. Ill-formed UTF-8 is compared by its replacement characters.
std::weak_ordering compareIgnoringCase(std::string_view a, std::string_view b);

// Extended grapheme clusters (UAX #29) of well-formed UTF-8 text.
std::vector<std::string> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);

bool isAlphabetic(char32_t scalar) noexcept;    // Alphabetic property
bool hasNumericType(char32_t scalar) noexcept;  // Numeric_Type other than None
bool isDecimalDigit(char32_t scalar) noexcept;  // general category Nd
bool isControl(char32_t scalar) noexcept;       // general category Cc
bool isFormat(char32_t scalar) noexcept;        // general category Cf
bool isWhiteSpace(char32_t scalar) noexcept;    // White_Space property
// Whether a person who reads the scalar in a name sees it as what it is: not a control (Cc),
// format (Cf), line or paragraph separator (Zl, Zp), private-use (Co), surrogate (Cs) or
// unassigned (Cn) character, no default-ignorable code point (drawn as nothing: a combining
// grapheme joiner, a variation selector, a Hangul filler) and no white space but the space itself.
bool isShownAsItself(char32_t scalar) noexcept;
// Whether the scalar reads as a quotation mark: the Quotation_Mark property, or a mark drawn like
// a double one (modifier letter and double primes, ditto marks, the fullwidth quotation mark).
bool isQuotationMark(char32_t scalar) noexcept;

// The run of numeric characters (hasNumericType) at the start of `text`, the ASCII characters of
// `alsoASCII` counted in it: its length in bytes, and whether all of it is ASCII (only then can it
// be read as a number; a numeric character of another script belongs to the run but spoils it).
struct NumericRun {
    std::size_t length = 0;
    bool ascii = true;
};
NumericRun numericRunAtStart(std::string_view text, std::string_view alsoASCII = {});

}  // namespace vantle::Unicode
