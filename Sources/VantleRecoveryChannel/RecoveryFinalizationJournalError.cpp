/*
 * Gives each failure of the finalization journal one fixed sentence and passes case and sentence
 * together to CaseError, so the text depends on the case alone.
 */
#include "VantleRecoveryChannel/RecoveryFinalizationJournalError.h"

namespace vantle {

namespace {

const char* journalSentence(RecoveryFinalizationJournalError::Case c) {
    using Case = RecoveryFinalizationJournalError::Case;
    switch (c) {
    case Case::unavailable: return "The recovery finalization journal is unavailable";
    case Case::alreadyPrepared: return "A recovery key store transaction is already prepared";
    case Case::invalidJournal: return "The recovery finalization journal is invalid";
    case Case::wrongTransaction: return "The recovery finalization journal belongs to another transaction";
    case Case::wrongPhase: return "The recovery finalization journal is in the wrong phase";
    case Case::inconsistentKeychain: return "Committed recovery state does not match its authenticated plan";
    case Case::rollbackFailed: return "Incomplete restored state could not be removed";
    }
    // The switch names each enumerator and has no default, so this is reached only by a value cast
    // from outside the enumeration, which then reads like invalidJournal.
    return "The recovery finalization journal is invalid";
}

}  // namespace

RecoveryFinalizationJournalError::RecoveryFinalizationJournalError(Case c) : CaseError(c, journalSentence(c)) {}

}  // namespace vantle
