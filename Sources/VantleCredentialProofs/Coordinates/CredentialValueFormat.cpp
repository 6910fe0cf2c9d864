/*
 * Decides whether pasted secret text has an acceptable shape, trims it to its normal form, and
 * describes its shape by counts alone. Trimming comes first, so the limits, the document tests and
 * the description all work on the trimmed text. A trimmed result is a view into the caller's text
 * and lasts no longer than that text, while normalize returns a copy of its own. Helpers that
 * decode the text into scalars wipe that buffer before they give their answer, which is why
 * results are held in locals across the wipe.
 */
#include "VantleCredentialProofs/Coordinates/CredentialValueFormat.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace vantle {

namespace {

// A base64 document: padded standard base64 that may be broken into lines or spaced with any
// Unicode white space, with the unused bits of its last character left unchecked. Only its shape
// is checked; nothing is decoded, and the working copies of the text are wiped.
bool isBase64Document(std::string_view text) {
    auto decoded = Unicode::decodeUTF8(text);
    if (!decoded) return false;
    std::string compact;
    // Reserving the full size keeps push_back from reallocating, which would leave an unwiped part
    // of the text in freed memory.
    compact.reserve(text.size());
    bool ascii = true;
    for (const char32_t c : *decoded) {
        if (Unicode::isWhiteSpace(c)) continue;
        // Leaves the loop instead of returning, so that both wipes below still run.
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        compact.push_back(static_cast<char>(c));
    }
    wipeBytes(decoded->data(), decoded->size() * sizeof(char32_t));
    constexpr Base64::Rules documentRules{Base64::Alphabet::standard, true, false, true};
    // The length is a plain number, so it stays valid after the text it was measured from is
    // wiped.
    const std::optional<std::size_t> length = ascii ? Base64::decodedLength(compact, documentRules) : std::nullopt;
    wipeBytes(compact.data(), compact.size());
    return length && *length > 0;
}

// Accepts objects and arrays only. A bare number or quoted string is valid JSON too, but the
// first-character test turns it away before the parser runs, so a long numeric token is not taken
// for a document.
bool isJSONContainer(std::string_view text) {
    const std::string_view body = ProjectKeyText::trimmed(text);
    if (body.empty() || (body.front() != '{' && body.front() != '[')) return false;
    bool container = false;
    // The SAX accept form builds no tree, so no copy of the value's strings is kept.
    // The parser takes a NUL byte for the end of the text; no JSON text holds one.
    container = body.find('\0') == std::string_view::npos && nlohmann::json::accept(body);
    return container;
}

// Only line feed and carriage return count here. shapeDescription breaks lines at more characters,
// so a text split by U+2028 alone is two lines there but does not span lines here.
bool spansLines(std::string_view text) { return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos; }

}  // namespace

std::optional<std::string_view> CredentialValueFormat::trimmed(std::string_view text) {
    auto decoded = Unicode::decodeUTF8(text);
    if (!decoded) return std::nullopt;
    std::u32string& scalars = *decoded;
    // Decoding loses the byte offsets, so each trimmed scalar's UTF-8 length is worked out again:
    // U+00A0 takes 2 bytes, U+3000 takes 3.
    auto encodedLength = [](char32_t c) -> std::size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    // For U+00A0, "ab" and a line feed (5 bytes), startByte becomes 2 and endByte 4, which leaves
    // "ab". When all is white space, the first loop uses up the text, the second does not run, and
    // the result is an empty view, not nothing.
    std::size_t first = 0, last = scalars.size(), startByte = 0, endByte = text.size();
    while (first < last && CredentialValueFormat::isTrimmedWhiteSpace(scalars[first])) startByte += encodedLength(scalars[first++]);
    while (last > first && CredentialValueFormat::isTrimmedWhiteSpace(scalars[last - 1])) endByte -= encodedLength(scalars[--last]);
    wipeBytes(scalars.data(), scalars.size() * sizeof(char32_t));
    return text.substr(startByte, endByte - startByte);
}

namespace {

// Whether every scalar of a UTF-8 text passes the test.
template <class Test>
bool allScalars(std::string_view text, Test test) {
    // Text that is not UTF-8 fails whatever the test is; empty text passes.
    auto decoded = Unicode::decodeUTF8(text);
    if (!decoded) return false;
    const bool all = std::all_of(decoded->begin(), decoded->end(), test);
    wipeBytes(decoded->data(), decoded->size() * sizeof(char32_t));
    return all;
}

}  // namespace

bool CredentialValueFormat::isTrimmedWhiteSpace(char32_t c) noexcept {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    // General category Zs.
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool CredentialValueFormat::isStructuredDocument(std::string_view text) {
    if (isJSONContainer(text)) return true;
    // The two markers count wherever they stand, so text before the first block or several blocks
    // in a row also pass.
    if (text.find("-----BEGIN ") != std::string_view::npos && text.find("-----END ") != std::string_view::npos) return true;
    return isBase64Document(text);
}

std::optional<std::string> CredentialValueFormat::normalize(std::string_view value) const {
    const std::optional<std::string_view> text = trimmed(value);
    // A 19-character token with a trailing line feed has 20 characters as pasted but 19 once
    // trimmed, and is refused.
    if (!text || Unicode::graphemeCount(*text) < minimumCharacters) return std::nullopt;
    if (kind_ == Case::opaqueSingleLine) {
        if (Unicode::graphemeCount(*text) > opaqueMaximumCharacters || !allScalars(*text, isOpaqueScalar)) return std::nullopt;
        return std::string(*text);
    }
    // The limit here is in bytes, unlike the opaque one, which counts user-perceived characters.
    if (text->size() > structuredMaximumBytes || !allScalars(*text, isStructuredScalar)) return std::nullopt;
    // The scalar test lets line breaks through, so this is the step that limits them to real
    // documents. A value on a single line need not be JSON, PEM or base64.
    if (spansLines(*text) && !isStructuredDocument(*text)) return std::nullopt;
    return std::string(*text);
}

bool CredentialValueFormat::spansLinesWithoutStructure(std::string_view text) {
    // trimmed gives nothing for text that is not UTF-8; the fallback still yields a body to judge.
    const std::string_view body = trimmed(text).value_or(ProjectKeyText::trimmed(text));
    return spansLines(body) && !isStructuredDocument(body);
}

std::string CredentialValueFormat::shapeDescription(std::string_view value) {
    const std::string_view text = trimmed(value).value_or(ProjectKeyText::trimmed(value));
    // Line lengths are in user-perceived characters for UTF-8 and in bytes otherwise.
    const bool wellFormed = Unicode::isValidUTF8(text);
    // The lines between breaks (U+000A to U+000D, U+0085, U+2028, U+2029), empty ones dropped, so
    // a carriage return and line feed pair is one break. Only their lengths are kept.
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    // For "ab", CR, LF, "cd" the calls get ends 2, 3 and 6 with starts 0, 3 and 4: the middle one
    // is empty and dropped, leaving lengths 2 and 2.
    const auto endLine = [&](std::size_t end) {
        if (end > start) {
            const std::string_view line = text.substr(start, end - start);
            lengths.push_back(wellFormed ? Unicode::graphemeCount(line) : line.size());
        }
    };
    for (std::size_t index = 0; index < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[index]);
        std::size_t breakBytes = 0;
        if (byte >= 0x0A && byte <= 0x0D) {
            breakBytes = 1;
        } else if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x85) {
            breakBytes = 2;
        } else if (byte == 0xE2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[index + 2]) == 0xA8 || static_cast<unsigned char>(text[index + 2]) == 0xA9)) {
            breakBytes = 3;
        }
        if (breakBytes == 0) {
            ++index;
            continue;
        }
        endLine(index);
        index += breakBytes;
        start = index;
    }
    // The last line has no break after it, so the loop has not recorded it.
    endLine(text.size());
    if (lengths.empty()) return "empty";

    std::string description;
    if (lengths.size() == 1) {
        description = "1 line of " + std::to_string(lengths[0]);
    } else if (lengths.size() == 2) {
        description = "2 lines of " + std::to_string(lengths[0]) + " and " + std::to_string(lengths[1]);
    } else {
        // The count covers every line but only six lengths are listed: eight lines of 64 read "8
        // lines of 64, 64, 64, 64, 64, 64, …".
        description = std::to_string(lengths.size()) + " lines of ";
        for (std::size_t index = 0; index < lengths.size() && index < 6; ++index) {
            if (index > 0) description += ", ";
            description += std::to_string(lengths[index]);
        }
        if (lengths.size() > 6) description += ", \u2026";
    }
    return description + " characters, " + (isStructuredDocument(text) ? "a structured document" : "not a JSON, PEM or base64 document");
}

}  // namespace vantle
