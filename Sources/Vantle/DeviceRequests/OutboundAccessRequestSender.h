#pragma once

// The one place that posts this computer's signed access request to the peer device that must
// answer it, and records that it was posted. Two callers: the request-access lane, for a request a
// person asks for, and the vault model's delivery of the requests that invites pre-authorized.
//
// Both first prepare a pending request (prepare below): a request still open to the same device
// of the same group is taken again unchanged, so the peer never sees two live requests from us;
// otherwise a new one is signed with a free rendezvous port and stored unsent. Only then is it
// submitted. The request travels unsealed as a tagged payload: its integrity rests on its own
// signatures. No lock is held across the post; the store lock covers only the final record.
//
// A post that reached the relay but whose record failed leaves the request unsent in the store,
// so a later pass posts it again under the same request id, and the peer drops the second copy by
// that id.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle::OutboundAccessRequestSender {

// The sentence when all twenty rendezvous ports are held (the dash is U+2013).
inline constexpr std::string_view noFreePortMessage =
    "Every rendezvous port (49340\u201349359) is held by a live grant or a pending request. Cut a grant you no longer "
    "need (`vantle assist cut <grantId> --group <project>`), or widen the connector's PermitListen range first.";
// The crash point between a relay post that succeeded and its record.
inline constexpr const char* postedCrashPoint = "outbound-access-request.posted";

struct Prepared {
    PendingOutboundAccessRequest pending;
    // True when a still-open request was taken again instead of a new one being made.
    bool reused = false;
};

// What a new request is made of, beside the group and this device.
struct NewRequest {
    const SecretGroup* group = nullptr;
    const DeviceIdentity* requester = nullptr;
    std::string responderDisplayName;
    std::string responderDeviceKeyId;
    std::string sshPublicKey;
    std::string reason;
    std::int64_t requestedDays = 0;
    std::optional<std::string> jumpUser;
};

// The first request, in store order, still open at `now` to that device of that group; else a
// new signed request on a free port (DeviceRequestsError::invalid(noFreePortMessage) when none),
// stored unsent before it is handed back. Store, signing and lock errors pass through.
Prepared prepare(const NewRequest& request, const OutboundAssistStore& grants, const OutboundAccessRequestStore& requests, BridgeDate now);

// The display name this computer signs with in the group: the first party holding this device's
// key id, else "Me".
std::string requesterDisplayName(const SecretGroup& group, std::string_view myKeyId);

// Posts the request once when it has no canonicalSubmittedAt, then records submittedAt (kept when
// set) and canonicalSubmittedAt in the store and answers the updated record; answers it unchanged
// otherwise, with nothing posted or written. A post answered other than 202 throws and records
// nothing.
PendingOutboundAccessRequest submitIfNeeded(const PendingOutboundAccessRequest& pending, const RelayMailbox& runtime,
                                            const OutboundAccessRequestStore& store);

// The ports of live outbound grants and of collectible outbound requests that carry one. Grants
// are read first; their read error passes on before the requests are read.
std::set<std::int64_t> heldRendezvousPorts(const OutboundAssistStore& grants, const OutboundAccessRequestStore& requests, BridgeDate now);

}  // namespace vantle::OutboundAccessRequestSender
