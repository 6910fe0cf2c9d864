/*
 * Turns command text into either a project-key entry or a credential coordinate, and back into
 * text. The custody form is recognised and checked here; other text goes to the coordinate parser,
 * whose refusals pass through unchanged.
 */
#include "VantleCredentialProofs/Coordinates/CredentialFingerprintReference.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"

#include <vector>

namespace vantle {

namespace {

// Applies to each of the two parts, so the longest custody reference has 8 + 128 + 1 + 128 = 265
// characters.
constexpr std::int64_t maximumProjectKeyPartCharacters = 128;

// Empty parts are kept: "custody::KEY" gives three parts, the middle one empty. The parts are
// views into the text and must not outlive it.
std::vector<std::string_view> custodyReferenceParts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

}  // namespace

CredentialFingerprintReference CredentialFingerprintReference::parse(std::string_view text) {
    // Text that is not UTF-8 is measured in bytes, so the length rule still applies to it.
    const std::size_t characters = Unicode::isValidUTF8(text) ? Unicode::graphemeCount(text) : text.size();
    if (characters > maximumCharacters) CredentialError::refuse("A credential reference may be at most 512 characters");
    // The bare word is caught too, so that it gets the custody sentence and not a coordinate
    // refusal. A word that merely starts alike, such as "custodyx:a", goes on to the coordinate
    // parser.
    if (text == "custody" || text.starts_with("custody:")) {
        const std::vector<std::string_view> parts = custodyReferenceParts(text);
        // The count is tested before parts[1] and parts[2] are touched. "custody:web:API_KEY"
        // gives three parts; one more colon gives four and is refused.
        if (parts.size() != 3 || !AgentGrammar::isIdentifier(parts[1], maximumProjectKeyPartCharacters) ||
            !AgentGrammar::isIdentifier(parts[2], maximumProjectKeyPartCharacters)) {
            CredentialError::refuse("A 'custody:' reference is custody:<project>:<FIELD> \u2014 " +
                                    std::string(PlatformWords::thisComputers) +
                                    " project-key store, the same plane `credential retire` accepts.");
        }
        return CredentialFingerprintReference(ProjectKey{std::string(parts[1]), std::string(parts[2])});
    }
    return CredentialFingerprintReference(CredentialCoordinate::parse(text));
}

std::string CredentialFingerprintReference::rendered() const {
    // The ProjectKey constructor checks nothing, so the text parses back only when both parts are
    // identifiers that parse accepts.
    if (const ProjectKey* key = projectKey()) return "custody:" + key->project + ":" + key->field;
    return std::get<CredentialCoordinate>(target_).rendered();
}

}  // namespace vantle
