#pragma once

// The group lanes of the app executable, one row each in the lane table:
//   `Vantle --group-create <name> [--project <id>] [--as <owner>]`: the project's group, with
//       this machine as the only device of its owner's party;
//   `Vantle --group-list`: every group of this machine's registry;
//   `Vantle --group-status <project>`: the value-free custody status report (GroupStatusReport);
//   `Vantle --group-retire-device --project <id> --device <devkey_…> [--confirm]`: one stale
//       device row out of its party, as a dry run unless confirmed.
// Each writes one JSON document and a line feed and gives its exit status: 0 done (a dry run
// too), 1 a store, identity or registry failure, 2 a refused retirement, 64 a grammar error.
// Error texts are cut to 500 characters. Nothing is sent to peers.
//
// The registry's check-then-write steps (a project's second group, a retirement against the
// group as stored) run under one hold of its lock (GroupRegistry::modify): two creates of one
// project give one group, and a confirmed retirement never erases a join or a pairing recorded
// between its read and its write. This machine's identity is loaded before that hold, so the
// identity's own lock is never taken while the registry's is held, and a create that the
// pre-check refuses makes no key.

#include "Vantle/Groups/GroupLaneReceipts.h"
#include "VantleDeviceProtocol/GroupRegistry.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::GroupLane {

inline constexpr std::string_view createFlag = "--group-create";
inline constexpr std::string_view listFlag = "--group-list";
inline constexpr std::string_view statusFlag = "--group-status";
inline constexpr std::string_view retireDeviceFlag = "--group-retire-device";
inline constexpr std::string_view listUsage = "Usage: Vantle --group-list";
inline constexpr std::string_view statusUsage = "Usage: Vantle --group-status <project>";
inline constexpr std::string_view encodingFailureMessage = "Could not encode the group result";

// The lanes, given their arguments (the flag first).
int create(const std::vector<std::string>& arguments);
int list(const std::vector<std::string>& arguments);
int status(const std::vector<std::string>& arguments);
int retireDevice(const std::vector<std::string>& arguments);

// Where a retirement's facts about live work come from: the devices that live outbound assist
// grants target, and those that pending outbound access requests and peer secret-entry requests
// are addressed to. Each read may throw; the lane then ends with status 1 and writes nothing.
class RetirementTargetSource {
public:
    virtual ~RetirementTargetSource() = default;
    virtual std::set<std::string> liveGrantTargets(BridgeDate now) = 0;
    virtual std::set<std::string> pendingAccessRequestTargets(BridgeDate now) = 0;
    virtual std::set<std::string> pendingPeerSecretEntryTargets(BridgeDate now) = 0;
};

// This machine's sources. The outbound grant and access-request stores are not part of this
// version, and nothing on this machine can have written such a grant or request before their code
// exists, so each yields no targets until its store is plugged in here; pending peer secret-entry
// requests come from their outbound store.
RetirementTargetSource& installedTargetSource();

struct RetireOutcome {
    GroupRetireDeviceReceipt receipt;
    int exitCode = 0;
};

// The retirement's body: the project's group (no group: GroupLaneError), the facts gathered
// from `targets` at `now`, then the plan; with `confirm`, the plan is made again and written
// under one hold of the registry lock against the group as stored then, after the issued-invite
// record beside the registry has been told of the retirement (IssuedInviteStore::retireDevice).
// Refused plans write nothing. Throws the registry's, the invite record's and the sources' errors.
RetireOutcome retire(GroupRegistry& registry, std::string_view project, std::string_view deviceKeyId, bool confirm,
                     const std::optional<std::string>& localDeviceKeyId, RetirementTargetSource& targets, BridgeDate now);

// The lanes' own refusals ("No group exists for project 'x'.", "A group already exists …").
class GroupLaneError : public Error {
public:
    using Error::Error;
};

// The sentence for a project that has no group.
std::string noGroupMessage(std::string_view project);

}  // namespace vantle::GroupLane
