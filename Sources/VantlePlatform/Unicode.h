#pragma once

// Unicode text services over ICU: strict UTF-8, canonical equivalence and NFC ordering,
// extended grapheme clusters and the character properties the grammars use.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::Unicode {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes) noexcept;
// The scalars of well-formed UTF-8, or nothing.
std::optional<std::u32string> decodeUTF8(std::string_view bytes);
// A surrogate or a value above U+10FFFF is written as U+FFFD.
std::string encodeUTF8(std::u32string_view scalars);

// NFC of well-formed UTF-8 text. Ill-formed text is returned unchanged (never with
// replacement characters), so different ill-formed texts never compare equal.
std::string nfc(std::string_view text);
// Canonical equivalence: equal after NFC.
bool canonicallyEquivalent(std::string_view a, std::string_view b);
// Order by the Unicode scalar values of the NFC forms, scalar by scalar.
std::strong_ordering compareNFCScalars(std::string_view a, std::string_view b);

// Extended grapheme clusters (UAX #29) of well-formed UTF-8 text.
std::vector<std::string> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);

bool isAlphabetic(char32_t scalar) noexcept;   // Alphabetic property
bool hasNumericType(char32_t scalar) noexcept; // Numeric_Type other than None
bool isControl(char32_t scalar) noexcept;      // general category Cc
bool isFormat(char32_t scalar) noexcept;       // general category Cf
bool isWhiteSpace(char32_t scalar) noexcept;   // White_Space property

}  // namespace vantle::Unicode
