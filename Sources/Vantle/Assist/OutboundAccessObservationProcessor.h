#pragma once

// The requester's half of access observations: each observation document the peer's app sent for
// one of this computer's pending access requests is judged by a fresh ledger, after the documents
// already accepted for that request have been replayed into it, and the request's observation
// state records when the peer fetched and when it presented the request. A pure function of its
// arguments; a failure leaves the caller's pending request as it was.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <string_view>

namespace vantle::OutboundAccessObservationProcessor {

// `responderPublicKey` is the key of the device that must answer; its key id must be the pending
// request's responderDeviceKeyId. `minimumAppVersion` is this app's own version. Returns the
// request unchanged for a duplicate, with its observation state brought up to date for an
// accepted document; throws AccessObservationError (or a decoding failure) otherwise.
PendingOutboundAccessRequest process(ByteView document, const PendingOutboundAccessRequest& pending,
                                     const DevicePublicKey& responderPublicKey, std::string_view minimumAppVersion, BridgeDate now);

}  // namespace vantle::OutboundAccessObservationProcessor
