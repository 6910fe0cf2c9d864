#pragma once

// A peer's signed answer to one of this computer's pending access requests: checked against the
// pending request it claims to answer (the device asked, the signature over that very request, a
// decision inside the request's lifetime plus five minutes), then recorded. An approval becomes an
// outbound grant and ends the pending request; a refusal only ends the pending request. The two
// stores' locks are taken one after the other, never nested.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleAssistProtocol/AccessCeremony.h"

#include <optional>
#include <string>
#include <variant>

namespace vantle::OutboundAccessResponseProcessor {

inline constexpr std::string_view mismatchMessage = "The access response did not match the signed pending request.";
inline constexpr std::string_view unusableGrantMessage = "The approved access grant is expired or missing connection coordinates.";
// The request's 48 hours plus five minutes of allowance for the answering device's clock.
inline constexpr std::chrono::seconds decisionAllowance{172800 + 300};

struct Granted {
    AccessGrant grant;
    std::string connect;
    OutboundAssistGrant recorded;
};
struct Declined {
    AccessGrant grant;
};
using Outcome = std::variant<Granted, Declined>;

// Throws AssistError::invalid with one of the two messages above, writing nothing; store and
// lock errors pass through. `now` is the clock the approval's expiry and the record are judged by.
Outcome process(const AccessGrant& grant, const PendingOutboundAccessRequest& pending, const OutboundAssistStore& outboundStore,
                const OutboundAccessRequestStore& pendingStore, const AssistClock& now = assistSystemNow);

// "ssh -J <jump user or root>@<host> -p <port> <local user>@localhost", absent values filled with
// "<rendezvous-host>", 22 and "<their-mac-username>".
std::string connectCommand(const AccessGrant& grant, const std::optional<std::string>& jumpUser);

}  // namespace vantle::OutboundAccessResponseProcessor
