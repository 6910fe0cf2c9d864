#pragma once

// The relay poll of assist access requests on the helped computer (in the relay rotation of
// the runtime loop, before the peer secret-entry poll): a device of one of the person's groups asks for SSH
// access to this computer with a signed AccessRequest tagged "access-req", and the poll hands it
// to the access desk (AccessApprovalDesk), whose "Access Requested" prompt the person answers.
//
// One request per run, and none while one is pending. The groups that list this device are asked
// in registry order; of a group's requests the first whose bytes are canonical is taken (else the
// first), so one request sent in an old form cannot hide a well-formed one behind it. A request
// already answered in this run, 48 hours old or older, from a key no party of the group lists,
// signed for another group or badly signed is deleted from the relay without a word, and the run
// ends.
//
// Before the prompt opens, the requester is told twice, each time with an observation document
// signed by this device's key (AccessObservationEmitter) in a plain tagged "access-observation-v1"
// envelope that lives 600 s: first that the request was fetched, then that it is being presented.
// The request is made pending before the second observation goes out and the window opens only
// after it went out. When either observation cannot be made or sent, the request is no longer
// pending, its envelope stays on the relay for a later run, the prompt stays closed and the error
// says why; the first observation may already have gone out, and a later run sends the very same
// documents again, which the requester counts as duplicates.
//
// Every relay call runs through the background runner and resumes on the main thread, where the
// observations are made (the emitter belongs to the main thread); a poll that is gone receives
// nothing.

#include "Vantle/Assist/AccessObservationEmitter.h"
#include "Vantle/Intake/AccessApprovalDesk.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/RelayInbox/RelayInboxPoll.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Base/Bytes.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class AccessRequestPoll : public RelayInboxPoll<AccessRequestPoll> {
public:
    using Ports = RelayDeskSupport::PollPorts;

    // The error's opening sentence; the failure's own description follows it.
    static constexpr std::string_view eventFailure =
        "Could not record the access-request app event. The request must use the canonical 1.0 relay format; ask the requester to "
        "submit it again from the current app. ";

    // One request as the relay handed it over: its envelope, the decoded request and its bytes.
    struct Fetched {
        std::string envelopeId;
        AccessRequest request;
        Bytes payload;
    };
    // The index of the item a run takes: the first with canonical bytes, else the first (0).
    static std::size_t choose(const std::vector<Fetched>& items);

    AccessRequestPoll(DeskHost& host, std::shared_ptr<AccessApprovalDesk> desk, std::shared_ptr<AccessObservationEmitter> observations,
                      Ports ports)
        : host_(host), desk_(std::move(desk)), observations_(std::move(observations)), ports_(std::move(ports)) {}

    // One run; `done` runs on the main thread when it is over. Never fails.
    void poll(std::function<void()> done);

private:
    struct Found {
        Fetched item;
        SecretGroup group;
        std::shared_ptr<const DeviceIdentity> identity;
        std::string myKeyId;
    };

    void recordFetch(Found found, std::function<void()> done);
    void present(Found found, std::function<void()> done);
    // Makes the event's document on the main thread and posts it off it; `then` runs with the
    // failure's description or nothing.
    void sendObservation(AccessObservationEvent event, const Found& found,
                         std::function<void(AccessRequestPoll&, std::optional<std::string>)> then);
    void fail(const std::string& description, std::function<void()> done);

    DeskHost& host_;
    std::shared_ptr<AccessApprovalDesk> desk_;
    std::shared_ptr<AccessObservationEmitter> observations_;
    Ports ports_;
};

}  // namespace vantle
