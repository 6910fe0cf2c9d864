#pragma once

// The error of the recovery isolation lease. While a recovery runs under its lease, nothing else
// of the app may talk to peers or change the stores the recovery is rebuilding.

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class RecoveryIsolationLeaseErrorCase { unavailable, alreadyActive, invalidLease, wrongPhase, helperStillRunning };

class RecoveryIsolationLeaseError : public CaseError<RecoveryIsolationLeaseErrorCase> {
public:
    explicit RecoveryIsolationLeaseError(Case c);
    // "A recovery isolation lease is already active".
    static RecoveryIsolationLeaseError alreadyActive() { return RecoveryIsolationLeaseError(Case::alreadyActive); }
};

}  // namespace vantle
