/*
 * Builds the error's sentence from its case, and keeps the detail only for the two cases whose
 * sentence quotes it. A detail given with another case therefore appears neither in the text nor
 * in detail().
 */
#include "VantlePlatform/PrivateCodeSigningPolicyError.h"

namespace vantle {

namespace {

std::string sentenceFor(PrivateCodeSigningPolicyError::Case c, const std::string& detail) {
    using Case = PrivateCodeSigningPolicyError::Case;
    switch (c) {
    case Case::expiredLeaf: return "The private code-signing leaf is expired: " + detail + ".";
    case Case::invalidCode: return "The update failed private code verification: " + detail + ".";
    case Case::unavailable: return "The private code-signing policy is unavailable.";
    case Case::invalidPolicy: return "The private code-signing policy is invalid.";
    case Case::unprovisioned: return "Private code signing has not been provisioned.";
    case Case::invalidRequirement: return "A private code-signing requirement could not be compiled.";
    }
    // Reached only by a value outside the enumeration, since each named case returns above.
    return "The private code-signing policy is invalid.";
}

// Must name the same cases as the sentences that use the detail above.
bool carriesDetail(PrivateCodeSigningPolicyError::Case c) {
    return c == PrivateCodeSigningPolicyError::Case::expiredLeaf || c == PrivateCodeSigningPolicyError::Case::invalidCode;
}

}  // namespace

PrivateCodeSigningPolicyError::PrivateCodeSigningPolicyError(Case c, std::string detail)
    : CaseDetailError(c, sentenceFor(c, detail), carriesDetail(c) ? detail : std::string()) {}

}  // namespace vantle
