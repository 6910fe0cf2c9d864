/*
 * Finds a signed confirmation request on the relay, shows it in a prompt and sends back a signed
 * answer. find() blocks and works on what it is handed; present() holds its result and opens the
 * prompt. respond() loads the identity off the main thread, asks the device owner when approving,
 * and goes through answer() to finish(), which either keeps the request for another try or marks
 * it handled and clears it. answering_ stays set from respond() until finish() or an early exit,
 * so one answer runs at a time.
 */
#include "Vantle/Intake/DeviceConfirmationDesk.h"

#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantlePlatform/Base/Error.h"

#include <utility>

namespace vantle {

// Key ids are compared as exact strings; a key listed under two parties gives the name of the
// earlier one.
std::optional<std::string> DeviceConfirmationDesk::partyListing(const SecretGroup& group, const std::string& keyId) {
    for (const Party& party : group.parties) {
        for (const DeviceKeyReference& device : party.devices) {
            if (device.id == keyId) return party.displayName;
        }
    }
    return std::nullopt;
}

std::string DeviceConfirmationDesk::ownDisplayName(const SecretGroup& group, const std::string& keyId) {
    return partyListing(group, keyId).value_or("Me");
}

std::optional<DeviceConfirmationDesk::Found>
DeviceConfirmationDesk::find(RelayDeskSupport::OwnGroups& own, const std::shared_ptr<const RelayMailbox>& relay,
                             const std::set<std::string>& handled, const std::shared_ptr<const AnsweredRequestStore>&, BridgeDate now) {
    for (SecretGroup& group : own.groups) {
        auto requests =
            RelayDeskSupport::waitingRequests<AuthRequest>(relay, RelayMessageKinds::authRequest, group, DeviceKeyId(own.keyId));
        // A group with no result and a group with nothing waiting are treated alike: the search
        // moves on to the next one.
        if (!requests || requests->empty()) continue;
        auto& [envelopeId, request, data] = requests->front();
        const auto requester = partyListing(group, request.requesterKeyId());
        // The request names the group it was signed for: one relayed through another
        // group is a stranger's here too.
        const bool drop = handled.contains(request.id) || now - request.createdAt > staleAfter || !requester ||
                          request.groupId != group.id || !request.verifySignature();
        // The age limit is exclusive: a request 3600 seconds old is still shown, one of 3601 is
        // deleted. The signature is verified last, after the cheaper checks have passed.
        if (drop) {
            RelayDeskSupport::requireRelay(relay).ack(envelopeId);
            return std::nullopt;
        }
        // The group is moved out of own.groups, so the list is spent after this; the requester's
        // name is a copy taken earlier and survives the move.
        return Found{std::move(envelopeId), std::move(request), std::move(group), *requester};
    }
    return std::nullopt;
}

void DeviceConfirmationDesk::present(Found found) {
    hold(std::move(found), Property::pendingAuthRequest);
    host_.showPrompt(PromptKind::authRequest);
}

void DeviceConfirmationDesk::show(std::optional<AuthRequest> request) { showAsGiven(std::move(request), Property::pendingAuthRequest); }

void DeviceConfirmationDesk::respond(bool approved) {
    if (!pending_ || answering_) return;
    answering_ = true;
    offMain<std::shared_ptr<const DeviceIdentity>>(
        [identity = ports_.identity] { return RelayDeskSupport::identityOrNone(identity); },
        [approved](DeviceConfirmationDesk& desk, std::shared_ptr<const DeviceIdentity> identity) {
            // The request may have been cleared while the identity was being read, so it is looked
            // at again before use.
            if (!identity || !desk.pending_) {
                desk.answering_ = false;  // no identity: nothing is sent and the prompt stays
                return;
            }
            // A decline needs no device-owner check and goes straight to the relay.
            if (!approved) return desk.answer(false, std::move(identity));
            const std::string reason = "Approve " + desk.pending_->requester + "'s request in " + desk.pending_->group.displayName;
            if (!desk.ports_.askDeviceOwner) {
                desk.answering_ = false;
                return desk.host_.setErrorMessage("Device authentication is unavailable");
            }
            // Held weakly, so a check still waiting for the person does not keep the desk alive.
            std::weak_ptr<DeviceConfirmationDesk> weak = desk.weak_from_this();
            desk.ports_.askDeviceOwner(reason, [weak, identity](std::exception_ptr failure) {
                auto held = weak.lock();
                if (!held) return;
                if (failure) {
                    held->answering_ = false;
                    // A check the person cancelled is no error: the prompt stays without a
                    // message, and respond() can be called again.
                    if (!RelayDeskSupport::cancelledByPerson(failure)) held->host_.setErrorMessage(describe(failure));
                    return;
                }
                held->answer(true, identity);
            });
        });
}

void DeviceConfirmationDesk::answer(bool approved, std::shared_ptr<const DeviceIdentity> identity) {
    if (!pending_) {
        answering_ = false;
        return;
    }
    // Copied, because the background job must not read the desk's own state while the main thread
    // may change it.
    const Pending pending = *pending_;
    const BridgeDate now = host_.now();
    auto relay = ports_.relay;
    offMain<std::optional<std::string>>(
        [pending, approved, identity, relay, now]() -> std::optional<std::string> {
            // Any failure to sign or post becomes text, so it reaches finish() as a value and
            // answering_ is reset there.
            std::optional<std::string> failure;
            try {
                const std::string myKeyId = identity->publicKey().keyID();
                const AuthResponse response =
                    AuthCeremony::respond(pending.request, approved, *identity, ownDisplayName(pending.group, myKeyId), now);
                RelayDeskSupport::requireRelay(relay).postAuthResponse(response, GroupId(pending.group.id),
                                                                       DeviceKeyId(pending.request.requesterKeyId()));
            } catch (...) {
                failure = describe(std::current_exception());
            }
            // An approval that did not reach the relay keeps its envelope, so it can be given again.
            if ((!failure || !approved) && pending.envelopeId && relay) relay->ack(*pending.envelopeId);
            return failure;
        },
        [approved](DeviceConfirmationDesk& desk, std::optional<std::string> failure) { desk.finish(approved, std::move(failure)); });
}

void DeviceConfirmationDesk::finish(bool approved, std::optional<std::string> failure) {
    answering_ = false;
    if (!pending_) return;
    // A failed approval returns before the request is marked handled or cleared; a failed decline
    // goes on, setting the error on the host and still ending the request.
    if (failure && approved) return setPromptError(std::move(failure));
    if (failure) {
        host_.setErrorMessage(std::move(failure));
    } else if (approved) {
        host_.announce("Approved " + pending_->requester + "'s request in " + pending_->group.displayName);
    } else {
        host_.announce("Declined " + pending_->requester + "'s request");
    }
    // Must come before clear(), which drops the pending request this id is read from.
    handled_.insert(pending_->request.id);
    clear();
}

void DeviceConfirmationDesk::clear() {
    showAsGiven(std::nullopt, Property::pendingAuthRequest);
    if (promptError_) setPromptError(std::nullopt);
    host_.closePrompt(PromptKind::authRequest);
}

}  // namespace vantle
