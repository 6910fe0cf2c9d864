/*
 * Gives each refusal of the isolation lease one fixed sentence and passes it with its case to
 * CaseError, so the message contains no pid or transaction id.
 */
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"

namespace vantle {

namespace {

const char* leaseSentence(RecoveryIsolationLeaseError::Case c) {
    using Case = RecoveryIsolationLeaseError::Case;
    switch (c) {
    case Case::unavailable: return "The recovery isolation boundary is unavailable";
    case Case::alreadyActive: return "A recovery isolation lease is already active";
    case Case::invalidLease: return "The recovery isolation lease is invalid";
    case Case::wrongPhase: return "The recovery isolation lease is in the wrong phase";
    case Case::helperStillRunning: return "The recovery helper is still running";
    }
    // Reached only by a value outside the enumeration, which then reads like invalidLease.
    return "The recovery isolation lease is invalid";
}

}  // namespace

RecoveryIsolationLeaseError::RecoveryIsolationLeaseError(Case c) : CaseError(c, leaseSentence(c)) {}

}  // namespace vantle
