#pragma once

// The shape rules of a development key's value: which multi-line texts are documents (JSON,
// PEM, base64) rather than a key pasted with a label or a note, the normalisation of a value
// before it is stored, and a description of a value's shape that says nothing of the value.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::ProjectKeyValueShape {

inline constexpr std::size_t minimumCharacters = 20;
inline constexpr std::size_t maximumBytes = 65536;

// A JSON object or array; text holding both "-----BEGIN" and "-----END"; or text that, with all
// white space removed, is base64 (padded, a multiple of four characters) and decodes.
bool isStructuredDocument(std::string_view text);
// The structured value rule: the value trimmed of white space and line breaks, or nothing when
// the trimmed text has fewer than 20 characters, more than 65536 bytes, a control character
// other than tab, line feed and carriage return (U+0000 to U+001F, U+007F), is not UTF-8, or
// spans lines without being a structured document. The caller wipes what it gets.
std::optional<std::string> normalizeStructured(std::string_view value);
// "<n> characters on <m> line(s), <kind>": the length, line count and kind of a value, never
// any of its characters.
std::string shapeDescription(std::string_view value);

}  // namespace vantle::ProjectKeyValueShape
