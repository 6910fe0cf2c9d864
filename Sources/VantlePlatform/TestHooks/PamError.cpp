#include "VantlePlatform/TestHooks/PamError.h"

#include "VantlePlatform/TestHooks/PamLibrary.h"

#include <security/pam_appl.h>

namespace vantle {

PamError::PamError(Case c, int code, const char* text) : CaseDetailError(c, text, code) {}

// Linux-PAM's texts do not depend on a transaction, so no handle is needed. Its text for a refused
// password, "Authentication failure", tells the person neither what went wrong nor what to do.
PamError PamError::failed(int code) {
    if (code == PAM_AUTH_ERR) return PamError(Case::failed, code, wrongPasswordSentence);
    // Without the library no transaction ran, so only a scripted answer of the test build gets here.
    const PamLibrary::Calls* pam = PamLibrary::calls();
    const char* text = pam != nullptr ? pam->strerror(nullptr, code) : nullptr;
    return PamError(Case::failed, code, text != nullptr ? text : "The device-owner check failed");
}

PamError PamError::refused() { return failed(PAM_AUTH_ERR); }

PamError PamError::notConfirmed() { return PamError(Case::failed, PAM_AUTH_ERR, notConfirmedSentence); }

PamError PamError::userCancel() { return PamError(Case::userCancel, PAM_CONV_ERR, "Authentication was cancelled"); }

}  // namespace vantle
