#pragma once

// The requester's collection of the signed app events a peer's app sends for one of this
// computer's pending access requests ("request-fetched", then "app-presentation-event"): fetched
// from the relay, taken in sequence order, judged against the pending request and recorded on it
// in the pending store. Both the request-access lane and the running app's response poll collect
// through here, so a document is treated the same whichever of them meets it first.
//
// What leaves the relay: a document accepted (recorded, or the same bytes met again) and a
// document refused for what it is (a wrong device, a bad signature, a stale or future stamp, an
// older app, a conflicting duplicate, one that does not decode as its event). What stays: a
// document that does not parse or names another request (it is someone else's), one refused as
// out of order or of another scope (it may be good once the event it waits for has arrived), and
// one whose event could not be recorded because the pending store failed here: the failure is
// ours, not the document's, so the next run takes it again rather than losing the event.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantlePlatform/Base/Bytes.h"

#include <functional>
#include <string_view>

namespace vantle::OutboundAccessObservationCollector {

// One document judged against the pending request: the request with its observation state
// brought up to date (unchanged for a duplicate). Throws AccessObservationError for a refused
// document, another error for one that does not decode. OutboundAccessObservationProcessor's
// process in the app.
using Processor = std::function<PendingOutboundAccessRequest(ByteView document, const PendingOutboundAccessRequest& pending,
                                                             const DevicePublicKey& responderPublicKey, std::string_view minimumAppVersion,
                                                             BridgeDate now)>;

// The pending request with every document accepted in this call recorded (the same value when
// nothing changed); each change is written with `pendingStore.upsert` before the next document.
// Throws when the relay fetch fails.
PendingOutboundAccessRequest collect(const PendingOutboundAccessRequest& pending, const DevicePublicKey& responderPublicKey,
                                     std::string_view minimumAppVersion, const RelayMailbox& relay,
                                     const OutboundAccessRequestStore& pendingStore, BridgeDate now, const Processor& process);

}  // namespace vantle::OutboundAccessObservationCollector
