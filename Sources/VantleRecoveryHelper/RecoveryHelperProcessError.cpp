/*
 * Gives each refusal of the helper's side of the channel one fixed sentence, chosen by its case
 * when the error is built.
 */
#include "VantleRecoveryHelper/RecoveryHelperProcessError.h"

namespace vantle {

namespace {

const char* recoveryHelperProcessSentence(RecoveryHelperProcessError::Case c) {
    switch (c) {
    case RecoveryHelperProcessError::Case::wrongMessage: return "The recovery process channel returned an unexpected message";
    case RecoveryHelperProcessError::Case::mainRefusedWrite: return "Vantle refused the protected write transaction";
    case RecoveryHelperProcessError::Case::phraseMismatch: return "The entered Recovery Phrase does not match the displayed words";
    }
    // Only a value outside the three cases gets here, and it reads as wrongMessage.
    return "The recovery process channel returned an unexpected message";
}

}  // namespace

RecoveryHelperProcessError::RecoveryHelperProcessError(Case c) : CaseError(c, recoveryHelperProcessSentence(c)) {}

}  // namespace vantle
