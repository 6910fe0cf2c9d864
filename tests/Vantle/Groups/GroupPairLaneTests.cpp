// The group pair lane's command line and time-out rules, without a window.

#include "Vantle/Groups/GroupPairLane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Words = std::vector<std::string>;

// Each row states either the exact error text or the options expected. A stray space in the
// project name, a name of 129 letters and a missing --project all get the general usage text,
// while an unknown option or a missing argument is named. When --project is given twice, the later
// one wins, so "a" then "payments" gives "payments".
TEST(GroupPairLaneCommandLine, AnswersEachGrammarCase) {
    const std::string usage(GroupPairLane::usage);
    const struct {
        Words arguments;
        std::string error;  // "" when the options are taken
        std::string project;
        double timeout;
    } cases[] = {
        {{"--group-pair"}, usage, "", 0},
        {{"--group-pair", "--project"}, "Missing argument after --project", "", 0},
        // The dangling check comes first, for an option of no meaning too.
        {{"--group-pair", "--project", "payments", "--colour"}, "Missing argument after --colour", "", 0},
        {{"--group-pair", "--colour", "red"}, "Unknown option: --colour", "", 0},
        {{"--group-pair", "--timeout", "40"}, usage, "", 0},
        {{"--group-pair", "--project", "pay ments"}, usage, "", 0},
        {{"--group-pair", "--project", std::string(129, 'a')}, usage, "", 0},
        {{"--group-pair", "--project", "payments"}, "", "payments", 900},
        {{"--group-pair", "--project", "a", "--project", "payments", "--timeout", "45.5"}, "", "payments", 45.5},
        // A later time-out that does not parse is the default again.
        {{"--group-pair", "--project", "payments", "--timeout", "40", "--timeout", "soon"}, "", "payments", 900},
        {{"--group-pair", "--project", "payments", "--timeout", "12s"}, "", "payments", 900},
    };
    for (const auto& c : cases) {
        const GroupPairLane::Parsed parsed = GroupPairLane::parse(c.arguments);
        const std::string shown = ::testing::PrintToString(c.arguments);
        // A refused line must leave the options empty. Moving on here also keeps the checks below
        // from dereferencing them.
        if (!c.error.empty()) {
            EXPECT_FALSE(parsed.options) << shown;
            EXPECT_EQ(parsed.error, c.error) << shown;
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines read through the optional.
        ASSERT_TRUE(parsed.options) << shown << ": " << parsed.error;
        EXPECT_EQ(parsed.options->project, c.project) << shown;
        EXPECT_EQ(parsed.options->timeoutSeconds, c.timeout) << shown;
    }
}

// The floor is 30 seconds for small, negative and NaN input. NaN compares false with every number,
// so a clamp that merely asks whether the value is below 30 would let it through. Infinity has to
// come back as some finite wait; the exact ceiling is left open here.
TEST(GroupPairLaneCommandLine, WaitsAtLeastThirtySeconds) {
    EXPECT_EQ(GroupPairLane::effectiveTimeout(10), 30);
    EXPECT_EQ(GroupPairLane::effectiveTimeout(-5), 30);
    EXPECT_EQ(GroupPairLane::effectiveTimeout(std::nan("")), 30);
    EXPECT_EQ(GroupPairLane::effectiveTimeout(900), 900);
    EXPECT_TRUE(std::isfinite(GroupPairLane::effectiveTimeout(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace vantle
