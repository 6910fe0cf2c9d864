/*
 * Builds the quoted form in one pass: each turn takes one scalar off the front of the name, or one
 * byte where no well-formed sequence starts, and picks its written form. The piece joins the
 * output whole or ends the loop. Even a plain ASCII letter reaches ICU, through isQuotationMark.
 */
#include "VantlePlatform/Text/QuotedName.h"

#include "VantlePlatform/Text/Unicode.h"

#include <cstdio>
#include <optional>

namespace vantle::QuotedName {

namespace {

// The length of the well-formed sequence that starts the text, and its scalar; nothing when the
// first byte begins none.
std::optional<std::pair<std::size_t, char32_t>> firstScalar(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    // The lead byte only proposes a length. A continuation byte (0x80–0xBF) gets 0, while leads
    // such as 0xC0 or 0xF5 get one here and are turned down by isValidUTF8.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || length > text.size() || !Unicode::isValidUTF8(text.substr(0, length))) return std::nullopt;
    const auto scalars = Unicode::decodeUTF8(text.substr(0, length));
    if (!scalars || scalars->size() != 1) return std::nullopt;
    return std::make_pair(length, scalars->front());
}

std::string hexEscape(const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string quoted(std::string_view name, std::size_t maximumCharacters) {
    std::string out = "\"";
    std::size_t characters = 0;
    while (!name.empty()) {
        std::string piece;
        std::size_t pieceCharacters = 1;
        const auto scalar = firstScalar(name);
        if (!scalar) {
            // Dropping a single byte lets the next one be tried afresh: E2 82 41 comes out as
            // \xE2\x82A.
            piece = hexEscape("\\x%02X", static_cast<unsigned char>(name.front()));
            pieceCharacters = piece.size();
            name.remove_prefix(1);
        } else {
            const auto [length, value] = *scalar;
            if (value == '"' || value == '\'' || value == '\\') {
                piece = {'\\', static_cast<char>(value)};
                pieceCharacters = 2;
            } else if (!Unicode::isShownAsItself(value) || Unicode::isQuotationMark(value)) {
                piece = hexEscape("\\u{%04X}", static_cast<unsigned>(value));
                pieceCharacters = piece.size();
            } else {
                piece = std::string(name.substr(0, length));
            }
            name.remove_prefix(length);
        }
        // The "…" is not counted itself. With a bound of 4, abc" stops at 3 + 2 > 4 and gives
        // "abc…", while abcd fits exactly and gets no mark.
        if (characters + pieceCharacters > maximumCharacters) {
            out += "…";
            break;
        }
        out += piece;
        characters += pieceCharacters;
    }
    return out + "\"";
}

}  // namespace vantle::QuotedName
