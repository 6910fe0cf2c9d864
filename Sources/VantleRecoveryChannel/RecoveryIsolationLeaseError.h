#pragma once

// The error of the recovery isolation lease. While a recovery runs under its lease, nothing else
// of the app may talk to peers or change the stores the recovery is rebuilding.

#include "VantlePlatform/Base/Error.h"

namespace vantle {

class RecoveryIsolationLeaseError : public Error {
public:
    enum class Case { unavailable, alreadyActive, invalidLease, wrongPhase, helperStillRunning };

    explicit RecoveryIsolationLeaseError(Case c);
    // "A recovery isolation lease is already active".
    static RecoveryIsolationLeaseError alreadyActive() { return RecoveryIsolationLeaseError(Case::alreadyActive); }

    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

}  // namespace vantle
