/*
 * Ties each error case of the recovery channel to its fixed sentence and passes both to CaseError
 * when an error is constructed, so a throw site names just the case.
 */
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"

namespace vantle {

namespace {

const char* recoveryChannelSentence(RecoveryProcessChannelError::Case c) {
    using Case = RecoveryProcessChannelError::Case;
    switch (c) {
    case Case::invalidDocument: return "The recovery process message is invalid";
    case Case::wrongBinding: return "The recovery process message belongs to another transaction";
    case Case::wrongDirection: return "The recovery process message traveled in the wrong direction";
    case Case::wrongSequence: return "The recovery process message is replayed or out of order";
    case Case::oversized: return "The recovery process message is oversized";
    case Case::authenticationFailed: return "The recovery process message failed authentication";
    case Case::truncatedFrame: return "The recovery process frame is truncated";
    }
    // Reached only by a value outside the enumerators, since each case above returns; such a value
    // reads like invalidDocument.
    return "The recovery process message is invalid";
}

}  // namespace

RecoveryProcessChannelError::RecoveryProcessChannelError(Case c) : CaseError(c, recoveryChannelSentence(c)) {}

}  // namespace vantle
