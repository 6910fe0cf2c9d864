#pragma once

// The outcome of one device-owner check on PAM that ended without an error (PamAuthentication).
// It stands alone so that the test seams, which script that outcome, need not know the check.

namespace vantle {

enum class PamAuthenticationResult {
    authenticated,  // PAM authenticated the real user and accepted the account
    unavailable,    // no conversation could be held: no password callback, no user entry, PAM did not start
    incomplete,     // PAM reported neither success nor a failure (PAM_INCOMPLETE), or ended on another user
};

}  // namespace vantle
