/*
 * Checks recovery identifiers in two ways: valid counts user-perceived characters of Unicode text,
 * while validAsciiTransactionId looks at plain bytes.
 */
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"

#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vantle::RecoveryIdentifiers {

namespace {

// The numeric test looks at the first scalar only, but the letter test compares the whole
// character, so "f" with a combining mark sorts after "f" and is refused.
bool isIdentifierCharacter(const std::string& character) {
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(character);
    if (!scalars || scalars->empty()) return false;
    if (Unicode::hasNumericType(scalars->front())) return true;
    return Unicode::compareNFCScalars(character, "a") >= 0 && Unicode::compareNFCScalars(character, "f") <= 0;
}

}  // namespace

bool valid(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix) || !Unicode::decodeUTF8(text)) return false;
    const std::vector<std::string> characters = Unicode::graphemeClusters(text);
    // Must come before the prefix comparison and the loop, which index the first four characters
    // without a further check.
    if (characters.size() != 36) return false;
    // A combining mark after the prefix would join its last character.
    if (characters[0] + characters[1] + characters[2] + characters[3] != prefix) return false;
    return std::all_of(characters.begin() + 4, characters.end(), isIdentifierCharacter);
}

bool validAsciiTransactionId(std::string_view text) noexcept {
    if (text.size() != 36 || !text.starts_with(transactionPrefix)) return false;
    return std::all_of(text.begin() + 4, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace vantle::RecoveryIdentifiers
