#pragma once

// The grammar of short texts that every document checks its fields against. Lengths count
// user-perceived characters (extended grapheme clusters). Pure predicates: none throws,
// logs or keeps state; any thread may call them. Text that is not well-formed UTF-8 is
// refused by every predicate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::AgentGrammar {

// Not empty, at most maxLength characters, first a letter or number, then letters, numbers,
// "-", "_" and ".". A maxLength of zero or below refuses every text.
bool isIdentifier(std::string_view text, std::int64_t maxLength) noexcept;
// Not empty, at most 256 characters of letters, numbers, "-", "_", ".", "/" and ":".
bool isFieldReference(std::string_view text) noexcept;
// No surrounding whitespace or newlines, not empty, at most maxLength characters, no scalar of
// general category Cc or Cf.
bool isDisplayText(std::string_view text, std::int64_t maxLength) noexcept;
// A display text with no "=", no "\", no "..", not beginning with "/".
bool isOriginToken(std::string_view text, std::int64_t maxLength) noexcept;
// Exactly 12 characters of "0123456789abcdef".
bool isKeyId(std::string_view text) noexcept;
// Exactly count characters of "0123456789abcdef".
bool isHex(std::string_view text, std::int64_t count) noexcept;

// A message of a receipt or a result as one line: split at whitespace, control and format
// characters, joined by single spaces, cut to 500 characters, trimmed; nothing when nothing is
// left. Text that is not well-formed UTF-8 keeps its printable ASCII only.
std::optional<std::string> cleanMessage(std::string_view text);

}  // namespace vantle::AgentGrammar
