#include "Vantle/Assist/OutboundAccessResponseProcessor.h"

#include "VantleAssistProtocol/AssistSSH.h"
#include "VantleAssistProtocol/AssistTunnel.h"
#include "Vantle/Assist/AssistError.h"

namespace vantle::OutboundAccessResponseProcessor {

std::string connectCommand(const AccessGrant& grant, const std::optional<std::string>& jumpUser) {
    return AssistSSH::connectHint(grant.sshHost.value_or("<rendezvous-host>"), grant.sshPort.value_or(22),
                                  grant.localUser.value_or("<their-mac-username>"), jumpUser);
}

Outcome process(const AccessGrant& grant, const PendingOutboundAccessRequest& pending, const OutboundAssistStore& outboundStore,
                const OutboundAccessRequestStore& pendingStore, const AssistClock& now) {
    // The device asked must be the one that answered, and its signature must cover this very
    // request; a valid signature by any other key proves nothing.
    const std::string responderKeyId = grant.granterKeyId();
    if (responderKeyId != pending.responderDeviceKeyId) throw AssistError::invalid(std::string(mismatchMessage));
    if (!grant.verify(pending.request) || grant.completedAt > pending.request.createdAt + decisionAllowance)
        throw AssistError::invalid(std::string(mismatchMessage));

    if (!grant.approved) {
        pendingStore.remove(pending.request.id);
        return Declined{grant};
    }

    if (!(now() < grant.expiresAt) || !grant.sshHost || !grant.sshPort || !grant.sshUser)
        throw AssistError::invalid(std::string(unusableGrantMessage));

    const std::string connect = connectCommand(grant, pending.jumpUser);
    std::optional<std::string> tunnelKey;
    if (grant.tunnelPublicKey && AssistTunnelKeyOffer::keyBody(*grant.tunnelPublicKey)) tunnelKey = grant.tunnelPublicKey;
    const BridgeDate createdAt = now();

    AccessLifecycleEvidence evidence = pending.lifecycleEvidence();
    evidence.signedHumanDecisionAt = grant.completedAt;
    evidence.grantActive = now() < grant.expiresAt;

    OutboundAssistGrant record;
    record.requestId = pending.request.id;
    record.groupDisplayName = pending.groupDisplayName;
    record.project = pending.project;
    record.responderDisplayName = pending.responderDisplayName;
    record.expiresAt = grant.expiresAt;
    record.sshHost = *grant.sshHost;
    record.sshPort = *grant.sshPort;
    record.sshUser = *grant.sshUser;
    record.tunnelPublicKey = tunnelKey;
    record.localUser = grant.localUser;
    record.hostPublicKey = grant.hostPublicKey;
    record.connect = connect;
    record.createdAt = createdAt;
    record.lifecycle = evidence;
    record.responderDeviceKeyId = responderKeyId;
    record.groupId = pending.request.groupId;

    outboundStore.upsert(record);
    pendingStore.remove(pending.request.id);
    return Granted{grant, connect, record};
}

}  // namespace vantle::OutboundAccessResponseProcessor
