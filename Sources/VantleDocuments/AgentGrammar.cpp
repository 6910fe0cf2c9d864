#include "VantleDocuments/AgentGrammar.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle::AgentGrammar {

namespace {

char32_t firstScalar(std::string_view character) {
    auto scalars = Unicode::decodeUTF8(character);
    return scalars && !scalars->empty() ? scalars->front() : U'\0';
}

bool isLetterOrNumber(std::string_view character) {
    char32_t scalar = firstScalar(character);
    return Unicode::isAlphabetic(scalar) || Unicode::hasNumericType(scalar);
}

// A punctuation member matches only as a whole character: "-" followed by a combining mark is
// a different character.
bool isOneOf(std::string_view character, std::string_view members) {
    return character.size() == 1 && members.find(character.front()) != std::string_view::npos;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The characters of well-formed text; nothing for text that is not UTF-8.
std::optional<std::vector<std::string>> charactersOf(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    return Unicode::graphemeClusters(text);
}

// Plain ASCII, the usual case, needs no decoding: each byte is one character (a CR LF pair is
// one character, but neither is a letter, a number or a member, so the answer is the same), and
// the only ASCII letters and numbers are A-Z, a-z and 0-9.
std::optional<bool> asciiLetterNumberOrPunctuation(std::string_view text, std::int64_t maxLength, std::string_view punctuation,
                                                   bool firstMustBeLetterOrNumber) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    auto isAlphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (text.empty() || static_cast<std::int64_t>(text.size()) > maxLength) return false;
    if (firstMustBeLetterOrNumber && !isAlphanumeric(text.front())) return false;
    for (const char c : text)
        if (!isAlphanumeric(c) && punctuation.find(c) == std::string_view::npos) return false;
    return true;
}

bool isLetterNumberOrPunctuation(std::string_view text, std::int64_t maxLength, std::string_view punctuation,
                                 bool firstMustBeLetterOrNumber) {
    if (auto plain = asciiLetterNumberOrPunctuation(text, maxLength, punctuation, firstMustBeLetterOrNumber)) return *plain;
    auto characters = charactersOf(text);
    if (!characters || characters->empty()) return false;
    if (static_cast<std::int64_t>(characters->size()) > maxLength) return false;
    if (firstMustBeLetterOrNumber && !isLetterOrNumber(characters->front())) return false;
    for (const auto& character : *characters)
        if (!isLetterOrNumber(character) && !isOneOf(character, punctuation)) return false;
    return true;
}

}  // namespace

bool isIdentifier(std::string_view text, std::int64_t maxLength) noexcept {
    try {
        return isLetterNumberOrPunctuation(text, maxLength, "-_.", true);
    } catch (...) {
        return false;
    }
}

bool isFieldReference(std::string_view text) noexcept {
    try {
        return isLetterNumberOrPunctuation(text, 256, "-_./:", false);
    } catch (...) {
        return false;
    }
}

bool isDisplayText(std::string_view text, std::int64_t maxLength) noexcept {
    try {
        auto scalars = Unicode::decodeUTF8(text);
        if (!scalars) return false;
        // No whitespace or newline at either end: trimming must leave the text unchanged.
        if (!scalars->empty() && (Unicode::isWhitespaceOrNewline(scalars->front()) || Unicode::isWhitespaceOrNewline(scalars->back())))
            return false;
        if (scalars->empty()) return false;
        if (static_cast<std::int64_t>(Unicode::graphemeCount(text)) > maxLength) return false;
        for (char32_t scalar : *scalars)
            if (Unicode::isControl(scalar) || Unicode::isFormat(scalar)) return false;
        return true;
    } catch (...) {
        return false;
    }
}

bool isOriginToken(std::string_view text, std::int64_t maxLength) noexcept {
    if (!isDisplayText(text, maxLength)) return false;
    if (text.find('=') != std::string_view::npos) return false;
    if (text.find('\\') != std::string_view::npos) return false;
    if (text.find("..") != std::string_view::npos) return false;
    return text.front() != '/';
}

bool isKeyId(std::string_view text) noexcept { return isHex(text, 12); }

bool isHex(std::string_view text, std::int64_t count) noexcept {
    // Every hex digit is one byte and one character, and any other byte (a combining mark
    // included) is not a hex digit, so a byte test is the character test.
    if (count < 0 || static_cast<std::int64_t>(text.size()) != count) return false;
    for (char c : text)
        if (!isHexDigit(c)) return false;
    return true;
}

namespace {

bool isMessageSeparator(char32_t c) noexcept { return Unicode::isWhiteSpace(c) || Unicode::isControl(c) || Unicode::isFormat(c); }

}  // namespace

std::optional<std::string> cleanMessage(std::string_view text) {
    std::u32string scalars;
    if (auto decoded = Unicode::decodeUTF8(text)) {
        scalars = std::move(*decoded);
    } else {
        // A message that is not well-formed UTF-8 keeps its printable ASCII only.
        for (char c : text) scalars.push_back(c >= 0x20 && c < 0x7F ? static_cast<char32_t>(c) : U' ');
    }
    std::u32string joined;
    std::u32string piece;
    const auto flush = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined.push_back(U' ');
        joined += piece;
        piece.clear();
    };
    for (char32_t c : scalars) {
        if (isMessageSeparator(c)) {
            flush();
        } else {
            piece.push_back(c);
        }
    }
    flush();
    const std::string line = Unicode::encodeUTF8(joined);
    std::string cut;
    std::size_t count = 0;
    for (auto& cluster : Unicode::graphemeClusters(line)) {
        if (count++ == 500) break;
        cut += cluster;
    }
    // Trim whitespace left at the ends by the cut.
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    if (cut.empty()) return std::nullopt;
    return cut;
}

}  // namespace vantle::AgentGrammar
