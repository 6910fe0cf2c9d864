// The app's lane table: one row per flag, no lane behind a GUI argument, and a lane found only by
// the first argument of its own phase.

#include "Vantle/Entry/AppEntry.h"
#include "Vantle/Entry/LaneTable.h"

#include <gtest/gtest.h>

#include <set>

namespace vantle {
namespace {

TEST(EntryLaneTable, EachFlagHasOneRowAndNoneIsAGUIArgument) {
    std::set<std::string_view> seen;
    for (const LaneRow& row : LaneTable::rows()) {
        ASSERT_FALSE(row.flags.empty());
        EXPECT_NE(row.run, nullptr) << row.flags.front();
        for (std::string_view flag : row.flags) {
            // A flag in two rows would leave the later lane unreachable.
            EXPECT_TRUE(seen.insert(flag).second) << flag << " has two rows";
            // A GUI argument claims the single-GUI lock; no lane may run behind it.
            EXPECT_FALSE(AppEntry::allGUIArguments({std::string(flag)})) << flag;
        }
    }
}

TEST(EntryLaneTable, OnlyTheFirstArgumentFindsALaneAndOnlyInItsPhase) {
    using enum LanePhase;
    struct Case {
        const char* situation;
        LanePhase phase;
        std::vector<std::string> arguments;
        const char* lane;  // the flag of the row found, or nothing
    };
    const std::vector<Case> cases = {
        {"flag with options", afterMigrations, {"--diagnostics", "--json"}, "--diagnostics"},
        {"flag in second place", afterMigrations, {"--json", "--diagnostics"}, nullptr},
        {"no arguments", afterMigrations, {}, nullptr},
        {"flag with a suffix", afterMigrations, {"--diagnosticsx"}, nullptr},
        {"flag of the other phase", beforeMigrations, {"--diagnostics"}, nullptr},
        {"private-code flag", beforeMigrations, {"--verify-private-app", "/opt/Vantle.app"}, "--verify-private-app"},
        {"private-code flag after the migrations", afterMigrations, {"--verify-private-app"}, nullptr},
        {"one flag of a shared row", beforeMigrations, {"--complete-private-legacy-bootstrap"}, "--complete-private-legacy-bootstrap"},
        {"the update supervisor", beforeMigrations, {"--complete-private-update"}, "--complete-private-update"},
        {"recovery isolation after the reconciliation",
         afterReconciliation,
         {"--recovery-reconciliation-status"},
         "--recovery-reconciliation-status"},
        {"recovery isolation is not a late lane", afterMigrations, {"--recovery-reconciliation-status"}, nullptr},
        {"a recovery lane", afterMigrations, {"--recovery-restore-plan", "--vault", "/v"}, "--recovery-restore-plan"},
    };
    for (const Case& c : cases) {
        const LaneRow* row = LaneTable::find(c.phase, c.arguments);
        if (c.lane == nullptr) {
            EXPECT_EQ(row, nullptr) << c.situation;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.situation;
        EXPECT_NE(std::find(row->flags.begin(), row->flags.end(), c.lane), row->flags.end()) << c.situation;
    }
    EXPECT_EQ(LaneTable::dispatch(afterMigrations, {"--no-such-lane"}), std::nullopt);
}

}  // namespace
}  // namespace vantle
