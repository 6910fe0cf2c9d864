/*
 * Runs one pass over this device's pending access requests and turns a peer's signed answer into a
 * stored decision and lines for the person. poll checks on the main thread whether a run is worth
 * starting, then hands run a copy of the ports in the background. run matches each request to its
 * group and answering device, collects app events, then fetches and checks the grants waiting for
 * this device. An answer is acknowledged only after it was recorded or found invalid, so a failed
 * recording leaves it on the relay. The Outcome carries the text back to the main thread, where
 * the desk host shows it.
 */
#include "Vantle/RelayInbox/OutboundAccessResponsePoll.h"

#include "Vantle/Assist/ApprovedGrantConnectorInstall.h"
#include "Vantle/Assist/OutboundAccessResponseProcessor.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Session/LocalTimeText.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

namespace vantle {

namespace {

// Serves both as the membership test for this device and as the lookup of the answering device.
// The result points into `group`, so it must not outlive the group list it came from.
const DeviceKeyReference* deviceIn(const SecretGroup& group, const std::string& keyId) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (device.id == keyId) return &device;
    return nullptr;
}

std::optional<AccessGrant> decodedGrant(const TaggedPayload& envelope) {
    try {
        return AccessGrant::decode(BridgeJSON::decode(ByteView(envelope.payload)));
    } catch (const std::exception&) {
        return std::nullopt;  // not a grant: left on the relay for whoever it fits
    }
}

}  // namespace

OutboundAccessResponsePoll::Outcome OutboundAccessResponsePoll::run(const Ports& ports) {
    Outcome outcome;
    // Read anew at each use, since relay calls between two uses can take a while.
    const auto now = [&ports] { return ports.now ? ports.now() : assistSystemNow(); };
    std::shared_ptr<const DeviceIdentity> identity;
    try {
        if (ports.identity) identity = ports.identity();
    } catch (...) {
    }
    // Without this device's identity there is nothing it could have asked.
    if (!identity || !ports.requests || !ports.grants) return outcome;
    const OutboundAccessRequestStore& requests = *ports.requests;
    const std::string ownKeyId = identity->publicKey().keyID();

    // Both reads must succeed together. With a port absent or a read failing, the list of requests
    // ends up empty, so the loop is skipped and only the removal of expired requests still runs.
    std::vector<SecretGroup> groups;
    std::vector<PendingOutboundAccessRequest> pendingRequests;
    try {
        if (ports.groups && ports.relay && ports.connector) {
            groups = ports.groups();
            pendingRequests = requests.collectibleRequests(now());
        }
    } catch (...) {
        pendingRequests.clear();
    }

    // Taken by value because the event collection below replaces it with an updated request.
    for (PendingOutboundAccessRequest pending : pendingRequests) {
        // Never null here: requests are only loaded when the relay port is set.
        const RelayMailbox& relay = *ports.relay;
        // Answers are collected only for this device's own requests, in a group that still holds it.
        if (pending.request.requesterKeyId() != ownKeyId) continue;
        const SecretGroup* group = nullptr;
        for (const SecretGroup& candidate : groups)
            if (candidate.id == pending.request.groupId) {
                group = &candidate;
                break;
            }
        if (!group || !deviceIn(*group, ownKeyId)) continue;

        const DeviceKeyReference* responder = deviceIn(*group, pending.responderDeviceKeyId);
        const std::optional<std::string> version = ports.appVersion ? ports.appVersion() : std::nullopt;
        // Events can only be checked against a key the group stores for the answering device.
        // Without one the answer is still looked for.
        if (responder && responder->publicKey && version && ports.processObservation) {
            try {
                pending = OutboundAccessObservationCollector::collect(pending, *responder->publicKey, *version, relay, requests, now(),
                                                                      ports.processObservation);
            } catch (...) {
                // A failure here does not stop the request: `pending` stays usable and its answer
                // is fetched all the same. A later error in the run overwrites this text.
                outcome.error = "Could not collect signed access-request app events: " + describe(std::current_exception());
            }
        }

        std::vector<TaggedPayload> answers;
        try {
            // The fetch is addressed by group and device, not by request, so it can bring answers
            // to several requests. The id comparison below picks out the ones for this request.
            answers = relay.fetch(RelayMessageKinds::accessGrant, GroupId(group->id), DeviceKeyId(ownKeyId));
        } catch (...) {
            continue;  // the next run asks again
        }
        for (const TaggedPayload& envelope : answers) {
            const std::optional<AccessGrant> grant = decodedGrant(envelope);
            // Another request's answer belongs to whoever holds that request.
            if (!grant || grant->requestId != pending.request.id) continue;
            // The grant must come from the device that was asked, verify against this very request
            // and be decided in time. One that fails is acknowledged so that it does not come
            // back, and the search goes on: a bad answer followed by a good one still ends in the
            // good one being recorded.
            if (grant->granterKeyId() != pending.responderDeviceKeyId || !grant->verify(pending.request) ||
                grant->completedAt > pending.request.createdAt + OutboundAccessResponseProcessor::decisionAllowance) {
                relay.ack(envelope.envelopeId);
                continue;
            }

            // Read once, so that the recording and the connector installation work with the same
            // instant.
            const BridgeDate acceptedAt = now();
            const std::unique_ptr<AssistConnectorClient> connector = ports.connector();
            OutboundAccessResponseProcessor::Outcome recorded;
            try {
                recorded =
                    OutboundAccessResponseProcessor::process(*grant, pending, *ports.grants, requests, [acceptedAt] { return acceptedAt; });
            } catch (...) {
                // Left on the relay: the next run meets the answer again and says so again.
                outcome.error =
                    "Could not record " + pending.responderDisplayName + "'s access response: " + describe(std::current_exception());
                // Returns without acknowledging and without reaching the removal of expired
                // requests.
                return outcome;
            }
            if (const auto* granted = std::get_if<OutboundAccessResponseProcessor::Granted>(&recorded)) {
                // The grant is already stored at this point. A missing connector therefore does
                // not undo the approval: the person is told of the approval first and then of the
                // problem.
                const ApprovedGrantConnectorInstall::Outcome installed =
                    connector ? ApprovedGrantConnectorInstall::install(granted->recorded, *connector, acceptedAt)
                              : ApprovedGrantConnectorInstall::Outcome(ApprovedGrantConnectorInstall::Failed{"No production tool client"});
                relay.ack(envelope.envelopeId);
                outcome.announcements.push_back(pending.responderDisplayName + " approved access until " +
                                                LocalTimeText::inPersonsLocale(granted->recorded.expiresAt));
                if (auto problem = ApprovedGrantConnectorInstall::problem(installed, pending.responderDisplayName))
                    outcome.announcements.push_back(std::move(*problem));
            } else {
                relay.ack(envelope.envelopeId);
                outcome.announcements.push_back(pending.responderDisplayName + " declined the access request");
            }
            // One answer per run: the other pending requests wait for the next.
            return outcome;
        }
    }

    try {
        // Reached only when no answer was recorded and no recording failed. It comes after the
        // loop, so answers are looked for before anything is dropped.
        requests.removeExpired(now());
    } catch (...) {
        // Dropped by a later run.
    }
    return outcome;
}

void OutboundAccessResponsePoll::poll(std::function<void()> done) {
    if (polling_ || !ports_.requests) return done();
    // A computer that never asked a peer for access keeps no request file: an idle app then wakes
    // no worker for this poll.
    if (!ports_.requests->hasFile()) return done();
    // The work captures a copy of the ports and not the poll, which may be gone before the work
    // ends.
    runOnce<Outcome>(
        ports_.background, ports_.executor, [ports = ports_] { return run(ports); },
        [done = std::move(done)](OutboundAccessResponsePoll& poll, Outcome outcome) {
            for (const std::string& line : outcome.announcements) poll.host_.announce(line);
            // Set only when there is an error, so a run without one does not touch a message
            // already showing.
            if (outcome.error) poll.host_.setErrorMessage(std::move(outcome.error));
            done();
        });
}

}  // namespace vantle
