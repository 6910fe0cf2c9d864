/*
 * Gives each refusal of the personal recovery engine its fixed sentence and passes case and
 * sentence to the CaseError base together, so a thrown error carries the text that belongs to its
 * case.
 */
#include "VantleRecoveryCore/PersonalRecoveryError.h"

namespace vantle {

const char* PersonalRecoveryError::sentence(Case c) noexcept {
    switch (c) {
    case Case::invalidEntropy: return "The recovery entropy source returned invalid bytes";
    case Case::phraseAlreadyDisplayed: return "The recovery phrase was already displayed";
    case Case::replicationRequired: return "Both independent recovery replicas must authenticate before phrase display";
    case Case::writeDownMismatch: return "The written recovery phrase did not match";
    case Case::writeDownAlreadyConfirmed: return "Recovery write-down was already confirmed";
    case Case::emptyRestore: return "The authenticated recovery snapshot contains no restorable values";
    case Case::invalidAssuranceTimestamp: return "The recovery assurance timestamp is invalid";
    case Case::invalidPreparedEnrollment: return "The prepared personal-recovery transaction is invalid";
    }
    // The switch has no default, so this line is reached only by a value outside the enumerators,
    // such as one made by a cast; it then reads as an invalid transaction.
    return "The prepared personal-recovery transaction is invalid";
}

PersonalRecoveryError::PersonalRecoveryError(Case c) : CaseError(c, sentence(c)) {}

}  // namespace vantle
