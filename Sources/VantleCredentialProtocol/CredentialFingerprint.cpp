/*
 * Checks the two parts of a fingerprint text around its first colon and keeps the text unchanged
 * when both fit.
 */
#include "VantleCredentialProtocol/CredentialFingerprint.h"

#include "VantleCredentialProtocol/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"

namespace vantle {

CredentialFingerprint::CredentialFingerprint(std::string_view validating) {
    const auto colon = validating.find(':');
    // The test for a missing colon comes first: npos + 1 wraps to 0, which would check the whole
    // text as digits.
    const bool valid = colon != std::string_view::npos && validating.substr(0, colon) == algorithm &&
                       AgentGrammar::isHex(validating.substr(colon + 1), hexLength);
    if (!valid) {
        throw CredentialError::invalid("A credential fingerprint is hmac-sha256:<12 hexadecimal characters>");
    }
    rawValue_ = std::string(validating);
}

}  // namespace vantle
