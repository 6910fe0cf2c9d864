/*
 * Submits the pending access request if needed, then polls the relay until an answer ends the
 * collection or the time runs out, writing results into the caller's Box. Each pass first collects
 * observations, when the inputs ask for them, and then looks for a grant. If time runs out, the
 * status stays as the caller left it. The free function run turns exceptions into an error status,
 * and runAndWait does the same work on a thread of its own.
 */
#include "Vantle/DeviceRequests/AccessResponseCollection.h"

#include "Vantle/Assist/OutboundAccessResponseProcessor.h"
#include "Vantle/DeviceRequests/OutboundAccessObservationCollector.h"
#include "Vantle/DeviceRequests/OutboundAccessRequestSender.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <semaphore>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace vantle::AccessResponseCollection {

namespace {

using Clock = std::chrono::steady_clock;

// The qualified name is needed because Clock in this namespace means the steady clock, which has
// no calendar time.
BridgeDate wallNow() { return vantle::Clock::system().now(); }

class Collection {
public:
    Collection(Box& box, const Inputs& inputs) : box_(box), in_(inputs) {}

    void run() {
        // Comes before the deadline is computed, so time spent submitting does not shorten the
        // wait. With a wait of 0 the request is still submitted, but no pass follows.
        box_.pending = OutboundAccessRequestSender::submitIfNeeded(box_.pending, *in_.relay, *in_.requests);
        const Clock::time_point deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundedWait(in_.waitSeconds)));
        while (Clock::now() < deadline) {
            if (in_.responder.publicKey && in_.processObservation) collectObservations(*in_.responder.publicKey);
            if (collectAnswer()) return;
            // Sleeping through the interval even when the deadline falls inside it: the deadline
            // is only looked at before a pass.
            std::this_thread::sleep_for(in_.pollInterval);
        }
    }

private:
    void collectObservations(const DevicePublicKey& responderKey) {
        box_.pending = OutboundAccessObservationCollector::collect(box_.pending, responderKey, in_.minimumAppVersion, *in_.relay,
                                                                   *in_.requests, wallNow(), in_.processObservation);
    }

    // True when an answer ended the collection.
    bool collectAnswer() {
        const PendingOutboundAccessRequest& pending = box_.pending;
        for (const TaggedPayload& envelope :
             in_.relay->fetch(RelayMessageKinds::accessGrant, GroupId(in_.group.id), DeviceKeyId(in_.myKeyId))) {
            std::optional<AccessGrant> decoded;
            try {
                decoded = AccessGrant::decode(BridgeJSON::decode(ByteView(envelope.payload)));
            } catch (const std::exception&) {
                continue;  // not a grant: left on the relay
            }
            const AccessGrant& grant = *decoded;
            // Another request's answer belongs to whoever holds that request.
            if (grant.requestId != pending.request.id) continue;
            // An answer completed exactly at the limit, 172800 seconds (48 hours) plus the
            // allowance after creation, still passes. A failing one is acknowledged and skipped,
            // so a later envelope can still end the collection.
            if (grant.granterKeyId() != pending.responderDeviceKeyId || !grant.verify(pending.request) ||
                grant.completedAt > pending.request.createdAt + std::chrono::seconds(172800) + lateDecisionAllowance) {
                in_.relay->ack(envelope.envelopeId);
                continue;
            }

            // Read once, so that processing and the connector install work with the same moment.
            const BridgeDate acceptedAt = wallNow();
            const OutboundAccessResponseProcessor::Outcome outcome =
                OutboundAccessResponseProcessor::process(grant, pending, *in_.grants, *in_.requests, [acceptedAt] { return acceptedAt; });
            if (const auto* granted = std::get_if<OutboundAccessResponseProcessor::Granted>(&outcome)) {
                box_.connectorInstall = ApprovedGrantConnectorInstall::install(granted->recorded, *in_.connector, acceptedAt);
                // Acknowledged only after processing and install have returned; if either throws,
                // the envelope stays unacknowledged and run reports the error.
                in_.relay->ack(envelope.envelopeId);
                box_.grant = grant;
                box_.connect = granted->connect;
                box_.status = Status::granted;
            } else {
                // Clears any earlier install result, so a declined box carries none.
                box_.connectorInstall.reset();
                in_.relay->ack(envelope.envelopeId);
                box_.grant = grant;
                box_.status = Status::declined;
            }
            return true;
        }
        return false;
    }

    Box& box_;
    const Inputs& in_;
};

}  // namespace

double boundedWait(double seconds) noexcept {
    // NaN needs its own test: it compares false with everything, so std::min would hand it on to
    // the duration conversion. Infinity ends up as longestWaitSeconds.
    if (std::isnan(seconds) || seconds <= 0) return 0;
    return std::min(seconds, longestWaitSeconds);
}

// Must not let an exception out, since one leaving the worker thread's function would end the
// process.
void run(Box& box, const Inputs& inputs) noexcept {
    try {
        Collection(box, inputs).run();
    } catch (...) {
        box.status = Status::error;
        box.error = OperatorTextCut::prefix(describe(std::current_exception()), carriedErrorCharacters);
    }
}

void runAndWait(Box& box, const Inputs& inputs) {
    std::binary_semaphore ended(0);
    std::thread worker([&] {
        run(box, inputs);
        ended.release();
    });
    ended.acquire();
    // The worker uses box and inputs by reference, so it has to be joined before they can go away;
    // after that the caller may read the box without a lock.
    worker.join();
}

}  // namespace vantle::AccessResponseCollection
