/*
 * Refuses free text that seems to contain a credential value, and builds the text type that
 * applies this check. The text is first reduced to one code per user-perceived character. It is
 * then searched for known key prefixes with a long tail, and after that for long runs mixing upper
 * case, lower case and digits. The first finding becomes the reason, which the ValueFreeText
 * constructor sets into its own refusal sentence.
 */
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"

#include <cstddef>
#include <vector>

namespace vantle {

namespace {

// Run and prefix characters are all ASCII, so the text is read as one code per user-perceived
// character: the ASCII character when the character is a lone ASCII scalar, else 0, which neither
// belongs to a run nor matches a prefix. A carriage return and line feed pair (one character) may
// stay two codes: neither belongs to a run, so no run or match changes.
std::vector<char> valueShapeCodes(std::string_view text) {
    if (Unicode::isASCII(text)) return std::vector<char>(text.begin(), text.end());
    const std::string wellFormed = Unicode::isValidUTF8(text) ? std::string(text) : Unicode::repairedUTF8(text);
    std::vector<char> codes;
    for (const std::string& cluster : Unicode::graphemeClusters(wellFormed)) {
        // A letter with a combining accent is one cluster of several bytes, so it becomes 0 and
        // ends a run, although its first byte is an ASCII letter.
        const bool loneASCII = cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80;
        codes.push_back(loneASCII ? cluster[0] : '\0');
    }
    return codes;
}

bool isValueRunCode(char code) { return code != '\0' && ValueShapedText::isRunCharacter(static_cast<unsigned char>(code)); }

// All three classes are needed: a 40-digit lower-case hex hash has no upper-case letter and
// passes, as does any run of 27 or fewer. The caller guarantees that start + length stays within
// the codes.
bool isOpaqueRun(const std::vector<char>& codes, std::size_t start, std::size_t length) {
    if (length < 28) return false;
    bool lower = false, upper = false, digit = false;
    for (std::size_t index = start; index < start + length; ++index) {
        const char c = codes[index];
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
        digit = digit || (c >= '0' && c <= '9');
    }
    return lower && upper && digit;
}

}  // namespace

bool ValueShapedText::isRunCharacter(char32_t scalar) noexcept {
    if ((scalar >= 'A' && scalar <= 'Z') || (scalar >= 'a' && scalar <= 'z') || (scalar >= '0' && scalar <= '9')) return true;
    // "/", ":" and "." are left out, so paths and coordinates fall apart into shorter runs.
    return scalar == '+' || scalar == '_' || scalar == '=' || scalar == '-';
}

std::optional<std::string> ValueShapedText::refusal(std::string_view text) {
    const std::vector<char> codes = valueShapeCodes(text);
    // A view over the codes, not over the text, so that positions found in it index codes
    // directly. The explicit size keeps the 0 codes from ending it early.
    const std::string_view characters(codes.data(), codes.size());
    for (const std::string_view prefix : secretPrefixes) {
        // Only the first occurrence is measured, wherever it stands, inside a word too.
        const std::size_t found = characters.find(prefix);
        if (found == std::string_view::npos) continue;
        std::size_t count = 0;
        for (std::size_t index = found + prefix.size(); index < codes.size() && isValueRunCode(codes[index]); ++index) ++count;
        // 16 run characters after the prefix are refused. With 15 or fewer the search goes on to
        // the next prefix, and the run can still be caught by the second pass.
        if (count > 15) {
            return "the text contains a '" + std::string(prefix) + "\u2026' provider key prefix followed by " + std::to_string(count) +
                   " more characters";
        }
    }
    // The second pass comes after the prefixes, so a text that breaks both rules gets the sentence
    // naming the prefix.
    std::size_t index = 0;
    while (index < codes.size()) {
        if (!isValueRunCode(codes[index])) {
            ++index;
            continue;
        }
        const std::size_t start = index;
        while (index < codes.size() && isValueRunCode(codes[index])) ++index;
        // The run is measured whole, from its first to its last character, and index already
        // stands past it, so no code is read as the start of a second run.
        if (isOpaqueRun(codes, start, index - start)) {
            // Only the length is quoted, so the refusal does not repeat the run itself.
            return "the text contains a " + std::to_string(index - start) +
                   "-character mixed-case alphanumeric run, which is shaped like a credential value";
        }
    }
    return std::nullopt;
}

ValueFreeText::ValueFreeText(std::string text, std::string_view field, std::int64_t maxLength) {
    if (!AgentGrammar::isDisplayText(text, maxLength)) {
        CredentialError::refuse("The " + std::string(field) + " must be trimmed, non-empty display text of at most " +
                                std::to_string(maxLength) + " characters");
    }
    // The reason starts in lower case and has no full stop because it is set into the middle of
    // this sentence.
    if (const std::optional<std::string> reason = ValueShapedText::refusal(text)) {
        CredentialError::refuse("The " + std::string(field) + " was refused because " + *reason +
                                ". The register records facts and fingerprints, never values \u2014 describe the credential by its "
                                "coordinate.");
    }
    // Moved last, since both checks above read the text.
    text_ = std::move(text);
}

// The Codec readers pass the Unchecked tag instead of a field name and a length limit, so the
// display-text and value checks above are not run on text read from a document. Code that needs
// those checks must use the constructor that takes a field and a limit.
ValueFreeText ValueFreeText::Codec::read(const nlohmann::json& object, std::string_view key) {
    return ValueFreeText(Unchecked{}, BridgeJSON::requiredString(object, key));
}

std::optional<ValueFreeText> ValueFreeText::Codec::readOptional(const nlohmann::json& object, std::string_view key) {
    if (std::optional<std::string> text = BridgeJSON::optionalString(object, key)) return ValueFreeText(Unchecked{}, std::move(*text));
    return std::nullopt;
}

ValueFreeText ValueFreeText::Codec::fromText(std::string text, std::string_view) { return ValueFreeText(Unchecked{}, std::move(text)); }

ValueFreeText ValueFreeText::Codec::readElement(const nlohmann::json& value) {
    return ValueFreeText(Unchecked{}, BridgeJSON::stringValue(value));
}

}  // namespace vantle
