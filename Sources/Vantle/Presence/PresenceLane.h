#pragma once

// `Vantle --presence-list [--group <project>]`: one presence exchange of this computer with its
// peers (key cards included), folded into the observation ledger, then one document with a row
// for every party of every group, or of the groups of one project:
//   {"appearOnline":…,"generatedAt":…,"people":[…],"status":"ok","voiceReceiveEnabled":…}
// Exit 0 with rows, 64 for a grammar error (before anything is read or sent), 1 for a failure
// or when no result came within 25 s on the boot clock. On a time-out the document is written
// and the process ends at once: the exchange may still be waiting on the relay, and it is
// neither waited for nor unwound.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleRelayProtocol/PresenceAggregation.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::PresenceLane {

inline constexpr std::string_view flag = "--presence-list";
inline constexpr std::string_view usage = "Usage: Vantle --presence-list [--group <project>]";
inline constexpr std::string_view timedOutMessage = "Presence list timed out or failed";
inline constexpr std::string_view encodingFailureMessage = "Could not encode presence list";
inline constexpr std::chrono::seconds resultTimeLimit{25};

// The value of the last "--group" pair; nothing without one. Throws nothing: a refusal is
// nothing in `ok`.
struct Options {
    std::optional<std::string> group;
};
// The options after the flag, or nothing when they break the grammar.
std::optional<Options> parse(const std::vector<std::string>& arguments);

// The rows the filter keeps, in their order: the project equal to the value, or the group's
// display name equal to it once both are lowercased.
std::vector<PresencePartyRow> filtered(std::vector<PresencePartyRow> rows, const std::optional<std::string>& group);

// The lane, given its arguments (the flag first).
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::PresenceLane
