// The vault model's side of a peer's assist access request: it wires the access desk
// (Vantle/Intake/AccessApprovalDesk), whose prompt answers there, and reloads the live grants
// that an approval, a revoke or the sweep changed.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistRevocation.h"
#include "Vantle/VaultModel/VaultModel.h"

#include <algorithm>

namespace vantle {

// Connects the vault model to the assist access machinery: wireAccessDesk builds the approval
// desk, the poll that is handed that desk, and the grant sweep. Each gets a copy of its injected
// ports, with gaps filled from the model's other dependencies. An approval, the sweep and both
// revoke methods lead to refreshActiveAssistGrants, which rereads the grant store instead of
// patching the list in memory.
void VaultModel::wireAccessDesk() {
    // The model owns the desk, the poll and the sweep that keep these callbacks, so a strong
    // pointer would form a cycle and keep the model alive. The model must already be held by a
    // shared_ptr here, or the weak pointer is empty and the callbacks do nothing.
    std::weak_ptr<VaultModel> self = weak_from_this();
    AccessApprovalDesk::Ports ports = deps_.accessApproval;
    // An injected background runner wins over the general one; the executor, the owner check and
    // grantsChanged are set whatever was passed in.
    if (!ports.background) ports.background = deps_.background;
    ports.executor = deps_.executor;
    ports.askDeviceOwner = deviceOwnerCheck(deps_.deviceAuthenticator, deps_.background, deps_.executor);
    ports.grantsChanged = [self] {
        if (auto model = self.lock()) model->refreshActiveAssistGrants(model->now());
    };
    if (!ports.observations)
        ports.observations =
            std::make_shared<AccessObservationEmitter>(AccessObservationEmitter::currentAppVersion(), AccessObservationEmitter::Clock{},
                                                       AccessObservationEmitter::NonceSource{}, appInstanceId_);
    // Copied out before ports is moved into the desk, so that the desk and the poll share one
    // emitter.
    auto observations = ports.observations;
    DeskHost& host = static_cast<SecretIntakeHost&>(*this);
    accessDesk_ = std::make_shared<AccessApprovalDesk>(host, std::move(ports));

    AccessRequestPoll::Ports requests = deps_.accessRequests;
    if (!requests.identity) requests.identity = deps_.deviceConfirmation.identity;
    if (!requests.groups) requests.groups = deps_.deviceConfirmation.groups;
    if (!requests.mayHaveGroups) requests.mayHaveGroups = deps_.deviceConfirmation.mayHaveGroups;
    if (!requests.relay) requests.relay = deps_.deviceConfirmation.relay;
    // Read from deps_ because ports has been moved from by now. The order is the poll's own
    // runner, then access approval's, then the general one.
    if (!requests.background) requests.background = deps_.accessApproval.background ? deps_.accessApproval.background : deps_.background;
    requests.executor = deps_.executor;
    accessPoll_ = std::make_shared<AccessRequestPoll>(host, accessDesk_, std::move(observations), std::move(requests));

    AssistGrantSweep::Ports grants = deps_.assistGrants;
    if (!grants.assistDirectory) grants.assistDirectory = deps_.accessApproval.assistDirectory;
    if (!grants.ensureDaemon) grants.ensureDaemon = deps_.accessApproval.ensureDaemon;
    if (!grants.background) grants.background = deps_.accessApproval.background ? deps_.accessApproval.background : deps_.background;
    grants.executor = deps_.executor;
    grants.grantsChanged = [self] {
        if (auto model = self.lock()) model->refreshActiveAssistGrants(model->now());
    };
    grants.hasLiveGrants = [self] {
        auto model = self.lock();
        // A model that is gone counts as having no live grants.
        return model && !model->assistDesk()->grantSummaries().empty();
    };
    grantSweep_ = std::make_shared<AssistGrantSweep>(host, std::move(grants));
    // Closing the prompt (its close box, Escape, Decline) declines, after the window's own handler.
    setCancelAction(PromptKind::accessRequest, [self, executor = deps_.executor] {
        auto decline = [self] {
            if (auto model = self.lock()) model->accessDesk_->decline();
        };
        if (executor)
            executor->post(std::move(decline));
        else
            decline();
    });
}

void VaultModel::refreshActiveAssistGrants(BridgeDate now) {
    std::vector<StoredAssistGrant> grants;
    try {
        const auto& folder = deps_.accessApproval.assistDirectory;
        grants = (folder ? AssistGrantStore(*folder) : AssistGrantStore()).loadWithoutLock();
    } catch (const std::exception&) {
        // A grant list that cannot be read shows none rather than a stale one.
        grants.clear();
    }
    // A grant ends at its expiry instant: one that expires at 12:00:00 is kept at 11:59:59 and
    // dropped at 12:00:00.
    std::erase_if(grants, [now](const StoredAssistGrant& grant) { return grant.expiresAt <= now; });
    assistDesk_->setGrants(std::move(grants));
    assistDesk_->refreshSessionLog();
}

void VaultModel::revokeAssistAccess(const AssistGrantSummary& summary) {
    const auto& directory = deps_.accessApproval.assistDirectory;
    // One summary can stand for several grants, so each id is revoked on its own and the list is
    // reread after each.
    for (const std::string& grantId : summary.requestIds) {
        AssistRevocation::revokeGrant(grantId, directory);
        refreshActiveAssistGrants(now());
        // The grant is already revoked at this point; a daemon that fails to start is ignored so
        // that the remaining ids are still handled.
        try {
            if (deps_.accessApproval.ensureDaemon)
                deps_.accessApproval.ensureDaemon();
            else
                AssistLaunchAgent::ensureLoaded();
        } catch (...) {
        }
        announce("Vidaze access cut; the SSH key was removed", now());
    }
}

void VaultModel::stopBeingReachable() {
    (void)AssistRevocation::revokeAll(now(), deps_.accessApproval.assistDirectory);
    // Reread after the revocation, so the list shows what the store holds now.
    refreshActiveAssistGrants(now());
    announce("Vidaze access fully revoked; Vantle is no longer reachable for help", now());
}

}  // namespace vantle
