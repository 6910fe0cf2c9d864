#include "Vantle/Assist/AssistGrantCut.h"

#include "Vantle/Assist/AssistTunnelProcessTable.h"

#include <algorithm>
#include <vector>

namespace vantle::AssistGrantCut {

bool apply(const std::string& grantId, const std::string& cutGroupId, const AssistGrantStore& store,
           const AssistProvisioner& provisioner) noexcept {
    std::vector<StoredAssistGrant> grants;
    try {
        grants = store.load();
    } catch (...) {
        return false;
    }
    const auto grant = std::find_if(grants.begin(), grants.end(), [&](const StoredAssistGrant& g) { return g.requestId == grantId; });
    if (grant == grants.end()) return false;
    if (grant->groupId && *grant->groupId != cutGroupId) return false;

    AssistTunnelProcessTable::shared().stop(grantId);
    try {
        provisioner.removeAuthorizedKey(grantId);
    } catch (...) {
    }
    try {
        store.remove(grantId);
    } catch (...) {
    }
    return true;
}

}  // namespace vantle::AssistGrantCut
