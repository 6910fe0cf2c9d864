#pragma once

#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

// Why a recovery helper run did not succeed, as far as the launcher itself can say.
class RecoveryHelperLauncherError : public RecoveryProductError {
public:
    enum class Case {
        helperMissing,
        launchFailed,
        codeIdentityRejected,
        channelFailed,
        cancelled,
        helperExitedWithoutCompletion,
        phraseOpensNothing
    };
    explicit RecoveryHelperLauncherError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const RecoveryHelperLauncherError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
