/*
 * Checks credential values by their form and returns them trimmed. normalize trims first, measures
 * the result, then applies the single-line or the structured rules according to kind_; under the
 * latter, text on several lines passes only as a JSON container, a text with PEM markers or a
 * base64 document. trimmed gives a view into the caller's text, so that text must outlive it,
 * while normalize returns its own copy. shapeDescription tells of a value through counts and a
 * kind, without quoting any of it.
 */
#include "VantleCredentialProtocol/CredentialValueFormat.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantle {

namespace {

// A base64 document: padded standard base64 that may be broken into lines or spaced, with the
// unused bits of its last character left unchecked. Only its shape is checked; nothing is
// decoded, so no copy of the value is made.
bool isBase64Document(std::string_view text) {
    constexpr Base64::Rules documentRules{Base64::Alphabet::standard, true, false, true};
    const std::optional<std::size_t> length = Base64::decodedLength(text, documentRules);
    // Text that decodes to no bytes is not taken for a document.
    return length && *length > 0;
}

bool isJSONContainer(std::string_view text) {
    const std::string_view body = ProjectKeyText::trimmed(text);
    // A bare scalar such as 42 is valid JSON but no container, so the first character decides
    // before the parser runs.
    if (body.empty() || (body.front() != '{' && body.front() != '[')) return false;
    bool container = false;
    // The SAX accept form builds no tree, so no copy of the value's strings is kept.
    // The parser takes a NUL byte for the end of the text; no JSON text holds one.
    container = body.find('\0') == std::string_view::npos && nlohmann::json::accept(body);
    return container;
}

bool spansLines(std::string_view text) { return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos; }

}  // namespace

// Gives nothing for text that is not UTF-8. The scalars are walked in a decoded copy while byte
// offsets move in step by each scalar's encoded length. For U+00A0, "k" and a newline, 4 bytes in
// all, startByte becomes 2 and endByte 3, which leaves "k".
std::optional<std::string_view> CredentialValueFormat::trimmed(std::string_view text) {
    auto decoded = Unicode::decodeUTF8(text);
    if (!decoded) return std::nullopt;
    std::u32string& scalars = *decoded;
    auto encodedLength = [](char32_t c) -> std::size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    // When all is white space, the first loop runs to the end and the second does not start, so
    // both offsets meet and the view is empty.
    std::size_t first = 0, last = scalars.size(), startByte = 0, endByte = text.size();
    while (first < last && CredentialValueFormat::isTrimmedWhiteSpace(scalars[first])) startByte += encodedLength(scalars[first++]);
    while (last > first && CredentialValueFormat::isTrimmedWhiteSpace(scalars[last - 1])) endByte -= encodedLength(scalars[--last]);
    // The decoded scalars are a second copy of the value, so they are overwritten before their
    // memory is released.
    wipeBytes(scalars.data(), scalars.size() * sizeof(char32_t));
    return text.substr(startByte, endByte - startByte);
}

namespace {

// Whether every scalar of a UTF-8 text passes the test.
template <class Test>
bool allScalars(std::string_view text, Test test) {
    // Text that is not UTF-8 fails; empty text passes, since all_of is true for no elements.
    auto decoded = Unicode::decodeUTF8(text);
    if (!decoded) return false;
    const bool all = std::all_of(decoded->begin(), decoded->end(), test);
    wipeBytes(decoded->data(), decoded->size() * sizeof(char32_t));
    return all;
}

}  // namespace

bool CredentialValueFormat::isTrimmedWhiteSpace(char32_t c) noexcept {
    // Tab, line feed, vertical tab, form feed and carriage return; the next line adds the
    // next-line control and the line and paragraph separators.
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    // General category Zs.
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool CredentialValueFormat::isStructuredDocument(std::string_view text) {
    if (isJSONContainer(text)) return true;
    if (text.find("-----BEGIN") != std::string_view::npos && text.find("-----END") != std::string_view::npos) return true;
    return isBase64Document(text);
}

std::optional<std::string> CredentialValueFormat::normalize(std::string_view value) const {
    const std::optional<std::string_view> text = trimmed(value);
    // The minimum is measured after trimming, so surrounding white space cannot help a short value
    // reach it.
    if (!text || Unicode::graphemeCount(*text) < minimumCharacters) return std::nullopt;
    if (kind_ == Case::opaqueSingleLine) {
        if (Unicode::graphemeCount(*text) > opaqueMaximumCharacters || !allScalars(*text, isOpaqueScalar)) return std::nullopt;
        return std::string(*text);
    }
    // This bound counts bytes, while the one for opaque values counts graphemes.
    if (text->size() > structuredMaximumBytes || !allScalars(*text, isStructuredScalar)) return std::nullopt;
    if (spansLines(*text) && !isStructuredDocument(*text)) return std::nullopt;
    return std::string(*text);
}

bool CredentialValueFormat::spansLinesWithoutStructure(std::string_view text) {
    // Text that is not UTF-8 falls back to the other trimming, so it is still judged.
    const std::string_view body = trimmed(text).value_or(ProjectKeyText::trimmed(text));
    return spansLines(body) && !isStructuredDocument(body);
}

std::string CredentialValueFormat::shapeDescription(std::string_view value) {
    const std::size_t characters = Unicode::isValidUTF8(value) ? Unicode::graphemeCount(value) : value.size();
    // Counting starts at one, and a carriage return right before a newline is left to that
    // newline. "a\r\nb\rc\n" gives 4: the start, the pair, the lone return and the last newline.
    std::size_t lines = 1;
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (value[index] == '\n')
            ++lines;
        else if (value[index] == '\r' && (index + 1 >= value.size() || value[index + 1] != '\n'))
            ++lines;
    }
    const std::string_view kind = isJSONContainer(value)                                 ? "a JSON document"
                                  : (value.find("-----BEGIN") != std::string_view::npos) ? "text with a PEM marker"
                                                                                         : "plain text";
    return std::to_string(characters) + " characters on " + std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") +
           std::string(kind);
}

}  // namespace vantle
