/*
 * Gives each case of the launcher's error its fixed sentence and hands both to the shared error
 * base. The sentence depends on the case alone, so no path, pid or underlying error text enters
 * it.
 */
#include "Vantle/Recovery/Launch/RecoveryHelperLauncherError.h"

namespace vantle {
namespace {

const char* launcherSentence(RecoveryHelperLauncherError::Case c) {
    using Case = RecoveryHelperLauncherError::Case;
    switch (c) {
    case Case::helperMissing: return "The signed recovery helper is missing";
    case Case::launchFailed: return "The signed recovery helper did not launch";
    case Case::codeIdentityRejected: return "The running recovery helper failed private code verification";
    case Case::channelFailed: return "The authenticated recovery process channel failed";
    case Case::cancelled: return "Recovery was cancelled";
    case Case::helperExitedWithoutCompletion: return "The recovery helper exited without an authenticated completion";
    case Case::phraseOpensNothing: return "Those words do not open this archive, so nothing was stored";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer, which
    // then reads as a channel failure.
    return "The authenticated recovery process channel failed";
}

}  // namespace

RecoveryHelperLauncherError::RecoveryHelperLauncherError(Case c) : CaseError(c, launcherSentence(c)) {}

}  // namespace vantle
