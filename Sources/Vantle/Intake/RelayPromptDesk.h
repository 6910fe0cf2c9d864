#pragma once

// What the desks that show a peer's relay request in a prompt of their own share (the device
// confirmations and peer secret entry): one prompt at a time, the poll that looks for the next
// request only while none is shown, the request as shown beside the one received, the prompt's
// own error line and the requests answered in this run.
//
// A poll goes off the main thread for this device's groups and the desk's own search of them
// (Desk::find, which acknowledges on the relay what it passes over), then shows what it found
// through Desk::present on the main thread, unless a request came to be shown meanwhile. A desk
// that is gone receives nothing.

#include "Vantle/Intake/AnsweredRequestStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleRelayProtocol/RelayMailbox.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vantle {

template <class Desk, class Request, class DeskProperty>
class RelayPromptDesk : public Observable<DeskProperty>, public std::enable_shared_from_this<Desk> {
public:
    using Property = DeskProperty;

    struct Ports : RelayDeskSupport::PollPorts {
        // The device owner's password before an answer that gives something goes out.
        DeviceOwnerCheck askDeviceOwner;
    };

    // One poll; `done` runs on the main thread when it is over. Never fails.
    void poll(std::function<void()> done) {
        // One prompt at a time: while one is pending, further requests wait on the relay unfetched.
        if (shown_ || polling_ || (ports_.mayHaveGroups && !ports_.mayHaveGroups())) return done();
        polling_ = true;
        offMain<std::optional<Found>>(
            [identity = ports_.identity, groups = ports_.groups, relay = ports_.relay, answered = ports_.answered, handled = handled_,
             now = host_.now()]() -> std::optional<Found> {
                auto own = RelayDeskSupport::ownGroups(identity, groups);
                if (!own) return std::nullopt;  // tried again on the next pass
                return Desk::find(*own, relay, handled, answered, now);
            },
            [done = std::move(done)](Desk& desk, std::optional<Found> found) {
                RelayPromptDesk& base = desk;
                base.polling_ = false;
                if (found && !base.shown_) desk.present(std::move(*found));
                done();
            });
    }

    // The request as shown: its requesterDisplayName is the party that lists the requester's key.
    const std::optional<Request>& request() const { return shown_; }
    const std::optional<std::string>& promptError() const { return promptError_; }
    const std::set<std::string>& handledRequestIds() const { return handled_; }
    bool isAnswering() const { return answering_; }
    // Whether the app runs a long operation (its host's busy state), which the prompt shows as progress.
    bool appIsBusy() const { return host_.isBusy(); }

protected:
    using Pending = RelayDeskSupport::PendingRequest<Request>;
    // What one poll found to show.
    using Found = RelayDeskSupport::FoundRequest<Request>;

    RelayPromptDesk(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // Shows a request as given, without a group or a relay envelope (none clears), and tells the
    // windows through `pendingProperty`.
    void showAsGiven(std::optional<Request> request, Property pendingProperty) {
        if (!request) {
            pending_.reset();
            shown_.reset();
            this->changed(pendingProperty);
            return;
        }
        pending_ = Pending{*request, SecretGroup{}, std::nullopt, request->requesterDisplayName};
        shown_ = std::move(request);
        this->changed(pendingProperty);
    }

    // Takes what a poll found as the pending request and shows it under the name of the party
    // that lists the requester.
    void hold(Found found, Property pendingProperty) {
        Request shown = found.request;
        shown.requesterDisplayName = found.requester;
        pending_ = Pending::of(std::move(found));
        shown_ = std::move(shown);
        this->changed(pendingProperty);
    }

    void setPromptError(std::optional<std::string> error) {
        promptError_ = std::move(error);
        this->changed(Property::promptError);
    }

    // Runs `work` through the background runner and `then` on the main thread while the desk lives.
    template <class Result>
    void offMain(std::function<Result()> work, std::function<void(Desk&, Result)> then) {
        runOffMain<Desk, Result>(this->weak_from_this(), ports_.background, ports_.executor, std::move(work), std::move(then));
    }

    DeskHost& host_;
    Ports ports_;
    std::optional<Pending> pending_;
    std::optional<Request> shown_;
    std::optional<std::string> promptError_;
    std::set<std::string> handled_;
    bool polling_ = false;
    bool answering_ = false;
};

}  // namespace vantle
