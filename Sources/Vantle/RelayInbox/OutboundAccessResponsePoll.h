#pragma once

// The running app's receiving end of this computer's own access requests to peers (in the relay
// rotation of the runtime loop, before the peer secret replies). For each pending request of this device,
// in a group that still holds it: the peer's signed app events are recorded on the request
// (OutboundAccessObservationCollector), then its signed answer is looked for. An answer that is
// not the named device's, not signed over this very request or decided after the request's 48 h
// plus five minutes is deleted on the relay; a valid one is recorded (an approval becomes an
// outbound grant and its tunnel key goes to the rendezvous connector; either way the pending row
// goes), deleted on the relay and told to the person. One answer per run at most; a run that
// records none drops the pending requests past their 96 h.
//
// A recording that fails (the answer does not match, the approval is unusable, a store failed)
// sets the error and ends the run with the answer left on the relay, so every later run meets it
// and says so again until the request lapses.
//
// Every relay call, store lock and tool run happens off the main thread, one after another, and
// no lock is held while the relay or the tool is waited for (the stores lock per operation).

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/OutboundAccessObservationCollector.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/RelayInbox/RelayInboxPoll.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class OutboundAccessResponsePoll : public RelayInboxPoll<OutboundAccessResponsePoll> {
public:
    struct Ports {
        // This device's identity; throws when it cannot be had.
        std::function<std::shared_ptr<const DeviceIdentity>()> identity;
        // The groups of the registry, in registry order; throws when it cannot be read.
        std::function<std::vector<SecretGroup>()> groups;
        // None: no request is handled.
        std::shared_ptr<const RelayMailbox> relay;
        std::optional<OutboundAccessRequestStore> requests;
        std::optional<OutboundAssistStore> grants;
        // A fresh connector client for each approval (the production tool of the account).
        std::function<std::unique_ptr<AssistConnectorClient>()> connector;
        // The judge of the peer's app events; none collects no events.
        OutboundAccessObservationCollector::Processor processObservation;
        // This app's version, the oldest a peer's app may run; none collects no events.
        std::function<std::optional<std::string>()> appVersion;
        // The wall clock, read where a step needs the time; the system clock when absent.
        std::function<BridgeDate()> now;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    OutboundAccessResponsePoll(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // One run; `done` runs on the main thread when it is over. Never fails.
    void poll(std::function<void()> done);

    // What a run leaves for the main thread: the activity lines in order, and the error to set.
    struct Outcome {
        std::vector<std::string> announcements;
        std::optional<std::string> error;
    };
    // The run itself, on the calling thread.
    static Outcome run(const Ports& ports);

private:
    DeskHost& host_;
    Ports ports_;
};

}  // namespace vantle
