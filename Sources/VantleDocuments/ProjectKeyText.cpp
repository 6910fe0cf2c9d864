/*
 * Cuts, trims and compares text by Unicode rules and builds one refusal sentence. Cutting and
 * trimming first test for well-formed UTF-8 and otherwise work on bytes, so ill-formed input still
 * gives a result.
 */
#include "VantleDocuments/ProjectKeyText.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle::ProjectKeyText {

std::string prefix(std::string_view text, std::size_t maximum) {
    if (!Unicode::isValidUTF8(text)) return std::string(text.substr(0, maximum));
    std::string result;
    std::size_t count = 0;
    // An "e" followed by a combining accent is one cluster, so it counts once and is not split.
    for (const std::string& cluster : Unicode::graphemeClusters(text)) {
        if (count == maximum) break;
        result += cluster;
        ++count;
    }
    return result;
}

namespace {

// The byte length of the scalar that starts at `index`, or 0 when it is ill-formed.
std::size_t scalarLength(unsigned char lead) {
    // The high bits of the lead byte give the length: 0xE3 & 0xF0 is 0xE0, so three bytes.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string_view trimmed(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) {
        while (!text.empty() && isASCIISpace(text.front())) text.remove_prefix(1);
        while (!text.empty() && isASCIISpace(text.back())) text.remove_suffix(1);
        return text;
    }
    // Leading scalars.
    while (!text.empty()) {
        const std::size_t length = scalarLength(static_cast<unsigned char>(text.front()));
        // White space can take several bytes, so a whole scalar is decoded and removed at a time:
        // U+3000 is E3 80 80.
        auto scalars = Unicode::decodeUTF8(text.substr(0, length));
        if (!scalars || scalars->size() != 1 || !Unicode::isWhiteSpace((*scalars)[0])) break;
        text.remove_prefix(length);
    }
    // Trailing scalars: step back over continuation bytes to the last lead byte.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto scalars = Unicode::decodeUTF8(text.substr(start));
        if (!scalars || scalars->size() != 1 || !Unicode::isWhiteSpace((*scalars)[0])) break;
        text.remove_suffix(text.size() - start);
    }
    // The result is a view into the caller's text and must not outlive it.
    return text;
}

// Equal bytes settle it at once; otherwise a precomposed "é" still matches "e" with a combining
// acute accent.
bool sameText(std::string_view a, std::string_view b) { return a == b || Unicode::canonicallyEquivalent(a, b); }

std::string unauthorizedProject(std::string_view project, std::string_view lead) {
    const std::string name(project);
    return std::string(lead) + (lead.empty() ? "The " : "the ") + name +
           " project is not authorized for project keys; run `vantle keys authorize " + name + "` first";
}

}  // namespace vantle::ProjectKeyText
