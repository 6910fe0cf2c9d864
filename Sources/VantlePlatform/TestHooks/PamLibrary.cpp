/*
 * Looks up the six PAM functions by name in one && chain, so the first missing symbol ends the
 * lookup and makes the whole result false.
 */
#include "VantlePlatform/TestHooks/PamLibrary.h"

#include "VantlePlatform/Base/SystemLibrary.h"

namespace vantle::PamLibrary {

const Calls* calls() noexcept {
    return SystemLibrary::loadedOnce<Calls>("libpam.so.0", [](Calls& into, const auto& lookUp) {
        return lookUp(into.startConfdir, "pam_start_confdir") && lookUp(into.authenticate, "pam_authenticate") &&
               lookUp(into.accountManagement, "pam_acct_mgmt") && lookUp(into.end, "pam_end") && lookUp(into.getItem, "pam_get_item") &&
               lookUp(into.strerror, "pam_strerror");
    });
}

}  // namespace vantle::PamLibrary
