#include "Vantle/RelayInbox/AccessRequestPoll.h"

#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace vantle {

namespace {

bool isCanonical(ByteView bytes) {
    try {
        BridgeJSON::requireCanonical(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

// The "access-req" requests addressed to this device in the group that decode, in relay order.
std::vector<AccessRequestPoll::Fetched> fetchRequests(const RelayMailbox& relay, const SecretGroup& group, const std::string& myKeyId) {
    std::vector<AccessRequestPoll::Fetched> items;
    for (TaggedPayload& payload : relay.fetch(RelayMessageKinds::accessRequest, GroupId(group.id), DeviceKeyId(myKeyId))) {
        try {
            AccessRequest request = AccessRequest::decode(BridgeJSON::decode(ByteView(payload.payload)));
            items.push_back({payload.envelopeId.value(), std::move(request), std::move(payload.payload)});
        } catch (const std::exception&) {
            // Not a request this app can read: it is not chosen, and lives out its time on the relay.
        }
    }
    return items;
}

// Whether the request may be shown here; the checks run in this order and the first that fails
// drops it. Its requester must be a device of this group and it must be signed for this group,
// so a request cannot borrow one group's membership for another.
bool acceptable(const AccessRequest& request, const SecretGroup& group, const std::set<std::string>& handled,
                const std::shared_ptr<const AnsweredRequestStore>& answered, BridgeDate now) {
    if (handled.contains(request.id) || !request.isAwaitingResponse(now)) return false;
    if (answered && answered->contains(AnsweredRequestStore::Kind::accessRequest, request.requesterKeyId(), request.id, now)) return false;
    if (!DeviceConfirmationDesk::partyListing(group, request.requesterKeyId()) || request.groupId != group.id) return false;
    return request.verifySignature();
}

}  // namespace

std::size_t AccessRequestPoll::choose(const std::vector<Fetched>& items) {
    for (std::size_t index = 0; index < items.size(); ++index)
        if (isCanonical(ByteView(items[index].payload))) return index;
    return 0;
}

void AccessRequestPoll::poll(std::function<void()> done) {
    // One access prompt at a time: while one is pending, further requests wait on the relay unfetched.
    if (!desk_ || desk_->request() || polling_ || (ports_.mayHaveGroups && !ports_.mayHaveGroups())) return done();
    polling_ = true;
    const BridgeDate now = host_.now();
    auto identity = ports_.identity;
    auto groups = ports_.groups;
    auto relay = ports_.relay;
    offMain<std::optional<Found>>(
        ports_.background, ports_.executor,
        [identity, groups, relay, handled = desk_->handledRequestIds(), answered = desk_->answeredStore(), now]() -> std::optional<Found> {
            auto own = RelayDeskSupport::ownGroups(identity, groups);
            if (!own) return std::nullopt;  // tried again on the next slot-1 pass
            for (SecretGroup& group : own->groups) {
                std::vector<Fetched> items;
                try {
                    items = fetchRequests(RelayDeskSupport::requireRelay(relay), group, own->keyId);
                } catch (...) {
                    continue;  // this group's relay failed; the others are still asked
                }
                if (items.empty()) continue;
                Fetched& chosen = items[choose(items)];
                if (!acceptable(chosen.request, group, handled, answered, now)) {
                    relay->ack(EnvelopeId(chosen.envelopeId));
                    return std::nullopt;
                }
                return Found{std::move(chosen), std::move(group), own->identity, own->keyId};
            }
            return std::nullopt;
        },
        [done = std::move(done)](AccessRequestPoll& poll, std::optional<Found> found) mutable {
            if (!found || poll.desk_->request()) {
                poll.polling_ = false;
                return done();
            }
            poll.recordFetch(std::move(*found), std::move(done));
        });
}

void AccessRequestPoll::sendObservation(AccessObservationEvent event, const Found& found,
                                        std::function<void(AccessRequestPoll&, std::optional<std::string>)> then) {
    std::optional<RelayEnvelope> envelope;
    try {
        if (!observations_) throw std::runtime_error("No access observation emitter is set for this app");
        // Only the bytes the request arrived as can be observed: a request re-encoded here would
        // carry another digest than the one the requester signed and keeps.
        BridgeJSON::requireCanonical(ByteView(found.item.payload));
        const Bytes document = observations_->document(event, found.item.request, ByteView(found.item.payload), *found.identity);
        BridgeJSON::requireCanonical(ByteView(document));
        envelope = RelayEnvelope::make(found.group.id, Uuid::random(), found.myKeyId, found.item.request.requesterKeyId(),
                                       std::string(RelayMessageKinds::accessObservation.tag), Base64::encode(ByteView(document)), "-",
                                       *RelayMessageKinds::accessObservation.ttlSeconds);
    } catch (...) {
        return then(*this, describe(std::current_exception()));
    }
    auto relay = ports_.relay;
    offMain<std::optional<std::string>>(
        ports_.background, ports_.executor,
        [relay, envelope = std::move(*envelope)]() -> std::optional<std::string> {
            try {
                RelayDeskSupport::requireRelay(relay).post(envelope);
                return std::nullopt;
            } catch (...) {
                return describe(std::current_exception());
            }
        },
        std::move(then));
}

void AccessRequestPoll::recordFetch(Found found, std::function<void()> done) {
    sendObservation(AccessObservationEvent::requestFetched, found,
                    [found, done = std::move(done)](AccessRequestPoll& poll, std::optional<std::string> failure) mutable {
                        if (failure) return poll.fail(*failure, std::move(done));
                        poll.present(std::move(found), std::move(done));
                    });
}

void AccessRequestPoll::present(Found found, std::function<void()> done) {
    // Pending before the second observation leaves, so the model shows the request while it travels.
    if (!desk_->hold(found.item.request, found.group, found.item.envelopeId)) {
        polling_ = false;
        return done();
    }
    const std::string requestId = found.item.request.id;
    sendObservation(AccessObservationEvent::appPresentationEvent, found,
                    [requestId, done = std::move(done)](AccessRequestPoll& poll, std::optional<std::string> failure) mutable {
                        const bool stillHeld = poll.desk_->request() && poll.desk_->request()->id == requestId;
                        if (failure) {
                            if (stillHeld) poll.desk_->withdraw();
                            return poll.fail(*failure, std::move(done));
                        }
                        poll.polling_ = false;
                        if (stillHeld) poll.desk_->showHeld();
                        done();
                    });
}

void AccessRequestPoll::fail(const std::string& description, std::function<void()> done) {
    // The envelope stays on the relay: a later run tries the request again until it expires.
    polling_ = false;
    host_.setErrorMessage(std::string(eventFailure) + description);
    done();
}

}  // namespace vantle
