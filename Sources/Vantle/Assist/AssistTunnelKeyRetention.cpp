#include "Vantle/Assist/AssistTunnelKeyRetention.h"

namespace vantle::AssistTunnelKeyRetention {

Plan plan(const std::vector<OutboundAssistGrant>& grants, const std::set<std::string>& connectorGrantIds, BridgeDate now) {
    Plan result;
    for (const OutboundAssistGrant& grant : grants) {
        if (!(now < grant.expiresAt)) {
            if (grant.tunnelPublicKey) result.refusedExpired.push_back(grant.requestId);
        } else if (connectorGrantIds.contains(grant.requestId)) {
            result.alreadyInstalled.push_back(grant.requestId);
        } else if (grant.tunnelPublicKey) {
            result.installable.push_back(Installable{grant.requestId, *grant.tunnelPublicKey});
        } else {
            result.unrecoverable.push_back(grant.requestId);
        }
    }
    return result;
}

}  // namespace vantle::AssistTunnelKeyRetention
