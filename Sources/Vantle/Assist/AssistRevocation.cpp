#include "Vantle/Assist/AssistRevocation.h"

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistTunnelProcessTable.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>
#include <system_error>

namespace vantle {

namespace AssistRevocation {

namespace {

bool daemonServiceGone() {
    try {
        std::error_code error;
        const bool unitThere = std::filesystem::exists(AssistLaunchAgent::unitPath(), error) || error;
        return !unitThere && !AssistLaunchAgent::recordedExecutablePath();
    } catch (...) {
        return false;
    }
}

}  // namespace

void revokeGrant(const std::string& grantId, const std::optional<std::filesystem::path>& directory) {
    AssistTunnelProcessTable::shared().stop(grantId);
    try {
        (directory ? AssistProvisioner(*directory) : AssistProvisioner()).removeAuthorizedKey(grantId);
    } catch (...) {
    }
    try {
        (directory ? AssistGrantStore(*directory) : AssistGrantStore()).remove(grantId);
    } catch (...) {
    }
}

Receipt revokeAll(BridgeDate now, const std::optional<std::filesystem::path>& directory) {
    Receipt receipt;
    receipt.generatedAt = now;
    std::vector<StoredAssistGrant> grants;
    std::optional<AssistGrantStore> store;
    std::optional<AssistProvisioner> provisioner;
    try {
        store = directory ? AssistGrantStore(*directory) : AssistGrantStore();
        provisioner = directory ? AssistProvisioner(*directory) : AssistProvisioner();
        // A damaged or unreadable store counts as none, and is left as it is.
        grants = store->load();
    } catch (...) {
        grants.clear();
    }
    for (const StoredAssistGrant& grant : grants) {
        receipt.revokedGrantIds.push_back(grant.requestId);
        AssistTunnelProcessTable::shared().stop(grant.requestId);
        if (provisioner) {
            const bool before = provisioner->hasAuthorizedKey(grant.requestId);
            try {
                provisioner->removeAuthorizedKey(grant.requestId);
            } catch (...) {
            }
            if (before && !provisioner->hasAuthorizedKey(grant.requestId)) ++receipt.operatorKeysRemoved;
        }
        try {
            if (store) store->remove(grant.requestId);
        } catch (...) {
        }
    }
    AssistTunnelProcessTable::shared().terminateAll();
    try {
        AssistLaunchAgent::uninstall();
    } catch (...) {
    }
    receipt.launchAgentUninstalled = daemonServiceGone();
    return receipt;
}

}  // namespace AssistRevocation

namespace AssistRevokeAllLane {

int run(const std::vector<std::string>&) {
    const AssistRevocation::Receipt receipt = AssistRevocation::revokeAll(Clock::system().now());
    try {
        (void)OperatorLaneOutput::emitLine(BridgeJSON::encodeString(receipt.toJSON()));
    } catch (...) {
        // The revocation stands whether or not its receipt could be written.
    }
    return 0;
}

}  // namespace AssistRevokeAllLane

}  // namespace vantle
