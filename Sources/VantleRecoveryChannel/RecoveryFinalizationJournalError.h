#pragma once

// The error of the finalization journal that makes a restore's writes to the protected item
// store all-or-nothing.

#include "VantlePlatform/Base/Error.h"

namespace vantle {

class RecoveryFinalizationJournalError : public Error {
public:
    enum class Case { unavailable, alreadyPrepared, invalidJournal, wrongTransaction, wrongPhase, inconsistentKeychain, rollbackFailed };

    explicit RecoveryFinalizationJournalError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

}  // namespace vantle
