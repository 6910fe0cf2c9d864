/*
 * Derives a likely key prefix from a project's name and mints random values in the text form a
 * generation asks for. The two functions are independent and share no state.
 */
#include "Vantle/Requests/SecretFormText.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

namespace vantle::SecretFormText {

std::optional<std::string> automaticPrefix(const std::string& project, const std::vector<SecretCatalogField>& fields) {
    if (fields.empty()) return std::nullopt;
    std::u32string normalised;
    if (auto scalars = Unicode::decodeUTF8(Unicode::uppercased(project))) {
        for (char32_t scalar : *scalars) {
            // Letters and decimal digits stay; anything else, other numerals ("²", "½", "Ⅻ")
            // included, separates pieces.
            normalised.push_back(Unicode::isAlphabetic(scalar) || Unicode::isDecimalDigit(scalar) ? scalar : U'_');
        }
    }
    std::vector<std::string> pieces;
    std::u32string piece;
    // The added "_" flushes the last piece. Empty pieces are skipped, so "my--app" gives "MY" and
    // "APP"; a name that fails to decode gives none.
    for (char32_t scalar : normalised + U"_") {
        if (scalar != U'_') {
            piece.push_back(scalar);
        } else if (!piece.empty()) {
            pieces.push_back(Unicode::encodeUTF8(piece));
            piece.clear();
        }
    }
    if (pieces.empty()) return std::nullopt;

    std::optional<std::string> kept;
    std::size_t keptScore = 0;
    // Candidates run from longest to shortest. For "acme-web" with keys ACME_WEB_TOKEN and
    // ACME_DB, "ACME_WEB_" scores 1 and "ACME_" scores 2 and wins; with ACME_WEB_TOKEN alone both
    // score 1 and "ACME_WEB_" stays.
    for (std::size_t n = pieces.size(); n >= 1; --n) {
        std::string candidate;
        for (std::size_t i = 0; i < n; ++i) candidate += pieces[i] + "_";
        std::size_t score = 0;
        for (const SecretCatalogField& field : fields) score += field.key.starts_with(candidate) ? 1 : 0;
        if (!kept || score > keptScore) {  // a tie keeps the longer, earlier candidate
            kept = candidate;
            keptScore = score;
        }
    }
    if (keptScore == 0) return std::nullopt;
    return kept;
}

SecretBytes generatedValue(SecretGeneration generation) {
    // Counts random bytes, not characters: 48 bytes become 64 base64url characters, and 32 become
    // 43, or 64 in hex.
    const std::size_t count = generation == SecretGeneration::base64url48 ? 48 : 32;
    SecretBytes random(count);
    SecureRandom::fill(random.data(), random.size());
    if (generation == SecretGeneration::hex32) return Hex::encodeSecret(random.exposedView());
    return Base64::encodeSecret(random.exposedView(), Base64::urlUnpadded);
}

}  // namespace vantle::SecretFormText
