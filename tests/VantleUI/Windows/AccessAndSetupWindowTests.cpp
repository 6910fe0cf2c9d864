// The texts of the Access window (durations, session states, activities) and the decisions of the
// "Set Up Access" window over the permissions checklist, without pixels.

#include "VantleUI/Windows/AccessWindow.h"
#include "VantleUI/Windows/AssistSetupPresentation.h"
#include "VantleUI/Windows/SystemPermissions.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Offer = AssistSetupPresentation::Offer;

// Checks pure functions that turn values into window text and button choices; no widget or
// application is created. Durations feed the session states, so the rounding and clamping rules of
// the first test reappear in the second. The setup test passes one checklist through
// AssistSetupPresentation::of with different statuses and abilities to ask or open, and reads back
// rows, offers and footer.
TEST(AccessWindowPresentation, DurationText) {
    // Seconds are rounded before the unit is chosen: 59.5 becomes 60 and reads "1m", while 59.4
    // stays "59s". Minutes are then cut, not rounded, so 3599 is "59m". Hours do not roll over
    // into days: 90061 is 25 x 3600 + 61, hence "25h 1m". Negative input reads "0s", without a
    // minus sign.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0s"},       {59.4, "59s"}, {59.5, "1m"}, {3599, "59m"},     {3600, "1h 0m"},
        {3661, "1h 1m"}, {-5, "0s"},    {-0.4, "0s"}, {90061, "25h 1m"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(AccessWindowPresentation::durationText(seconds), text) << seconds;
}

TEST(AccessWindowPresentation, SessionStateAndActivity) {
    const BridgeDate opened = BridgeDate(std::chrono::seconds(1'800'000'000));
    AssistSessionLogEntry entry{"s1", "Ana", opened, std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(AccessWindowPresentation::sessionState(entry, opened + 10s), "In progress");
    entry.closedAt = opened + 3661s;
    // The time passed as now equals the opening, yet the text is "1h 1m": once closed, the length
    // comes from closedAt alone.
    EXPECT_EQ(AccessWindowPresentation::sessionState(entry, opened), "1h 1m");
    entry.closedAt = opened - 10s;
    EXPECT_EQ(AccessWindowPresentation::sessionState(entry, opened), "0s") << "a close before the opening";
    // closedAt is still set from the step above, so this entry has both ends.
    entry.interruptedAt = opened + 5s;
    EXPECT_EQ(AccessWindowPresentation::sessionState(entry, opened), "End time unavailable") << "interrupted wins over closed";

    using Kind = AssistSessionKind;
    EXPECT_EQ(AccessWindowPresentation::activityText({}), "Connected; no command or transfer recorded");
    // Kinds keep the order they are given in and repeats are not merged; any sorting happens
    // before this call.
    EXPECT_EQ(AccessWindowPresentation::activityText({Kind::interactive, Kind::command, Kind::command}),
              "Interactive \u00b7 Command \u00b7 Command");
    EXPECT_EQ(AccessWindowPresentation::activityText({Kind::fileTransfer}), "File transfer");
}

TEST(AssistSetupPresentation, RowsOffersRequestAllAndFooter) {
    const auto& checklist = AssistPermissions::all();
    // These two answer for every requirement alike, standing for a desktop that can do nothing and
    // one that can do everything.
    const auto none = [](const PermissionRequirement&) { return false; };
    const auto all = [](const PermissionRequirement&) { return true; };
    using S = PermissionStatus;

    // This desktop needs no grants: one sentence says so, with no rows, no count and nothing to press.
    const auto checklistHere = SystemPermissions::assistChecklist();
    const auto here = AssistSetupPresentation::of(checklistHere, SystemPermissions::statuses(checklistHere), SystemPermissions::canAsk,
                                                  SystemPermissions::canOpenSettings);
    EXPECT_TRUE(here.rows.empty());
    EXPECT_TRUE(here.nothingToGrant);
    EXPECT_FALSE(here.showsRequestAll);
    EXPECT_EQ(here.footer, "All set");
    EXPECT_EQ(std::string(AssistSetupPresentation::nothingToGrantText),
              "Linux needs no permissions granted here: a helper's session can only do what your own account already can.");

    // A desktop that lists grants but can neither ask for nor open them: rows with no button.
    const auto unaskable = AssistSetupPresentation::of(checklist, {}, none, none);
    // The status map is empty, so each row falls back to unknown instead of being left out.
    ASSERT_EQ(unaskable.rows.size(), 3u);
    EXPECT_FALSE(unaskable.nothingToGrant);
    for (const auto& row : unaskable.rows) {
        EXPECT_EQ(row.status, S::unknown);
        EXPECT_EQ(row.offer, Offer::nothing) << row.id;
        EXPECT_FALSE(row.required);
    }
    EXPECT_TRUE(unaskable.rows[0].dividerAfter);
    EXPECT_FALSE(unaskable.rows[2].dividerAfter) << "no divider after the last row";
    EXPECT_FALSE(unaskable.showsRequestAll);
    // No item in this checklist is critical, so the essentials count as done even with nothing
    // granted.
    EXPECT_EQ(unaskable.footer, "0 of 3 granted \u00b7 the essentials are done");

    // A desktop that can ask: Allow where the system prompts, the list where it cannot.
    const auto asking = AssistSetupPresentation::of(checklist, {{"screen-recording", S::granted}, {"accessibility", S::needed}}, all, all);
    // The third item has no status here and the predicate says it can be asked for, but it still
    // gets openList: the requirement itself decides whether a system prompt exists.
    EXPECT_EQ(asking.rows[0].offer, Offer::granted);
    EXPECT_EQ(asking.rows[1].offer, Offer::allow);
    EXPECT_EQ(asking.rows[2].offer, Offer::openList);
    EXPECT_TRUE(asking.showsRequestAll);
    EXPECT_EQ(asking.footer, "1 of 3 granted \u00b7 the essentials are done");

    // Two granted leave just the item whose list has to be opened by hand, so the request-all
    // button goes although something is still missing.
    const auto twoOfThree =
        AssistSetupPresentation::of(checklist, {{"screen-recording", S::granted}, {"accessibility", S::granted}}, all, all);
    EXPECT_EQ(twoOfThree.footer, "2 of 3 granted \u00b7 the essentials are done");
    EXPECT_FALSE(twoOfThree.showsRequestAll) << "only the list can be opened: nothing can be asked for";

    const auto done = AssistSetupPresentation::of(
        checklist, {{"screen-recording", S::granted}, {"accessibility", S::granted}, {"full-disk-access", S::granted}}, all, all);
    EXPECT_TRUE(done.allSet);
    EXPECT_FALSE(done.showsRequestAll);
    EXPECT_EQ(done.footer, "All set");

    // A copy, because checklist refers to the shared list.
    std::vector<PermissionRequirement> critical = checklist;
    critical[1].critical = true;
    // Row 1, accessibility, is now critical and has no status. The count is the same 1 of 3 as
    // before, but the footer names the required item.
    const auto required = AssistSetupPresentation::of(critical, {{"screen-recording", S::granted}}, none, none);
    EXPECT_TRUE(required.rows[1].required);
    EXPECT_EQ(required.footer, "1 of 3 granted \u00b7 the required item is still needed");
}

}  // namespace
}  // namespace vantle
