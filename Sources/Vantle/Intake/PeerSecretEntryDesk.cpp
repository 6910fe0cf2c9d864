/*
 * Shows one waiting secret request from a group member's device and sends back either the typed
 * value, sealed, or a decline. find() picks the first acceptable envelope and discards
 * unacceptable ones it meets, and present() puts the result in the prompt. respond() then loads
 * the device identity, checks expiry, requester confirmation and the device owner, and hands over
 * to answer(), which seals and posts off the main thread before finish() updates the desk.
 * answering_ guards the whole stretch, and endAnswer() is where it is released.
 */
#include "Vantle/Intake/PeerSecretEntryDesk.h"

#include "Vantle/Intake/ActionItems.h"
#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include <utility>

namespace vantle {

namespace {

// Whether the request may be shown; the checks run in this order and the first that fails rejects it.
bool acceptable(const PeerSecretEntryRequest& request, const SecretGroup& group, const std::set<std::string>& handled,
                const std::shared_ptr<const AnsweredRequestStore>& answered, BridgeDate now) {
    // The local lookups come first and the signature check last, so a request already handled,
    // meant for another group or expired costs no cryptography.
    if (handled.contains(request.id) || request.groupId != group.id || !request.isAwaitingResponse(now)) return false;
    if (answered && answered->contains(AnsweredRequestStore::Kind::peerSecretRequest, request.requesterKeyId(), request.id, now))
        return false;
    // A malformed request makes validate() throw; that counts as a rejection here, so one bad
    // envelope does not stop find() from reaching the next.
    try {
        request.validate();
    } catch (...) {
        return false;
    }
    return DeviceConfirmationDesk::partyListing(group, request.requesterKeyId()).has_value() && request.verifySignature();
}

}  // namespace

std::string PeerSecretEntryDesk::unconfirmedRequesterSentence(const std::string& requester) {
    return requester + "\u2019s device is not confirmed yet. Compare the six words with " + requester +
           " (Confirm devices), then answer the request.";
}

// Consumes `own`: the group of the request found is moved out of own.groups, so the caller should
// not read that group there afterwards. Requests behind the one found are left unacknowledged for
// a later call.
std::optional<PeerSecretEntryDesk::Found> PeerSecretEntryDesk::find(RelayDeskSupport::OwnGroups& own,
                                                                    const std::shared_ptr<const RelayMailbox>& relay,
                                                                    const std::set<std::string>& handled,
                                                                    const std::shared_ptr<const AnsweredRequestStore>& answered,
                                                                    BridgeDate now) {
    for (SecretGroup& group : own.groups) {
        auto requests = RelayDeskSupport::waitingRequests<PeerSecretEntryRequest>(relay, RelayMessageKinds::peerSecretRequest, group,
                                                                                  DeviceKeyId(own.keyId));
        if (!requests) continue;
        for (auto& [envelopeId, request, data] : *requests) {
            if (!acceptable(request, group, handled, answered, now)) {
                // Acknowledged so that the relay does not offer the rejected envelope again on the
                // next search.
                relay->ack(envelopeId);
                continue;
            }
            // Read before the moves in the next statement, which empty the group and the request.
            // The dereference holds because acceptable() has just required this listing to exist.
            std::string requester = *DeviceConfirmationDesk::partyListing(group, request.requesterKeyId());
            return Found{std::move(envelopeId), std::move(request), std::move(group), std::move(requester)};
        }
    }
    return std::nullopt;
}

void PeerSecretEntryDesk::present(Found found) {
    // Worked out while `found` is still whole, since hold() below takes it over. The value is
    // emptied as well, so text typed for an earlier request cannot be sent to this requester.
    requesterConfirmed_ = ActionItems::peerRequesterConfirmedInPerson(found.group, found.request);
    value_ = SecretBytes();
    hold(std::move(found), Property::pendingPeerSecretEntryRequest);
    host_.showPrompt(PromptKind::peerSecretEntry);
}

void PeerSecretEntryDesk::show(std::optional<PeerSecretEntryRequest> request, bool requesterConfirmedInPerson) {
    // Without a request the confirmation is false whatever the caller passed. A value already
    // typed is kept when a request is given and dropped only when there is none.
    requesterConfirmed_ = request && requesterConfirmedInPerson;
    if (!request) value_ = SecretBytes();
    showAsGiven(std::move(request), Property::pendingPeerSecretEntryRequest);
}

void PeerSecretEntryDesk::respond(PeerSecretEntryOutcome outcome, std::function<void()> done) {
    // A second call during an answer, such as a double click, changes nothing: its own `done` runs
    // at once and the first call's stays in place.
    if (!pending_ || answering_) {
        if (done) done();
        return;
    }
    answering_ = true;
    answerDone_ = std::move(done);
    publishBusy();
    offMain<std::shared_ptr<const DeviceIdentity>>(
        [identity = ports_.identity] { return RelayDeskSupport::identityOrNone(identity); },  // blocks: off the main thread
        [outcome](PeerSecretEntryDesk& desk, std::shared_ptr<const DeviceIdentity> identity) {
            // The request may have left the desk while the identity was being loaded, so pending_
            // is tested again before it is used.
            if (!identity || !desk.pending_) {
                return desk.endAnswer();  // no identity: nothing is sent and the prompt stays
            }
            // Checked before the outcome, so declining an expired request also takes the expiry
            // path and posts no reply.
            if (!desk.pending_->request.isAwaitingResponse(desk.host_.now())) return desk.expire();
            desk.setPromptError(std::nullopt);
            if (outcome == PeerSecretEntryOutcome::declined) return desk.answer(outcome, std::move(identity));
            // A device that came in by invite holds only what the relay carried: the relay could
            // have put its own key there. The value goes only to a device whose six words were compared.
            if (!desk.requesterConfirmed_) {
                desk.setPromptError(unconfirmedRequesterSentence(desk.pending_->requester));
                return desk.endAnswer();
            }
            const PeerSecretEntryRequest& request = desk.pending_->request;
            const std::string reason = "Send " + ActionItems::peerDisplayKey(request) + " to " + request.project +
                                       " production, sealed to " + desk.pending_->requester;
            if (!desk.ports_.askDeviceOwner) {
                desk.host_.setErrorMessage("Device authentication is unavailable");
                return desk.endAnswer();
            }
            std::weak_ptr<PeerSecretEntryDesk> weak = desk.weak_from_this();
            desk.ports_.askDeviceOwner(reason, [weak, identity](std::exception_ptr failure) {
                auto held = weak.lock();
                if (!held) return;
                if (failure) {
                    // Dismissing the owner check is the person's own choice and shows no error.
                    // Either way the answer ends with the request still pending, so it can be
                    // tried again.
                    if (!RelayDeskSupport::cancelledByPerson(failure)) held->host_.setErrorMessage(describe(failure));
                    return held->endAnswer();
                }
                held->answer(PeerSecretEntryOutcome::entered, identity);
            });
        });
}

// Needs a pending request, which respond() has checked; the envelope id is read from it before the
// job starts. The desk is cleared only after the acknowledgement job has come back.
void PeerSecretEntryDesk::expire() {
    auto relay = ports_.relay;
    offMain<bool>(
        [relay, envelopeId = pending_->envelopeId] {
            if (relay && envelopeId) relay->ack(*envelopeId);
            return true;
        },
        [](PeerSecretEntryDesk& desk, bool) {
            if (desk.pending_) {
                // Copied because clear() empties the desk before the announcement needs the
                // requester's name.
                const Pending pending = *desk.pending_;
                desk.handled_.insert(pending.request.id);
                desk.clear();
                desk.host_.announce("That secret request expired; ask " + pending.requester + " to send a new one");
            }
            desk.endAnswer();
        });
}

void PeerSecretEntryDesk::answer(PeerSecretEntryOutcome outcome, std::shared_ptr<const DeviceIdentity> identity) {
    if (!pending_) return endAnswer();
    // The job gets its own copies of the request, the time and the ports, so it never touches the
    // desk's fields from the background thread.
    const Pending pending = *pending_;
    const BridgeDate now = host_.now();
    auto relay = ports_.relay;
    auto answered = ports_.answered;
    // The one copy of the value that leaves the desk: wiped storage, dropped when the send ends.
    auto value = std::make_shared<SecretBytes>();
    if (outcome == PeerSecretEntryOutcome::entered) *value = SecretBytes(value_.exposedView());
    offMain<std::optional<std::string>>(
        [pending, outcome, identity, relay, answered, now, value]() -> std::optional<std::string> {
            std::optional<std::string> failure;
            try {
                const std::string myKeyId = identity->publicKey().keyID();
                // A view into `value`, not a copy, so the buffer may be emptied only once
                // makeReply() has returned. It is emptied before the post, so the plain text does
                // not wait on the relay. For a decline it stays nullopt.
                std::optional<std::string_view> typed;
                if (outcome == PeerSecretEntryOutcome::entered) typed = exposedText(*value);
                const PeerSecretEntrySealedPayload reply = PeerSecretEntryCeremony::makeReply(
                    pending.request, outcome, typed, *identity, DeviceConfirmationDesk::ownDisplayName(pending.group, myKeyId), now);
                *value = SecretBytes();
                RelayDeskSupport::requireRelay(relay).post(
                    PeerSecretEntryCeremony::sealReply(reply, *identity, pending.request, Uuid::random()));
            } catch (...) {
                *value = SecretBytes();
                failure = describe(std::current_exception());
            }
            // A value that did not go out keeps its envelope: the person may mend it or send again.
            const bool ends = !failure || outcome == PeerSecretEntryOutcome::declined;
            // Remembered before its envelope goes, so that no restart in between shows it again.
            if (ends && answered)
                (void)answered->remember(AnsweredRequestStore::Kind::peerSecretRequest, pending.request.requesterKeyId(),
                                         pending.request.id, pending.request.respondBy(), now);
            if (ends && relay && pending.envelopeId) relay->ack(*pending.envelopeId);
            return failure;
        },
        [outcome](PeerSecretEntryDesk& desk, std::optional<std::string> failure) { desk.finish(outcome, std::move(failure)); });
}

void PeerSecretEntryDesk::finish(PeerSecretEntryOutcome outcome, std::optional<std::string> failure) {
    // The request may have been cleared while the send ran; then there is nothing to update, but
    // the answer must still be ended.
    if (!pending_) return endAnswer();
    const bool entered = outcome == PeerSecretEntryOutcome::entered;
    // A value that did not go out stays typed in the open prompt, so it can be mended or sent again.
    if (failure && entered) {
        setPromptError(std::move(failure));
        return endAnswer();
    }
    // Only a decline gets here with a failure. Its error goes to the host because the prompt is
    // about to close, and the request is then closed like a successful one.
    if (failure) host_.setErrorMessage(std::move(failure));
    const Pending pending = *pending_;
    value_ = SecretBytes();
    handled_.insert(pending.request.id);
    clear();
    if (entered) {
        host_.announce("Sent " + ActionItems::peerDisplayKey(pending.request) + " for " + pending.request.project + " to " +
                       pending.requester + ", sealed");
    } else {
        host_.announce("Declined " + pending.requester + "'s secret request for " + pending.request.project);
    }
    endAnswer();
}

void PeerSecretEntryDesk::endAnswer() {
    answering_ = false;
    publishBusy();
    // The callback is taken out of the field before it runs, so it fires once, and a respond()
    // made from inside it can set a new one. answering_ is already false by then, so that call is
    // accepted.
    if (auto done = std::exchange(answerDone_, {})) done();
}

bool PeerSecretEntryDesk::canSubmit() const {
    return shown_ && !host_.isBusy() && PeerSecretEntryPolicy::acceptsValue(exposedText(value_));
}

// Called after answering_ has changed in either direction, so the host is told once the new state
// is in place.
void PeerSecretEntryDesk::publishBusy() { host_.busyChanged(); }

void PeerSecretEntryDesk::clear() {
    requesterConfirmed_ = false;
    value_ = SecretBytes();
    showAsGiven(std::nullopt, Property::pendingPeerSecretEntryRequest);
    changed(Property::peerSecretEntryValue);
    // Guarded so that clearing a prompt that shows no error publishes no change for it.
    if (promptError_) setPromptError(std::nullopt);
    host_.closePrompt(PromptKind::peerSecretEntry);
}

}  // namespace vantle
