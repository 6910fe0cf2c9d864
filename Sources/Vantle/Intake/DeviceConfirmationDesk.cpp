#include "Vantle/Intake/DeviceConfirmationDesk.h"

#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantlePlatform/Base/Error.h"

#include <utility>

namespace vantle {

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

template <class Result>
void DeviceConfirmationDesk::offMain(std::function<Result()> work, std::function<void(DeviceConfirmationDesk&, Result)> then) {
    runOffMain<DeviceConfirmationDesk, Result>(weak_from_this(), ports_.background, ports_.executor, std::move(work), std::move(then));
}

void DeviceConfirmationDesk::poll(std::function<void()> done) {
    // One prompt at a time: while one is pending, further requests wait on the relay unfetched.
    if (shown_ || polling_ || (ports_.mayHaveGroups && !ports_.mayHaveGroups())) return done();
    polling_ = true;
    const BridgeDate now = host_.now();
    auto identity = ports_.identity;
    auto groups = ports_.groups;
    auto relay = ports_.relay;
    std::set<std::string> handled = handled_;
    offMain<std::optional<Found>>(
        [identity, groups, relay, handled = std::move(handled), now]() -> std::optional<Found> {
            auto own = RelayDeskSupport::ownGroups(identity, groups);
            if (!own) return std::nullopt;  // tried again on the next slot-0 pass
            const std::string& myKeyId = own->keyId;
            for (SecretGroup& group : own->groups) {
                auto requests =
                    RelayDeskSupport::waitingRequests<AuthRequest>(relay, RelayMessageKinds::authRequest, group, DeviceKeyId(myKeyId));
                if (!requests || requests->empty()) continue;
                auto& [envelopeId, request, data] = requests->front();
                const auto requester = partyListing(group, request.requesterKeyId());
                // The request names the group it was signed for: one relayed through another
                // group is a stranger's here too.
                const bool drop = handled.contains(request.id) || now - request.createdAt > staleAfter || !requester ||
                                  request.groupId != group.id || !request.verifySignature();
                if (drop) {
                    RelayDeskSupport::requireRelay(relay).ack(envelopeId);
                    return std::nullopt;
                }
                return Found{std::move(envelopeId), std::move(request), std::move(group), *requester};
            }
            return std::nullopt;
        },
        [done = std::move(done)](DeviceConfirmationDesk& desk, std::optional<Found> found) {
            desk.polling_ = false;
            if (found && !desk.shown_) desk.present(std::move(*found));
            done();
        });
}

void DeviceConfirmationDesk::present(Found found) {
    AuthRequest shown = found.request;
    shown.requesterDisplayName = found.requester;
    pending_ = Pending::of(std::move(found));
    shown_ = std::move(shown);
    changed(Property::pendingAuthRequest);
    host_.showPrompt(PromptKind::authRequest);
}

void DeviceConfirmationDesk::show(std::optional<AuthRequest> request) {
    if (!request) {
        pending_.reset();
        shown_.reset();
        changed(Property::pendingAuthRequest);
        return;
    }
    pending_ = Pending{*request, SecretGroup{}, std::nullopt, request->requesterDisplayName};
    shown_ = std::move(request);
    changed(Property::pendingAuthRequest);
}

void DeviceConfirmationDesk::respond(bool approved) {
    if (!pending_ || answering_) return;
    answering_ = true;
    offMain<std::shared_ptr<const DeviceIdentity>>(
        [identity = ports_.identity] { return RelayDeskSupport::identityOrNone(identity); },
        [approved](DeviceConfirmationDesk& desk, std::shared_ptr<const DeviceIdentity> identity) {
            if (!identity || !desk.pending_) {
                desk.answering_ = false;  // no identity: nothing is sent and the prompt stays
                return;
            }
            if (!approved) return desk.answer(false, std::move(identity));
            const std::string reason = "Approve " + desk.pending_->requester + "'s request in " + desk.pending_->group.displayName;
            if (!desk.ports_.askDeviceOwner) {
                desk.answering_ = false;
                return desk.host_.setErrorMessage("Device authentication is unavailable");
            }
            std::weak_ptr<DeviceConfirmationDesk> weak = desk.weak_from_this();
            desk.ports_.askDeviceOwner(reason, [weak, identity](std::exception_ptr failure) {
                auto held = weak.lock();
                if (!held) return;
                if (failure) {
                    held->answering_ = false;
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
    const Pending pending = *pending_;
    const BridgeDate now = host_.now();
    auto relay = ports_.relay;
    offMain<std::optional<std::string>>(
        [pending, approved, identity, relay, now]() -> std::optional<std::string> {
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
    if (failure && approved) return setPromptError(std::move(failure));
    if (failure) {
        host_.setErrorMessage(std::move(failure));
    } else if (approved) {
        host_.announce("Approved " + pending_->requester + "'s request in " + pending_->group.displayName);
    } else {
        host_.announce("Declined " + pending_->requester + "'s request");
    }
    handled_.insert(pending_->request.id);
    clear();
}

void DeviceConfirmationDesk::setPromptError(std::optional<std::string> error) {
    promptError_ = std::move(error);
    changed(Property::promptError);
}

void DeviceConfirmationDesk::clear() {
    pending_.reset();
    shown_.reset();
    changed(Property::pendingAuthRequest);
    if (promptError_) setPromptError(std::nullopt);
    host_.closePrompt(PromptKind::authRequest);
}

}  // namespace vantle
