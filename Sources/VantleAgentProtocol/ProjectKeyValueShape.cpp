/*
 * Decides whether a text has the shape of a storable key, and describes a shape without showing
 * the text. normalizeStructured trims first and then applies its limits, asking
 * isStructuredDocument only about text that spans lines. The JSON check is shared with
 * shapeDescription, so both agree on what counts as a JSON document.
 */
#include "VantleAgentProtocol/ProjectKeyValueShape.h"

#include "VantleAgentProtocol/ProjectKeyText.h"
#include "VantlePlatform/SecretBytes.h"
#include "VantlePlatform/Unicode.h"

#include <nlohmann/json.hpp>

namespace vantle::ProjectKeyValueShape {

namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isBase64Document(std::string_view text) {
    // This copy holds the value, so it is wiped below. Reserving the full size avoids
    // reallocations that would leave partial copies behind, and the loop records failure in result
    // instead of returning, so the wipe is always reached.
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') compact.push_back(c);
    bool result = !compact.empty() && compact.size() % 4 == 0;
    std::size_t padding = 0;
    for (std::size_t index = 0; result && index < compact.size(); ++index) {
        const char c = compact[index];
        if (c == '=') {
            ++padding;
            // For "QUJD RA==" the compact text has 8 characters, so = may stand only at index 6 or
            // 7. Once one is seen, any other character after it fails the test below.
            result = index + 1 >= compact.size() - 1;  // only in the last two places
        } else {
            result = padding == 0 && isBase64Character(c);
        }
    }
    wipeBytes(compact);
    return result && padding <= 2;
}

bool isJSONContainer(std::string_view text) {
    const std::string_view body = ProjectKeyText::trimmed(text);
    // A bare string or number is valid JSON too, but it is no container and must not pass as a
    // document.
    if (body.empty() || (body.front() != '{' && body.front() != '[')) return false;
    bool container = false;
    // The SAX accept form builds no tree, so no copy of the value's strings is kept.
    container = nlohmann::json::accept(body);
    return container;
}

bool spansLines(std::string_view text) { return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos; }

}  // namespace

bool isStructuredDocument(std::string_view text) {
    if (isJSONContainer(text)) return true;
    if (text.find("-----BEGIN") != std::string_view::npos && text.find("-----END") != std::string_view::npos) return true;
    return isBase64Document(text);
}

std::optional<std::string> normalizeStructured(std::string_view value) {
    if (!Unicode::isValidUTF8(value)) return std::nullopt;
    const std::string_view trimmedValue = ProjectKeyText::trimmed(value);
    if (trimmedValue.size() > maximumBytes) return std::nullopt;
    for (char c : trimmedValue) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // non-ASCII text would be refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return std::nullopt;
    }
    // The minimum counts graphemes while the maximum above counts bytes. The count comes after the
    // UTF-8 check.
    if (Unicode::graphemeCount(trimmedValue) < minimumCharacters) return std::nullopt;
    if (spansLines(trimmedValue) && !isStructuredDocument(trimmedValue)) return std::nullopt;
    return std::string(trimmedValue);
}

std::string shapeDescription(std::string_view value) {
    // Invalid UTF-8 has no graphemes to count, so its bytes are counted instead.
    const std::size_t characters = Unicode::isValidUTF8(value) ? Unicode::graphemeCount(value) : value.size();
    std::size_t lines = 1;
    for (std::size_t index = 0; index < value.size(); ++index) {
        // CR LF counts once, at its LF, and a lone CR counts by itself: "a\r\nb" and "a\rb" both
        // have 2 lines.
        if (value[index] == '\n') ++lines;
        else if (value[index] == '\r' && (index + 1 >= value.size() || value[index + 1] != '\n')) ++lines;
    }
    const std::string_view kind = isJSONContainer(value) ? "a JSON document"
                                  : (value.find("-----BEGIN") != std::string_view::npos) ? "text with a PEM marker"
                                                                                          : "plain text";
    return std::to_string(characters) + " characters on " + std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") +
           std::string(kind);
}

}  // namespace vantle::ProjectKeyValueShape
