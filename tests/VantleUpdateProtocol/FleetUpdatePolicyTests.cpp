// The fleet update policy: one computer's standing from the facts of its beacon, and the
// operator's sentence for it.

#include "VantleUpdateProtocol/FleetUpdatePolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using FleetUpdatePolicy::Facts;
using FleetUpdatePolicy::Moment;
using FleetUpdatePolicy::Standing;

// Every age in these tests is an offset from this fixed moment, so the wall clock and the length
// of a run cannot change a result.
const Moment now{std::chrono::seconds(1797000000)};
// The expected sentences below spell this version out as plain text, so changing it here means
// changing them as well.
constexpr std::string_view published = "0.9.106";
// The closing request shared by the four not-checking sentences. The installed path is joined in
// as a string literal at compile time, so the expected text follows the build's configured
// location.
const std::string request = "Ask them to open Vantle, or run `systemd-run --user '" VANTLE_INSTALLED_APP_DEFAULT
                            "/Contents/MacOS/Vantle'` over assist when no one is using the tunnel (the update that follows reloads the "
                            "assist daemon). Not auto-remediated.";

// The baseline the rows start from: one version behind the published one, with a fresh report. The
// tray state, last check, failure and update availability are left as a new Facts has them, and
// the rows about an unreported tray app rely on that.
Facts behind() {
    Facts facts;
    facts.appVersion = "0.9.105";
    facts.reportIsFresh = true;
    return facts;
}

// The rows also fix which fact wins when several apply: a missing version or stale beacon comes
// before a matching version, a matching version before a recorded failure, and a complete failure
// for the published version before a missing check. Stalled needs both an available update and 24
// hours behind; what is left over is pending.
TEST(FleetUpdatePolicy, JudgesEachStandingFromItsFactsAndWordsIt) {
    // An empty behindSince means the computer was never seen behind, so no time can count towards
    // stalled. An empty summary means the operator gets no sentence at all, which is the case for
    // a current computer.
    struct Row {
        std::string situation;
        Facts facts;
        std::optional<Moment> behindSince;
        Standing standing;
        std::optional<std::string> summary;
    };
    // Takes a fresh baseline on each call, so a change made for one row cannot leak into another.
    const auto with = [](auto change) {
        Facts facts = behind();
        change(facts);
        return facts;
    };
    const std::optional<std::string> pending = "behind 0.9.106 \u2014 not yet judged";
    const std::vector<Row> rows = {
        {"no app version",
         with([](Facts& f) { f.appVersion.reset(); }),
         {},
         Standing::of(Standing::Case::unknown),
         "not reporting \u2014 cannot say what it runs; never assume it updated"},
        {"a stale beacon that last said the published version",
         with([](Facts& f) {
             // The version matches the published one, yet the standing is unknown: an old report
             // does not prove what the computer runs now.
             f.appVersion = "0.9.106";
             f.reportIsFresh = false;
         }),
         {},
         Standing::of(Standing::Case::unknown),
         "not reporting \u2014 cannot say what it runs; never assume it updated"},
        {"the published version, though a failure for it is on record",
         with([](Facts& f) {
             // Running the published version settles the matter, so the failure recorded against
             // that same version is ignored.
             f.appVersion = "0.9.106";
             f.updateTargetVersion = "0.9.106";
             f.updateFailureDomain = "VantleUpdate";
             f.updateFailureCode = 4;
         }),
         {},
         Standing::of(Standing::Case::current),
         std::nullopt},
        {"a failure for the published version",
         with([](Facts& f) {
             // With the tray app down and no check on record, this row would be not-checking if
             // the failure did not come first. The negative code must also reach the sentence with
             // its sign.
             f.updateTargetVersion = "0.9.106";
             f.updateFailureDomain = "VantleUpdate";
             f.updateFailureCode = -4;
             f.trayRunning = false;
         }),
         {},
         Standing::refused("VantleUpdate", -4),
         "REFUSED 0.9.106 \u2014 VantleUpdate -4; read last-update-failure.json on that peer"},
        {"a failure for another version",
         with([](Facts& f) {
             // The failure names 0.9.105 while 0.9.106 is published, so it says nothing about the
             // current update and the row stays pending.
             f.updateTargetVersion = "0.9.105";
             f.updateFailureDomain = "VantleUpdate";
             f.updateFailureCode = 4;
         }),
         {},
         Standing::of(Standing::Case::pending),
         pending},
        {"a failure for the published version without its code",
         with([](Facts& f) {
             // Target and domain alone do not make a refusal; without a code the failure is passed
             // over.
             f.updateTargetVersion = "0.9.106";
             f.updateFailureDomain = "VantleUpdate";
         }),
         {},
         Standing::of(Standing::Case::pending),
         pending},
        {"no tray app and no check on record",
         with([](Facts& f) { f.trayRunning = false; }),
         {},
         Standing::notChecking({}, false),
         "NOT CHECKING for updates \u2014 the tray app is not running and nothing else has checked (no check on record); builds before "
         "0.9.102 check only from the tray, so it cannot learn 0.9.106 exists. " +
             request},
        {"no tray app and a check 10 minutes ago",
         with([](Facts& f) {
             // With the tray app down, a check 10 minutes old still counts as recent and one 20
             // minutes old does not. The limit lies between these two rows, which do not fix it
             // exactly.
             f.trayRunning = false;
             f.lastUpdateCheck = now - 10min;
         }),
         {},
         Standing::of(Standing::Case::pending),
         pending},
        {"no tray app and a check 20 minutes ago",
         with([](Facts& f) {
             // Twenty minutes is worded as "1h ago" because an age is never given as less than one
             // hour.
             f.trayRunning = false;
             f.lastUpdateCheck = now - 20min;
         }),
         {},
         Standing::notChecking(now - 20min, false),
         "NOT CHECKING for updates \u2014 the tray app is not running and nothing else has checked (last checked 1h ago); builds before "
         "0.9.102 check only from the tray, so it cannot learn 0.9.106 exists. " +
             request},
        {"the tray app unreported and a check 119 minutes ago",
         with([](Facts& f) { f.lastUpdateCheck = now - 119min; }),
         {},
         Standing::of(Standing::Case::pending),
         pending},
        {"the tray app unreported and a check 2 hours ago",
         with([](Facts& f) { f.lastUpdateCheck = now - 2h; }),
         {},
         Standing::notChecking(now - 2h, std::nullopt),
         "NOT CHECKING for updates \u2014 beacon fresh, last checked 2h ago, so it has not asked whether 0.9.106 exists. Usually the tray "
         "app is not running (this build cannot say); confirm with the process list on that peer. " +
             request},
        {"the tray app running and a check 3 days ago",
         with([](Facts& f) {
             // A running tray app does not excuse an old check: 72 hours since the last one,
             // worded as 72 / 24 = 3 days, is still not-checking.
             f.trayRunning = true;
             f.lastUpdateCheck = now - 72h;
         }),
         {},
         Standing::notChecking(now - 72h, true),
         "NOT CHECKING for updates \u2014 beacon fresh, last checked 3 days ago, so it has not asked whether 0.9.106 exists. Usually the "
         "tray app is not running (this build cannot say); confirm with the process list on that peer. " +
             request},
        {"behind for three days, no update known", behind(), now - 72h, Standing::of(Standing::Case::pending), pending},
        {"behind for three days, no update available", with([](Facts& f) { f.updateAvailable = false; }), now - 72h,
         Standing::of(Standing::Case::pending), pending},
        {"behind for 24 hours with an update available", with([](Facts& f) { f.updateAvailable = true; }), now - 24h,
         Standing::of(Standing::Case::stalled), "stalled on 0.9.106 \u2014 knew for over 24h and has not moved"},
        {"behind for a second less than 24 hours with an update available", with([](Facts& f) { f.updateAvailable = true; }),
         now - 24h + 1s, Standing::of(Standing::Case::pending), pending},
        {"an update available but never seen behind",
         with([](Facts& f) { f.updateAvailable = true; }),
         {},
         Standing::of(Standing::Case::pending),
         pending},
    };
    for (const Row& row : rows) {
        // The sentence is made from the computed standing, not the expected one, so both calls are
        // tested in the order a caller would use them.
        const Standing standing = FleetUpdatePolicy::standing(row.facts, published, row.behindSince, now);
        EXPECT_EQ(standing, row.standing) << row.situation << ": " << standing.text();
        EXPECT_EQ(FleetUpdatePolicy::summary(standing, published, now), row.summary) << row.situation;
    }
}

// The receipt name carries the kind alone: the domain, code, check date and tray state held by a
// standing do not appear in it.
TEST(FleetUpdatePolicy, NamesEachStandingInTheFleetReceipt) {
    EXPECT_EQ(Standing::refused("d", 1).text(), "refused");
    EXPECT_EQ(Standing::notChecking({}, {}).text(), "not-checking");
    EXPECT_EQ(Standing::of(Standing::Case::current).text(), "current");
    EXPECT_EQ(Standing::of(Standing::Case::pending).text(), "pending");
    EXPECT_EQ(Standing::of(Standing::Case::stalled).text(), "stalled");
    EXPECT_EQ(Standing::of(Standing::Case::unknown).text(), "unknown");
    EXPECT_NE(Standing::notChecking(now, true), Standing::notChecking(now + 1ns, true)) << "dates compare exactly";
}

// Ages are cut down to whole hours with a minimum of 1, and from 48 hours on to whole days. So 48h
// less a second is "47h", and 71h is 71 / 24 = 2 days. A check dated in the future, such as -5h,
// also reads "1h".
TEST(FleetUpdatePolicy, WordsAnAgeInHoursThenDays) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> ages = {
        {30min, "1h"}, {0s, "1h"}, {-5h, "1h"}, {47h, "47h"}, {48h - 1s, "47h"}, {48h, "2 days"}, {71h, "2 days"}, {72h, "3 days"},
    };
    for (const auto& [ago, text] : ages) EXPECT_EQ(FleetUpdatePolicy::age(now - ago, now), text) << ago.count();
}

}  // namespace
}  // namespace vantle
