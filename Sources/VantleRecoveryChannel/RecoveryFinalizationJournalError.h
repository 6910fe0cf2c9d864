#pragma once

// The error of the finalization journal that makes a restore's writes to the protected item
// store all-or-nothing.

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class RecoveryFinalizationJournalErrorCase {
    unavailable,
    alreadyPrepared,
    invalidJournal,
    wrongTransaction,
    wrongPhase,
    inconsistentKeychain,
    rollbackFailed
};

class RecoveryFinalizationJournalError : public CaseError<RecoveryFinalizationJournalErrorCase> {
public:
    explicit RecoveryFinalizationJournalError(Case c);
};

}  // namespace vantle
