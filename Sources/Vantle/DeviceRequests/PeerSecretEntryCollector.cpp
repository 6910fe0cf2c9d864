/*
 * Turns the sealed replies on the relay into state changes of the stored requests and, for an
 * entered value, into a call to the placer. collect takes a snapshot of the open entries, lists
 * envelopes group by group and hands each peer reply to process with the entries its sender could
 * be answering. process opens the reply, moves the entry by compare-and-set and acknowledges after
 * that attempt. The snapshot may be out of date by then, so the state found in the store at the
 * transition decides, not the one in the snapshot.
 */
#include "Vantle/DeviceRequests/PeerSecretEntryCollector.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

namespace vantle {

namespace {

using State = PendingPeerSecretEntry::State;
using Event = PeerSecretEntryCollectionEvent;

// Only describes what happened: the flag sends nothing, so a caller passing true must have called
// acknowledge itself.
Event ignored(std::optional<std::string> requestId, std::string reason, bool acknowledged) {
    return Event{Event::Ignored{std::move(requestId), std::move(reason), acknowledged}};
}

}  // namespace

PeerSecretEntryCollector::PeerSecretEntryCollector(OutboundPeerSecretEntryStore store, std::shared_ptr<const RelayMailbox> relay,
                                                   std::shared_ptr<const DeviceIdentity> device,
                                                   std::shared_ptr<const PeerSecretEntryPlacing> placer, Clock clock)
    : store_(std::move(store)), relay_(std::move(relay)), device_(std::move(device)), placer_(std::move(placer)), clock_(std::move(clock)) {
    if (!relay_) throw std::invalid_argument("PeerSecretEntryCollector needs a relay mailbox");
    // This clock stamps placedAt alone; the other times come from the pass's `now` or the peer's
    // decision.
    if (!clock_) clock_ = [] { return vantle::Clock::system().now(); };
}

std::vector<PeerSecretEntryCollectionEvent> PeerSecretEntryCollector::collect(const KeyLookup& retainedPublicKey, BridgeDate now) const {
    std::vector<Event> events;
    // A failed expiry does not end the pass: the filter below drops overdue entries even when
    // their new state could not be written.
    try {
        (void)store_.expireOverdue(now);
    } catch (...) {
    }
    std::vector<PendingPeerSecretEntry> candidates;
    try {
        candidates = store_.entries();
    } catch (...) {
        // Without the entries no reply can be matched, so the relay is not asked and the replies
        // stay there for a later pass.
        return events;
    }
    // Placing entries stay candidates although they cannot be claimed again. Without them, a reply
    // to a claimed entry would match nothing and be acknowledged while its collector is still at
    // work; with them it opens, loses the claim and is left on the relay.
    std::erase_if(candidates, [&](const PendingPeerSecretEntry& entry) {
        return (entry.state != State::awaiting && entry.state != State::placing) || !entry.isLive(now);
    });
    if (candidates.empty()) return events;
    const std::string myKeyId = device_->publicKey().keyID();
    // std::set orders the group ids by their bytes, which is their scalars' order in UTF-8.
    std::set<std::string> groups;
    // One list call per group, however many entries it has: three entries in two groups make two
    // calls.
    for (const PendingPeerSecretEntry& entry : candidates) groups.insert(entry.request.groupId);
    for (const std::string& groupId : groups) {
        std::vector<StoredRelayEnvelope> envelopes;
        try {
            envelopes = relay_->list(GroupId(groupId), DeviceKeyId(myKeyId));
        } catch (...) {
            // One group's relay failure must not hold up the replies of the others.
            continue;
        }
        for (const StoredRelayEnvelope& envelope : envelopes) {
            if (envelope.kind() != RelayMessageKinds::peerSecretReply) continue;
            std::vector<PendingPeerSecretEntry> mine;
            // The sender id merely narrows the choice; openReply then tests the reply against the
            // retained key and the request. Two replies to one request can both match this
            // snapshot in a single pass, and the second then fails its transition because the
            // entry has left awaiting.
            for (const PendingPeerSecretEntry& entry : candidates)
                if (entry.request.groupId == groupId && entry.responderDeviceKeyId == envelope.senderKeyId) mine.push_back(entry);
            events.push_back(process(envelope, mine, retainedPublicKey, now));
        }
    }
    return events;
}

void PeerSecretEntryCollector::acknowledge(const StoredRelayEnvelope& envelope) const noexcept { relay_->ack(EnvelopeId(envelope.id)); }

std::optional<bool>
PeerSecretEntryCollector::tryTransition(const std::string& requestId, State from,
                                        const std::function<PendingPeerSecretEntry(PendingPeerSecretEntry)>& change) const {
    // Three answers: true when the entry moved, false when it was absent or in another state,
    // nothing when the store threw. Callers compare with `!= true`; a plain `!moved` would let
    // false through as a success.
    try {
        store_.secureDirectory();
        return store_.transition(requestId, from, change);
    } catch (...) {
        return std::nullopt;
    }
}

PeerSecretEntryCollectionEvent PeerSecretEntryCollector::process(const StoredRelayEnvelope& envelope,
                                                                 const std::vector<PendingPeerSecretEntry>& candidates,
                                                                 const KeyLookup& retainedPublicKey, BridgeDate now) const {
    if (candidates.empty()) {
        acknowledge(envelope);
        return ignored(std::nullopt, "no pending request targets " + envelope.senderKeyId, true);
    }
    const std::optional<DevicePublicKey> senderKey = retainedPublicKey(envelope.senderKeyId);
    // Not acknowledged, because a collector whose lookup knows this device may still be able to
    // open the reply.
    if (!senderKey) return ignored(std::nullopt, "no retained public key for " + envelope.senderKeyId, false);

    const PendingPeerSecretEntry* matched = nullptr;
    std::optional<PeerSecretEntrySealedPayload> reply;
    // An exception here means only that the reply does not answer this request, so the next one is
    // tried. `matched` points into `candidates`, which outlives its use below.
    for (const PendingPeerSecretEntry& candidate : candidates) {
        try {
            reply = PeerSecretEntryCeremony::openReply(envelope, *device_, *senderKey, candidate.request);
            matched = &candidate;
            break;
        } catch (...) {
        }
    }
    if (!matched) {
        acknowledge(envelope);
        return ignored(std::nullopt, "reply did not verify against any pending request", true);
    }
    const PeerSecretEntryDecision decision = reply->decision();
    const std::string requestId = matched->request.id;

    if (decision.outcome == PeerSecretEntryOutcome::declined) {
        // Recorded before the acknowledgement: if the store throws, the reply is still on the
        // relay and a later pass can record the decision.
        const std::optional<bool> moved = tryTransition(requestId, State::awaiting, [&](PendingPeerSecretEntry entry) {
            entry.state = State::declined;
            entry.decidedAt = decision.completedAt;
            entry.entrantKeyId = decision.entrantKeyId;
            entry.message = cutPeerSecretEntryMessage(decision.entrantDisplayName + " declined to enter this value");
            return entry;
        });
        if (moved != true) return ignored(requestId, "already decided", false);
        acknowledge(envelope);
        return Event{Event::Declined{requestId}};
    }
    if (!reply->value) {
        acknowledge(envelope);
        return ignored(requestId, "entered reply carried no value", true);
    }
    // The claim has to be stored before place is called. place runs without the store lock, so
    // this state is what keeps a second collector from offering the same value.
    const std::optional<bool> claimed = tryTransition(requestId, State::awaiting, [&](PendingPeerSecretEntry entry) {
        entry.state = State::placing;
        entry.decidedAt = decision.completedAt;
        entry.entrantKeyId = decision.entrantKeyId;
        entry.placingStartedAt = now;
        return entry;
    });
    // Covers a lost claim and a store that threw alike: nothing was placed, and the reply is left
    // alone.
    if (claimed != true) return ignored(requestId, "another collector holds this reply", false);
    // Claimed: from here on no pass offers this reply to production again, even after a crash.
    VANTLE_CRASH_POINT("peer-secret-entry-after-claim");

    std::string failure;
    try {
        const PeerSecretEntryPlacing::Placement placement = placer_->place(matched->request, *reply->value, decision);
        reply->value->wipe();
        VANTLE_CRASH_POINT("peer-secret-entry-after-placement");
        try {
            store_.secureDirectory();
            (void)store_.transition(requestId, State::placing, [&](PendingPeerSecretEntry entry) {
                entry.state = State::placed;
                // Read after production has answered, which can be well after the `now` at which
                // the pass began.
                entry.placedAt = clock_();
                entry.transactionId = placement.transactionId;
                entry.keyId = placement.keyId;
                entry.message =
                    cutPeerSecretEntryMessage("Placed in " + entry.request.project + " production by " + decision.entrantDisplayName);
                return entry;
            });
            acknowledge(envelope);
            return Event{Event::Placed{requestId, placement.transactionId, placement.keyId}};
        } catch (const std::exception& error) {
            failure = cutPeerSecretEntryMessage(error.what());
        }
    } catch (const std::exception& error) {
        failure = cutPeerSecretEntryMessage(error.what());
    }
    if (reply->value) reply->value->wipe();
    (void)tryTransition(requestId, State::placing, [&](PendingPeerSecretEntry entry) {
        entry.state = State::failed;
        entry.message = failure;
        return entry;
    });
    // Acknowledged after a failure too: the entry has left awaiting, so a further pass over this
    // reply could not claim it.
    acknowledge(envelope);
    return Event{Event::Failed{requestId, failure}};
}

}  // namespace vantle
