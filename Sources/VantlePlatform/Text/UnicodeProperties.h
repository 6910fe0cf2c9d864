#pragma once

// Case mapping and trimming of well-formed UTF-8 text over ICU, locale-independent (the root
// locale), with full mappings ("ß" upper-cases to "SS").

#include <string>
#include <string_view>

namespace vantle::Unicode {

std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// General categories L (letters) and N (numbers), not only ASCII.
bool isLetterOrNumber(char32_t scalar) noexcept;
// General categories L (letters), M (marks) and N (numbers).
bool isLetterMarkOrNumber(char32_t scalar) noexcept;
// Whitespace and newlines: general category Z, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar) noexcept;
// The text without whitespace and newlines at both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace vantle::Unicode
