#pragma once

// `--assist-status`: both sides of assist on this computer in one document. The grants it gave
// (and whether the embedded server admits their operator keys), the grants it holds and the access
// requests it sent, the access requests its invites asked for, the access requests that wait on
// the relay for this computer, port collisions among the held grants, and the tunnel daemon's
// service. Every source that cannot be read leaves only its own part empty; the lane always prints
// and exits 0. Its only writes are housekeeping: expired pending requests pruned, the assist
// folder and its lock files made, and this computer's device identity made by the relay check.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistStatusLane {

inline constexpr std::string_view flag = "--assist-status";
// The relay check's bound: the lane never waits longer for the relay.
inline constexpr std::chrono::milliseconds inboundCheckLimit{8000};

// An access request that a peer addressed to this computer and that waits on the relay.
struct PendingInboundRequestRow {
    std::string requestId;
    std::string requesterName;
    std::string groupDisplayName;
    std::optional<std::string> project;
    std::int64_t requestedDays = 0;
    BridgeDate createdAt{};
    BridgeDate respondBy{};
    bool awaitingResponse = false;

    static PendingInboundRequestRow of(const AccessRequest& request, const SecretGroup& group, BridgeDate now);
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PendingInboundRequestRow;
        return std::make_tuple(field("requestId", &R::requestId), field("requesterName", &R::requesterName),
                               field("groupDisplayName", &R::groupDisplayName), field("project", &R::project),
                               field("requestedDays", &R::requestedDays), field("createdAt", &R::createdAt),
                               field("respondBy", &R::respondBy), field("awaitingResponse", &R::awaitingResponse));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const PendingInboundRequestRow&, const PendingInboundRequestRow&) = default;
};

// How many member groups were asked and how many of them did not answer.
struct InboundCheckOutcome {
    std::size_t groupsAsked = 0;
    std::size_t failed = 0;
    // "<failed> of <asked> group(s) did not answer, so an empty list here means unknown, not none.";
    // nothing when every group answered.
    std::optional<std::string> note() const;
};

struct InboundCheck {
    std::vector<PendingInboundRequestRow> rows;
    bool checked = false;
    std::optional<std::string> note;
};

// What the worker reads, so that a test can give each part its own behaviour. Each may throw.
struct InboundSources {
    // This computer's device key id (its identity made when it has none).
    std::function<std::string()> ownKeyId;
    std::function<std::vector<SecretGroup>()> groups;
    // The decodable "access-req" requests addressed to the key id in the group, relay order.
    std::function<std::vector<AccessRequest>(const SecretGroup& group, const std::string& keyId)> fetch;
};
// The identity store, the group registry and the relay client of this app.
InboundSources defaultInboundSources();

// The worker's work, on the calling thread: member groups asked one after another, only requests
// from a device of that group whose signature verifies kept, in group then relay order.
InboundCheck collectInbound(BridgeDate now, const InboundSources& sources);

// The check as the lane runs it: the worker on a thread of its own, the caller waiting at most
// `limit` on the boot clock. The two share one jointly owned holder written under its lock, so a
// worker that ends after the caller gave up writes only into the holder it co-owns. On time-out:
// no rows, not checked, "The relay did not answer within 8s." (the limit in whole seconds). Rows
// come out newest createdAt first, equal dates in collected order.
InboundCheck inboundRequests(BridgeDate now, InboundSources sources = defaultInboundSources(),
                             std::chrono::milliseconds limit = inboundCheckLimit);

// The tunnel daemon's service as the status reports it.
struct LaunchAgentFacts {
    bool loaded = false;
    bool installed = false;
    bool pathStale = false;
};

// Everything the document is made of, read by the lane (or given by a test).
struct Inputs {
    BridgeDate now{};
    std::vector<StoredAssistGrant> inboundGrants;
    // Whether the embedded server admits the grant's operator key (the provisioner's own rule).
    std::function<bool(const std::string& grantId)> operatorKeyInstalled;
    std::vector<OutboundAssistGrant> outboundGrants;
    bool outboundGrantRecordPresent = false;
    std::vector<PendingOutboundAccessRequest> pendingOutboundRequests;
    bool pendingOutboundRequestRecordPresent = false;
    std::vector<InviteAccessPreauthorization> invitePreauthorizations;
    InboundCheck inbound;
    LaunchAgentFacts launchAgent;
};

inline constexpr std::string_view baseNote =
    "Presence offline does not mean assist is unavailable. Standing grants use the systemd user unit tunnel daemon; SSH needs an "
    "active grant + live reverse tunnel + computer on. A pending access request remains actionable until its respondBy "
    "deadline; the command's local wait ending does not cancel it. Relay submission, signed peer-app events, a signed human "
    "decision, an active grant, connector listening, and strict SSH identity proof are reported separately; null transport "
    "proof means unmeasured. The agent stays installed and idle between grants \xE2\x80\x94 only an explicit revoke-all "
    "uninstalls it. ";
inline constexpr std::string_view noOutboundRecordNote =
    "This computer holds NO outbound-grant record, so an empty outboundGrants list means unknown, not none: grants approved "
    "before 0.9.7 were never written here and their SSH path can still be live. The authoritative check is the peer's "
    "reverse tunnel \xE2\x80\x94 a session on the tollhouse connector account \xE2\x80\x94 not this list.";
inline constexpr std::string_view relayUncheckedNote =
    " The relay could not be asked what is waiting for THIS computer, so an empty pendingInboundRequests means unknown, not "
    "none.";

// The document.
BridgeJSONValue receipt(const Inputs& inputs);

// Reads every source of this computer (the prune of expired pending requests first) at `now`:
// the grants, admitted keys and outbound records from `trustFolder` (nothing: the protected
// folder, AssistTrustFolder::assist()), the invite records from the home's `assistFolder`.
Inputs gather(BridgeDate now, const std::optional<std::filesystem::path>& trustFolder, const std::filesystem::path& assistFolder,
              const InboundSources& sources);
// Both from the one plain folder.
Inputs gather(BridgeDate now, const std::filesystem::path& assistFolder, const InboundSources& sources);

// The lane: one line on standard output, status 0 whatever failed.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::AssistStatusLane
