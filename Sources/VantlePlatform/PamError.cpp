#include "VantlePlatform/PamError.h"

#include <security/pam_appl.h>

namespace vantle {

PamError::PamError(Case c, int code, const char* text) : Error(text), kind_(c), code_(code) {}

// Linux-PAM's texts do not depend on a transaction, so no handle is needed.
PamError PamError::failed(int code) { return PamError(Case::failed, code, ::pam_strerror(nullptr, code)); }

PamError PamError::userCancel() { return PamError(Case::userCancel, PAM_CONV_ERR, "Authentication was cancelled"); }

}  // namespace vantle
