/*
 * Turns a decline reason into its status text and a yes-or-no concern flag, from the value alone.
 */
#include "VantleRelayProtocol/UpdateDeclineReason.h"

namespace vantle {

std::string_view operatorSummary(UpdateDeclineReason reason) noexcept {
    switch (reason) {
    case UpdateDeclineReason::notATenantBuild: return "declined the update — not a tenant build (expected on the operator computer)";
    case UpdateDeclineReason::assistActive: return "deferring the update — assist is in use; it will take it when idle";
    case UpdateDeclineReason::assistStateUnreadable:
        return "DECLINED the update — assist state unreadable (locked-computer file protection?)";
    case UpdateDeclineReason::alreadyInstalling: return "an install is already in progress";
    case UpdateDeclineReason::previousAttemptFailed: return "DECLINED the update — this version already failed to install here";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the summary is then
    // empty.
    return {};
}

// A reason added to the enum counts as not concerning until it is named here, and the compiler
// won't point that out.
bool isConcerning(UpdateDeclineReason reason) noexcept {
    return reason == UpdateDeclineReason::assistStateUnreadable || reason == UpdateDeclineReason::previousAttemptFailed;
}

}  // namespace vantle
