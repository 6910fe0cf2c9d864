#include "Vantle/DeviceRequests/OutboundAccessRequestSender.h"

#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "Vantle/DeviceRequests/DeviceRequestsError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <chrono>
#include <utility>

namespace vantle::OutboundAccessRequestSender {

namespace {

// The stores keep dates in whole seconds: a record made with a fraction would not equal itself
// read back, and the one handed on must be the one stored.
BridgeDate wholeSeconds(BridgeDate date) { return std::chrono::floor<std::chrono::seconds>(date); }

}  // namespace

std::string requesterDisplayName(const SecretGroup& group, std::string_view myKeyId) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (device.id == myKeyId) return party.displayName;
    return "Me";
}

Prepared prepare(const NewRequest& request, const OutboundAssistStore& grants, const OutboundAccessRequestStore& requests, BridgeDate now) {
    const SecretGroup& group = *request.group;
    for (const PendingOutboundAccessRequest& open : requests.activeRequests(now))
        if (open.request.groupId == group.id && open.responderDeviceKeyId == request.responderDeviceKeyId) return {open, true};

    const std::optional<std::int64_t> port = AssistRendezvousPorts::freePort(group.id, heldRendezvousPorts(grants, requests, now));
    if (!port) throw DeviceRequestsError::invalid(std::string(noFreePortMessage));

    const DeviceIdentity& requester = *request.requester;
    PendingOutboundAccessRequest pending{
        .request = AccessCeremony::buildRequest(group.id, requester, requesterDisplayName(group, requester.publicKey().keyID()),
                                                request.sshPublicKey, request.reason, request.requestedDays,
                                                std::string(AccessRequest::authorizationIDPrefix) + Uuid::random(), std::nullopt,
                                                wholeSeconds(now), port),
        .groupDisplayName = group.displayName,
        .project = group.project,
        .responderDisplayName = request.responderDisplayName,
        .responderDeviceKeyId = request.responderDeviceKeyId,
        .jumpUser = request.jumpUser,
        .submittedAt = std::nullopt,
        .canonicalSubmittedAt = std::nullopt,
        .observationState = std::nullopt,
    };
    // Stored before anything is sent, so a failed send leaves it for the next pass to resume.
    requests.upsert(pending);
    return {std::move(pending), false};
}

PendingOutboundAccessRequest submitIfNeeded(const PendingOutboundAccessRequest& pending, const RelayMailbox& runtime,
                                            const OutboundAccessRequestStore& store) {
    if (pending.canonicalSubmittedAt) return pending;

    const Bytes payload = BridgeJSON::canonicalData(pending.request.toJSON());
    BridgeJSON::requireCanonical(payload);
    runtime.post(RelayEnvelope::make(pending.request.groupId, Uuid::random(), pending.request.requesterKeyId(),
                                     pending.responderDeviceKeyId, std::string(RelayMessageKinds::accessRequest.tag),
                                     Base64::encode(payload), "-", AccessRequest::relayTTLSeconds));
    VANTLE_CRASH_POINT(postedCrashPoint);

    const BridgeDate now = wholeSeconds(Clock::system().now());
    PendingOutboundAccessRequest posted = pending;
    if (!posted.submittedAt) posted.submittedAt = now;
    posted.canonicalSubmittedAt = now;
    store.upsert(posted);
    return posted;
}

std::set<std::int64_t> heldRendezvousPorts(const OutboundAssistStore& grants, const OutboundAccessRequestStore& requests, BridgeDate now) {
    std::set<std::int64_t> held;
    for (const OutboundAssistGrant& grant : grants.activeGrants(now)) held.insert(grant.sshPort);
    for (const PendingOutboundAccessRequest& pending : requests.collectibleRequests(now))
        if (pending.request.rendezvousPort) held.insert(*pending.request.rendezvousPort);
    return held;
}

}  // namespace vantle::OutboundAccessRequestSender
