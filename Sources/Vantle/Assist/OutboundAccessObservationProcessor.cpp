#include "Vantle/Assist/OutboundAccessObservationProcessor.h"

#include "VantleRelayProtocol/AccessObservation.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace vantle::OutboundAccessObservationProcessor {

namespace {

std::int64_t unixSeconds(BridgeDate date) { return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count(); }

BridgeDate dateOf(std::int64_t seconds) { return BridgeDate(std::chrono::seconds(seconds)); }

}  // namespace

PendingOutboundAccessRequest process(ByteView document, const PendingOutboundAccessRequest& pending,
                                     const DevicePublicKey& responderPublicKey, std::string_view minimumAppVersion, BridgeDate now) {
    const AccessObservation incoming = AccessObservation::decodeCanonical(document);
    const std::int64_t nowSeconds = unixSeconds(now);

    std::optional<AccessObservationState> old = pending.observationState;
    if (old && old->appInstanceId != incoming.appInstanceId()) {
        // The peer's app restarted: a new instance may start over with a fetch, but only once
        // nothing the old instance said can still be replayed against it.
        std::int64_t latestExpiry = 0;
        for (const Bytes& stored : old->canonicalDocuments)
            latestExpiry = std::max(latestExpiry, AccessObservation::decodeCanonical(stored).expiresAt());
        if (incoming.eventType() != AccessObservationEvent::requestFetched || latestExpiry > nowSeconds)
            throw AccessObservationError(AccessObservationError::Case::scopeMismatch);
        old.reset();
    }

    // The digest of the request as the peer received it: the canonical form of what was sent.
    const std::string digest = AccessObservation::requestDigest(BridgeJSON::canonicalData(pending.request.toJSON()));
    AccessObservationLedger ledger(pending.request.groupId, pending.request.id, digest, pending.request.requesterPublicKey.keyID(),
                                   pending.responderDeviceKeyId, responderPublicKey, minimumAppVersion);

    // The accepted documents are judged again each at its own time, so they pass after expiring.
    std::vector<std::pair<AccessObservation, Bytes>> stored;
    if (old)
        for (const Bytes& bytes : old->canonicalDocuments) stored.emplace_back(AccessObservation::decodeCanonical(bytes), bytes);
    std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
        if (a.first.sequence() != b.first.sequence()) return a.first.sequence() < b.first.sequence();
        return a.first.observedAt() < b.first.observedAt();
    });
    for (const auto& [observation, bytes] : stored) ledger.consume(bytes, observation.observedAt());

    const AccessObservationResult result = ledger.consume(document, nowSeconds);
    if (result.kind == AccessObservationResult::Case::duplicate) return pending;

    AccessObservationState state;
    for (const auto& entry : stored) state.canonicalDocuments.push_back(entry.second);
    state.canonicalDocuments.emplace_back(document.begin(), document.end());
    if (incoming.eventType() == AccessObservationEvent::requestFetched) {
        state.peerFetchedAt = dateOf(incoming.observedAt());
        if (old) state.appPresentationEventAt = old->appPresentationEventAt;
    } else {
        state.appPresentationEventAt = dateOf(incoming.observedAt());
        if (old) state.peerFetchedAt = old->peerFetchedAt;
    }
    state.appInstanceId = incoming.appInstanceId();
    state.appVersion = old ? old->appVersion : incoming.appVersion();

    PendingOutboundAccessRequest updated = pending;
    updated.observationState = std::move(state);
    return updated;
}

}  // namespace vantle::OutboundAccessObservationProcessor
