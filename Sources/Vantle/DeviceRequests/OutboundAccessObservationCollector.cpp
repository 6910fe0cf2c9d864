#include "Vantle/DeviceRequests/OutboundAccessObservationCollector.h"

#include "VantleRelayProtocol/AccessObservation.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace vantle::OutboundAccessObservationCollector {

namespace {

struct Observation {
    TaggedPayload envelope;
    AccessObservation document;
};

enum class Fate { acknowledge, keep };

}  // namespace

PendingOutboundAccessRequest collect(const PendingOutboundAccessRequest& pending, const DevicePublicKey& responderPublicKey,
                                     std::string_view minimumAppVersion, const RelayMailbox& relay,
                                     const OutboundAccessRequestStore& pendingStore, BridgeDate now, const Processor& process) {
    const AccessRequest& request = pending.request;
    std::vector<Observation> kept;
    for (TaggedPayload& envelope :
         relay.fetchCanonical(RelayMessageKinds::accessObservation, GroupId(request.groupId), DeviceKeyId(request.requesterKeyId()))) {
        try {
            AccessObservation document = AccessObservation::decodeCanonical(envelope.payload);
            if (document.requestId() != request.id) continue;
            kept.push_back({std::move(envelope), std::move(document)});
        } catch (const std::exception&) {
            // Not an observation: left on the relay, which expires it.
        }
    }
    // The peer may be read in any order; its events are taken in the order they happened.
    std::stable_sort(kept.begin(), kept.end(), [](const Observation& a, const Observation& b) {
        if (a.document.sequence() != b.document.sequence()) return a.document.sequence() < b.document.sequence();
        return a.document.observedAt() < b.document.observedAt();
    });

    PendingOutboundAccessRequest current = pending;
    for (const Observation& item : kept) {
        std::optional<PendingOutboundAccessRequest> updated;
        Fate fate = Fate::acknowledge;
        try {
            updated = process(item.envelope.payload, current, responderPublicKey, minimumAppVersion, now);
        } catch (const AccessObservationError& refused) {
            if (refused.kind() == AccessObservationError::Case::scopeMismatch || refused.kind() == AccessObservationError::Case::outOfOrder)
                fate = Fate::keep;
        } catch (const std::exception&) {
            // A document that does not decode as its event: refused for what it is.
        }
        if (updated && *updated != current) {
            try {
                pendingStore.upsert(*updated);
                current = std::move(*updated);
            } catch (const std::exception&) {
                fate = Fate::keep;
            }
        }
        if (fate == Fate::acknowledge) relay.ack(item.envelope.envelopeId);
    }
    return current;
}

}  // namespace vantle::OutboundAccessObservationCollector
