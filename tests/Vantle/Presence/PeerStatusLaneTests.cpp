/*
 * Checks the peer status command from its arguments to its JSON: option parsing, the one-line
 * summary, the age of a report and the receipt. The summary is pinned as exact text, with table
 * rows that set a few fields of an otherwise empty health report. A change in wording or in the
 * order of the parts therefore has to be made here too.
 */
#include "Vantle/Presence/PeerStatusLane.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace Lane = PeerStatusLane;

// The subject shared by the summary table: a peer, not the local machine, with a readable
// presence, so the third text must not appear in those lines.
const Lane::SummarySubject online{false, "online", "We cannot read this peer."};

TEST(PeerStatusLaneGrammar, Options) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Lane::Options> expected;
    };
    // The last name and the last group win when repeated. The word after --group is its value even
    // if it starts with dashes, as "--odd" does. A missing value, an unknown option or a bare "--"
    // makes the whole parse fail.
    const std::vector<Case> cases = {
        {{}, Lane::Options{}},
        {{"Bob"}, Lane::Options{"Bob", std::nullopt}},
        {{"Bob", "Alice"}, Lane::Options{"Alice", std::nullopt}},
        {{"--group", "--odd"}, Lane::Options{std::nullopt, "--odd"}},
        {{"--group", "a", "Bob", "--group", "b"}, Lane::Options{"Bob", "b"}},
        {{"--group"}, std::nullopt},
        {{"--x"}, std::nullopt},
        {{"Bob", "--"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Lane::parse(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
}

// Starts from an empty report, so whatever the setter leaves alone stays absent and adds nothing
// to the line.
PeerHealth beacon(auto set) {
    PeerHealth health;
    set(health);
    return health;
}

TEST(PeerStatusLaneSummary, Lines) {
    struct Case {
        const char* name;
        PeerHealth health;
        bool fresh;
        std::string expected;
    };
    // Varies the version alone. The wording about who checks for updates changes between 0.9.101
    // and 0.9.102, while the remark on duplicate copies stays the same.
    auto copiesOn = [](std::string version) {
        return beacon([&](PeerHealth& h) {
            h.appVersion = version;
            h.appInstanceCount = 2;
            h.trayRunning = false;
        });
    };
    // Parts are joined by semicolons and closed with a full stop. A report with nothing worth
    // saying gives "Healthy.", while an entirely empty one counts as no report.
    const std::vector<Case> cases = {
        {"no report", PeerHealth{}, true, "No health report \xE2\x80\x94 an older build, or Vantle is not running. Presence says online."},
        {"build kind alone", beacon([](PeerHealth& h) { h.buildKind = PeerHealth::BuildKind::tenant; }), true, "Healthy."},
        {"version alone", beacon([](PeerHealth& h) { h.appVersion = "1.0"; }), true, "v1.0."},
        {"stale", beacon([](PeerHealth& h) { h.appVersion = "1.0"; }), false, "v1.0; report is stale."},
        {"0.9.101", copiesOn("0.9.101"), true,
         "v0.9.101; 2 copies running \xE2\x80\x94 duplicates confuse the menu bar; tray app not running \xE2\x80\x94 this build checks for "
         "updates only from the tray."},
        {"0.9.102", copiesOn("0.9.102"), true,
         "v0.9.102; 2 copies running \xE2\x80\x94 duplicates confuse the menu bar; tray app not running \xE2\x80\x94 the assist daemon "
         "checks for updates instead."},
        {"no grant, tray off", beacon([](PeerHealth& h) {
             h.appVersion = "1.2.0";
             h.trayRunning = false;
             // An explicit zero adds "no active grant"; the rows above leave the count unset and
             // say nothing about grants.
             h.activeGrantCount = 0;
         }),
         true, "v1.2.0; tray app not running \xE2\x80\x94 the assist daemon checks for updates instead; no active grant."},
        {"every part in order", beacon([](PeerHealth& h) {
             // No version is set, so the line begins with the agent. The expected text fixes the
             // order of the parts, with the collision line between the tunnel fault and the
             // server.
             h.assistAgentInstalled = true;
             h.assistAgentLoaded = false;
             h.updateTargetVersion = "2.0";
             h.updateFailureDomain = "Other";
             h.updateFailureCode = -3;
             h.assistHoldReason = AssistHoldReason::other;
             h.updateDeclineReason = UpdateDeclineReason::alreadyInstalling;
             h.footprintMB = 250;
             h.activeGrantCount = 2;
             h.tunnelUp = false;
             h.assistTunnelFault = AssistTunnelFault::unclassified;
             h.assistServerUp = false;
             h.updateAvailable = true;
         }),
         true,
         "assist agent installed but not running; REFUSED update to 2.0 \xE2\x80\x94 Other -3; " +
             std::string(operatorSummary(AssistHoldReason::other)) +
             "; an install is already in progress; using 250 MB \xE2\x80\x94 unexpected for this app; suspect unbounded growth; 2 active "
             "grant(s); tunnel down \xE2\x80\x94 grant live but unreachable; " +
             std::string(operatorSummary(AssistTunnelFault::unclassified)) +
             "; PORT COLLISION \xE2\x80\x94 x; embedded assist server down \xE2\x80\x94 grant live but unreachable; no OS sshd fallback; "
             "update "
             "pending."},
        {"absent flags meet no condition", beacon([](PeerHealth& h) {
             // A live grant with unknown tunnel and server state: unknown is not taken as down, so
             // no remark about reachability follows.
             h.activeGrantCount = 1;
             // One below the 250 of the previous row, which does add the memory remark, so the
             // limit lies exactly there.
             h.footprintMB = 249;
         }),
         true, "1 active grant(s); PORT COLLISION \xE2\x80\x94 x."},
    };
    for (const Case& c : cases) {
        // The case name decides whether a collision line is passed in, so renaming either row here
        // also needs a change in the table.
        const bool collision = std::string(c.name) == "every part in order" || std::string(c.name) == "absent flags meet no condition";
        const std::optional<std::string> line = collision ? std::optional<std::string>("PORT COLLISION \xE2\x80\x94 x") : std::nullopt;
        EXPECT_EQ(Lane::summary(c.health, online, c.fresh, true, line), c.expected) << c.name;
    }
}

// For a peer whose presence is unreadable, the subject's own text replaces the usual parts, even
// the version that the report does carry. The second call has a local subject and gets the
// ordinary line.
TEST(PeerStatusLaneSummary, UnreadableWinsForPeersOnly) {
    const PeerHealth health = beacon([](PeerHealth& h) { h.appVersion = "1.0"; });
    EXPECT_EQ(Lane::summary(health, {false, "unreadable", "We cannot read this peer."}, false, false, std::nullopt),
              "We cannot read this peer. This is our registry, not their machine; they may be reachable right now.");
    EXPECT_EQ(Lane::summary(health, {true, "online", "unused"}, true, false, std::nullopt), "v1.0.");
}

TEST(PeerStatusLaneSummary, FreshnessByWholeSeconds) {
    using namespace std::chrono;
    // The 700 ms make the order of rounding visible. The difference is taken first and then cut:
    // 45.9 seconds gives 45, while cutting both times to whole seconds first would give 46.
    const BridgeDate now = BridgeDate{} + seconds(1'780'000'000) + milliseconds(700);
    EXPECT_EQ(Lane::ageSeconds(now - milliseconds(45'900), now), 45);
    EXPECT_EQ(Lane::ageSeconds(now - seconds(46), now), 46);
    // The cut goes towards zero, so a report 0.4 seconds ahead has age 0 and not -1.
    EXPECT_EQ(Lane::ageSeconds(now + milliseconds(400), now), 0);
    // A report from further in the future keeps its negative age and is not raised to zero.
    EXPECT_EQ(Lane::ageSeconds(now + seconds(3), now), -3);
}

// The JSON is compared as a whole, so a field that should stay out fails the test as surely as a
// missing one. The two reasons, keptAwake, permissionsGranted and useProfile are set on the beacon
// for that purpose.
TEST(PeerStatusLaneReceipt, RowCarriesTheBeaconButNotTheReasons) {
    Lane::Row row;
    row.displayName = "Bob";
    row.project = "payments";
    row.presence = "online";
    row.health = "reporting";
    row.lastSeenAt = BridgeDate{} + std::chrono::seconds(1'780'000'000);
    row.reportAgeSeconds = 3;
    row.reportIsFresh = true;
    row.beacon = beacon([](PeerHealth& h) {
        h.appVersion = "1.0";
        // Lies 600 seconds after the last update check, which appears below as 20:36:40 against
        // 20:26:40.
        h.earliestGrantExpiryUnix = 1'780'000'600;
        h.lastUpdateCheckUnix = 1'780'000'000;
        h.assistTunnelFault = AssistTunnelFault::hostKeyChanged;
        h.buildKind = PeerHealth::BuildKind::operatorBuild;
        h.keptAwake = true;
        h.permissionsGranted = true;
        h.assistHoldReason = AssistHoldReason::other;
        h.updateDeclineReason = UpdateDeclineReason::assistActive;
        h.useProfile = std::vector<std::string>{"credentials"};
    });
    row.canOpenHeartbeats = true;
    row.summary = "v1.0.";
    Lane::Receipt receipt;
    receipt.generatedAt = BridgeDate{} + std::chrono::seconds(1'780'000'003);
    receipt.peers = {row};
    // Encoded to text and parsed again, so the order of keys plays no part in this comparison.
    const auto json = nlohmann::json::parse(BridgeJSON::encodeString(receipt.toJSON()));
    EXPECT_EQ(json["status"], "ok");
    EXPECT_EQ(json["note"], std::string(Lane::note));
    // Unix seconds become UTC text under keys without the "Unix" ending, and operatorBuild is
    // written as "operator". The unset rendezvousCollision is left out and not written as null,
    // while isLocal appears although the row never sets it.
    EXPECT_EQ(json["peers"][0], nlohmann::json::parse(R"({"displayName":"Bob","project":"payments","presence":"online","isLocal":false,
                  "health":"reporting","lastSeenAt":"2026-05-28T20:26:40Z","reportAgeSeconds":3,"reportIsFresh":true,
                  "appVersion":"1.0","earliestGrantExpiry":"2026-05-28T20:36:40Z","lastUpdateCheck":"2026-05-28T20:26:40Z",
                  "assistTunnelFault":"host-key-changed","buildKind":"operator","canOpenHeartbeats":true,"summary":"v1.0."})"));
}

}  // namespace
}  // namespace vantle
