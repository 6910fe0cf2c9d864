#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class PamErrorCase {
    userCancel,  // the person cancelled the password prompt; code() is PAM_CONV_ERR
    failed,      // PAM refused (wrong password, too many tries, unknown user, expired account, ...)
};

// A refusal of the device-owner check by PAM, the platform's own error for it: PAM's return code
// with PAM's own text for it (a refused password in the person's words), or the person's cancel
// of the password prompt.
// Callers word it for their context and may look at the case and the code.
class PamError : public CaseDetailError<PamErrorCase, int> {
public:
    // What a refused password (PAM_AUTH_ERR) says.
    static constexpr const char* wrongPasswordSentence = "Your password was not accepted. Check it and try again.";

    // PAM's failure `code` (PAM_AUTH_ERR, PAM_MAXTRIES, PAM_ACCT_EXPIRED, ...); what() is PAM's text,
    // except for a refused password (PAM_AUTH_ERR), which says wrongPasswordSentence.
    static PamError failed(int code);
    // what() is "Authentication was cancelled".
    static PamError userCancel();
    // The authentication was refused, as PAM refuses a wrong password: failed(PAM_AUTH_ERR).
    static PamError refused();
    // The desktop's authentication did not authorize and no agent's answer says why (a rule that
    // says no, an agent that failed or ended): case failed, code PAM_AUTH_ERR, notConfirmedSentence.
    static PamError notConfirmed();
    static constexpr const char* notConfirmedSentence = "Your desktop's authentication did not confirm that it is you";

    int code() const noexcept { return detail(); }

private:
    PamError(Case c, int code, const char* text);
};

}  // namespace vantle
