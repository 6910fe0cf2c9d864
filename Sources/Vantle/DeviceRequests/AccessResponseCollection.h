#pragma once

// The request-access lane's relay work for one pending access request: deliver it when its
// current form has not been posted, then, until the lane's wait runs out, poll every 2 s for the
// peer's signed access observations (how far the request got on the peer's computer) and its
// signed answer; record an answer, install an approved grant's tunnel key at the connector, and
// end. Everything learned is also kept in the stores, so the next run of the lane, or the running
// app's outbound-response poll, carries on where this stopped; both sides take the same store
// locks, and an envelope deleted by one is harmless to delete again.
//
// The work runs on a thread of its own while the lane's thread waits for its single signal: none
// of its steps needs the lane's thread. It reports through one Box, written only by the worker
// and read by the lane after the signal.

#include "Vantle/Assist/ApprovedGrantConnectorInstall.h"
#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/OutboundAccessObservationCollector.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceKeyReference.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::AccessResponseCollection {

// A request may be answered until 48 h after it was made; a longer wait would only poll a request
// nobody can answer any more, so waits are cut to it (an infinite one included).
inline constexpr double longestWaitSeconds = 172800;
// The answering device's clock may run a little ahead of ours.
inline constexpr std::chrono::seconds lateDecisionAllowance{300};
inline constexpr std::size_t carriedErrorCharacters = 200;

enum class Status { pending, granted, declined, error };

struct Box {
    PendingOutboundAccessRequest pending;
    std::optional<AccessGrant> grant;
    std::optional<std::string> connect;
    std::optional<ApprovedGrantConnectorInstall::Outcome> connectorInstall;
    Status status = Status::pending;
    // The first 200 characters of the failure that ended the collection.
    std::optional<std::string> error;
};

// One observation document checked against the pending request (OutboundAccessObservationCollector).
using ObservationProcessor = OutboundAccessObservationCollector::Processor;

struct Inputs {
    const RelayMailbox* relay = nullptr;
    const OutboundAccessRequestStore* requests = nullptr;
    const OutboundAssistStore* grants = nullptr;
    AssistConnectorClient* connector = nullptr;
    // Observations are fetched only with a processor and a responder key.
    ObservationProcessor processObservation;
    // Seconds, 0 or more.
    double waitSeconds = 0;
    DeviceKeyReference responder;
    std::string minimumAppVersion;
    SecretGroup group;
    std::string myKeyId;
    std::chrono::milliseconds pollInterval{2000};
};

// The wait a lane may ask for, as the collection keeps it: not below 0, not above 48 h, 0 for
// not-a-number, 48 h for infinity.
double boundedWait(double seconds) noexcept;

// The whole collection on the calling thread; every failure ends in the box, never thrown.
void run(Box& box, const Inputs& inputs) noexcept;

// run() on a thread of its own; the caller blocks until it has signalled its end once.
void runAndWait(Box& box, const Inputs& inputs);

}  // namespace vantle::AccessResponseCollection
