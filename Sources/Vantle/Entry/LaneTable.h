#pragma once

// The table of the app's lanes: one row per lane entry, matched by the first argument alone
// (later arguments are the lane's own options). A row names its flags, the start-up step after
// which it runs, the handler that does its work and its usage sentence. A lane writes its one
// result document and returns its exit status to main(), so its scopes unwind and wipe what
// they hold before the process ends. A new lane is a new row; the entry has no branch per flag.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Where in the start-up a lane runs.
enum class LanePhase {
    beforeMigrations,     // given the full arguments, before the single-GUI lock and the migrations
    afterReconciliation,  // after the migrations and the recovery isolation's start-up reconciliation
    afterMigrations,      // after the migrations and the companion tool refresh
};

// A lane's work: given the lane arguments (its flag first), writes its result and gives the exit
// status of the run.
using LaneHandler = int (*)(const std::vector<std::string>& arguments);

struct LaneRow {
    std::vector<std::string_view> flags;  // match: the first argument equals one of these
    LanePhase phase = LanePhase::afterMigrations;
    LaneHandler run = nullptr;
    // The message of the error document the lane writes for options it does not know; "" for a
    // lane that refuses them by its exit status alone.
    std::string_view usage;
    // A lane that never asks the device owner (a read of a value for an agent): its run holds no
    // slot for polkit's agent at the entry, and so never opens the system bus's library.
    bool asksNoDeviceOwner = false;
};

namespace LaneTable {

// Every row, in dispatch order.
const std::vector<LaneRow>& rows();

// The row of the phase whose flags hold the first argument; nothing for no arguments or a flag
// of no lane of that phase.
const LaneRow* find(LanePhase phase, const std::vector<std::string>& arguments);

// Runs the lane of the phase that the first argument names and gives its exit status; nothing,
// having done nothing, when no lane of the phase takes the arguments.
std::optional<int> dispatch(LanePhase phase, const std::vector<std::string>& arguments);

}  // namespace LaneTable

}  // namespace vantle
