#pragma once

#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

enum class RecoveryHelperLauncherErrorCase {
    helperMissing,
    launchFailed,
    codeIdentityRejected,
    channelFailed,
    cancelled,
    helperExitedWithoutCompletion,
    phraseOpensNothing
};

// Why a recovery helper run did not succeed, as far as the launcher itself can say.
class RecoveryHelperLauncherError : public CaseError<RecoveryHelperLauncherErrorCase, RecoveryProductError> {
public:
    explicit RecoveryHelperLauncherError(Case c);
    bool operator==(const RecoveryHelperLauncherError& other) const noexcept { return equals(other); }
};

}  // namespace vantle
