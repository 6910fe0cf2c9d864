/*
 * Pins how a PeerHealth record travels between peers, as short key=value tokens and as JSON,
 * together with the rules for update-decline reasons and permission summaries. The token tests
 * take writing with capabilityTokens() first, then reading with PeerHealth::from(), then the two
 * in sequence. Writing is selective: it cleans versions, replaces some domains and skips empty
 * texts. Reading is tolerant: it ignores what it does not know and leaves unreadable values unset.
 * Absent and zero or false are different states throughout, and most expectations depend on that
 * difference.
 */
#include "VantleRelayProtocol/PeerHealth.h"
#include "VantleRelayProtocol/PermissionsChecklist.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantle {
namespace {

using Tokens = std::vector<std::string>;

// The fields are assigned in another order than the tokens are expected in, so the sequence has to
// come from capabilityTokens(). Peers' tokens are compared as a vector, which makes a reordering
// fail as surely as a wrong value.
TEST(PeerHealthTokens, WritesEveryFactInKeyOrder) {
    PeerHealth health;
    health.appVersion = "1.2.3";
    health.appInstanceCount = 1;
    health.assistAgentInstalled = true;
    health.assistAgentLoaded = false;
    health.activeGrantCount = 2;
    health.earliestGrantExpiryUnix = 1700000000;
    health.tunnelUp = true;
    // A negative number is written as it stands, with its sign.
    health.lastUpdateCheckUnix = -5;
    health.updateAvailable = false;
    health.trayRunning = true;
    health.permissionsGranted = false;
    health.footprintMB = 88;
    health.updateTargetVersion = "1.4.0";
    health.updateFailureDomain = "Vantle.UpdateError";
    health.assistHoldReason = AssistHoldReason::tunnelKeyUnavailable;
    health.assistTunnelFault = AssistTunnelFault::rendezvousPortBusy;
    health.updateDeclineReason = UpdateDeclineReason::previousAttemptFailed;
    health.updateFailureCode = 7;
    health.remoteLoginOn = true;
    health.assistServerUp = false;
    health.keptAwake = true;
    health.buildKind = PeerHealth::BuildKind::operatorBuild;
    // The whole list becomes one token with commas between the entries, which is why a comma acts
    // as a separator when the token is read back.
    health.useProfile = std::vector<std::string>{"credentials", "grant-access"};
    // All 23 facts are set, so all 23 tokens appear. False is written as 0 and not left out, since
    // a missing token means that the fact is unknown.
    EXPECT_EQ(health.capabilityTokens(), (Tokens{"v=1.2.3",
                                                 "inst=1",
                                                 "agent=1",
                                                 "agentup=0",
                                                 "grants=2",
                                                 "exp=1700000000",
                                                 "tun=1",
                                                 "upchk=-5",
                                                 "upavail=0",
                                                 "perms=0",
                                                 "memmb=88",
                                                 "uptarget=1.4.0",
                                                 "upfaildom=Vantle.UpdateError",
                                                 "upfailcode=7",
                                                 "rlogin=1",
                                                 "assist=0",
                                                 "awake=1",
                                                 "build=operator",
                                                 "prof=credentials,grant-access",
                                                 "assisthold=tunnel-key",
                                                 "updecline=previous-failed",
                                                 "tunfault=port-busy",
                                                 "tray=1"}));
    EXPECT_FALSE(health.isEmpty());
}

TEST(PeerHealthTokens, CleansCutsAndHidesWhatPeersNeedNot) {
    struct Case {
        const char* name;
        PeerHealth health;
        Tokens expected;
    };
    auto withVersion = [](std::string version) {
        PeerHealth health;
        health.appVersion = std::move(version);
        return health;
    };
    // The domain text is replaced by "Other", while the failure code next to it is still published
    // unchanged.
    PeerHealth foreignDomain;
    foreignDomain.updateFailureDomain = "org.example.SomeLibrary";
    foreignDomain.updateFailureCode = -1;
    // Both fields are set, yet neither gives a token: "beta" has nothing left after cleaning, and
    // an empty profile list is skipped.
    PeerHealth emptyTexts;
    emptyTexts.updateTargetVersion = "beta";
    emptyTexts.useProfile = std::vector<std::string>{};
    // Cleaning drops letters, spaces and brackets but keeps numerals, dots and hyphens, so "1.2.3
    // (45)" closes up to "1.2.345". The cut is by length alone: "1.2.3.4.5.6.7.8.9." is 18
    // characters, "10.11." brings it to 24, and the trailing dot stays.
    const std::vector<Case> cases = {
        {"build number joins the version", withVersion("1.2.3 (45)"), {"v=1.2.345"}},
        {"a word alone gives no token", withVersion("beta"), {}},
        {"cut to 24 characters", withVersion("1.2.3.4.5.6.7.8.9.10.11.12.13"), {"v=1.2.3.4.5.6.7.8.9.10.11."}},
        {"other numerals are numbers", withVersion("\xD9\xA1.2-rc"), {"v=\xD9\xA1.2-"}},
        {"unpublishable domain", foreignDomain, {"upfaildom=Other", "upfailcode=-1"}},
        {"empty value texts", emptyTexts, {}},
        {"nothing", PeerHealth{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.health.capabilityTokens(), c.expected) << c.name;
}

TEST(PeerHealthTokens, DecodesLeniently) {
    // The second memmb token has an empty value and clears the 12 read before it, so the last
    // token of a key decides even when it cannot be read. "agent=true" reads as false rather than
    // unset, "+3" is a valid number, and an unknown fault name leaves the field empty.
    const PeerHealth mixed =
        PeerHealth::from({"voice-receive", "v=2.0", "agent=true", "inst=+3", "grants=x", "memmb=12", "memmb=", "tunfault=sideways"});
    PeerHealth expected;
    expected.appVersion = "2.0";
    expected.assistAgentInstalled = false;
    expected.appInstanceCount = 3;
    EXPECT_EQ(mixed, expected);

    struct Case {
        Tokens tokens;
        PeerHealth expected;
    };
    auto make = [](auto set) {
        PeerHealth health;
        set(health);
        return health;
    };
    // Splitting happens at the first equals sign, so "v=1=2" keeps "1=2". 9223372036854775808 is
    // one more than a signed 64-bit integer holds and is dropped, while 9223372036854775807 just
    // fits. Reading does not repeat the writer's domain filter: "Anything.At.All" is kept as
    // received.
    const std::vector<Case> cases = {
        {{"v=1=2"}, make([](PeerHealth& h) { h.appVersion = "1=2"; })},
        {{"prof=,credentials,,grant-access,"}, make([](PeerHealth& h) {
             h.useProfile = Tokens{"credentials", "grant-access"};
         })},
        {{"prof="}, make([](PeerHealth& h) { h.useProfile = Tokens{}; })},
        {{"tray="}, make([](PeerHealth& h) { h.trayRunning = false; })},
        {{"inst=-4", "exp=+-4", "grants=9223372036854775808", "upchk=9223372036854775807"}, make([](PeerHealth& h) {
             h.appInstanceCount = -4;
             h.lastUpdateCheckUnix = 9223372036854775807;
         })},
        {{"build=operator", "build=admin"}, PeerHealth{}},
        {{"upfaildom=Anything.At.All", "assisthold=grant-store", "updecline=installing"}, make([](PeerHealth& h) {
             h.updateFailureDomain = "Anything.At.All";
             h.assistHoldReason = AssistHoldReason::grantStoreUnreadable;
             h.updateDeclineReason = UpdateDeclineReason::alreadyInstalling;
         })},
        {{"noequals", "unknown=1", "=1"}, PeerHealth{}},
    };
    // The first token serves as the label, so a case needs at least one; the empty list is tested
    // separately below.
    for (const Case& c : cases) EXPECT_EQ(PeerHealth::from(c.tokens), c.expected) << c.tokens.front();
    EXPECT_TRUE(PeerHealth::from({}).isEmpty());
}

TEST(PeerHealthTokens, RoundTripKeepsAllButCleanedTexts) {
    PeerHealth health;
    health.appVersion = "0.9.102";
    health.appInstanceCount = 2;
    health.trayRunning = false;
    // Zero grants and a tray that is not running must come back as known facts, not as absent
    // ones.
    health.activeGrantCount = 0;
    health.updateFailureDomain = "NSURLErrorDomain";
    health.buildKind = PeerHealth::BuildKind::tenant;
    health.useProfile = Tokens{"credentials", "file-encryption", "grant-access"};
    EXPECT_EQ(PeerHealth::from(health.capabilityTokens()), health);

    // Here writing loses something: "1.0 (7)" becomes "1.07" and "Elsewhere" becomes "Other". The
    // empty profile gives no token at all, so it comes back unset although reading "prof=" would
    // give an empty list.
    PeerHealth changed = health;
    changed.appVersion = "1.0 (7)";
    changed.updateFailureDomain = "Elsewhere";
    changed.useProfile = Tokens{};
    PeerHealth expected = health;
    expected.appVersion = "1.07";
    expected.updateFailureDomain = "Other";
    expected.useProfile.reset();
    EXPECT_EQ(PeerHealth::from(changed.capabilityTokens()), expected);
}

TEST(PeerHealthJSON, LeavesOutAbsentFactsAndReadsAnySubset) {
    PeerHealth health;
    health.appVersion = "1.0";
    health.buildKind = PeerHealth::BuildKind::operatorBuild;
    health.assistTunnelFault = AssistTunnelFault::hostKeyChanged;
    health.useProfile = Tokens{"credentials"};
    // The text is parsed again before comparing, so key order does not matter here, unlike in the
    // token tests.
    const auto encoded = nlohmann::json::parse(BridgeJSON::encodeString(health.toJSON()));
    EXPECT_EQ(encoded,
              nlohmann::json::parse(
                  R"({"appVersion":"1.0","assistTunnelFault":"host-key-changed","buildKind":"operator","useProfile":["credentials"]})"));
    EXPECT_EQ(PeerHealth::decode(encoded), health);
    // A number in quotes is not converted, "tray" is the token key and not a JSON member name, and
    // an unknown build kind is ignored. None of them makes decoding fail.
    EXPECT_EQ(PeerHealth::decode(nlohmann::json::parse(R"({"footprintMB":"12","tray":true,"buildKind":"admin"})")), PeerHealth{});
}

TEST(UpdateDeclineReasons, OnlyTheDeclinedLinesConcern) {
    for (UpdateDeclineReason reason : allUpdateDeclineReasons) {
        // The wording and the flag must agree both ways: a summary contains the capital word
        // "DECLINED" exactly when isConcerning is true. A new reason has to satisfy this too.
        const bool shouted = std::string(operatorSummary(reason)).find("DECLINED") != std::string::npos;
        EXPECT_EQ(isConcerning(reason), shouted) << rawValue(reason);
        EXPECT_EQ(fromRawValue<UpdateDeclineReason>(rawValue(reason)), reason);
    }
    EXPECT_EQ(fromRawValue<UpdateDeclineReason>("declined"), std::nullopt);
}

TEST(PermissionsChecklist, Summaries) {
    const auto& all = AssistPermissions::all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "screen-recording");
    EXPECT_EQ(all[2].id, "full-disk-access");
    EXPECT_FALSE(all[2].canPrompt);

    // No status is known, so 0 of 3 are granted. The critical list is empty all the same because
    // none of the three built-in entries is critical, and so allCriticalGranted() holds while
    // isComplete() does not.
    const PermissionsSummary none = PermissionsSummary::from(all, {});
    EXPECT_EQ(none, (PermissionsSummary{0, 3, {}}));
    EXPECT_TRUE(none.allCriticalGranted());
    EXPECT_FALSE(none.isComplete());

    // "camera" is not among the requirements and its needed status changes nothing.
    const PermissionsSummary every = PermissionsSummary::from(all, {{"screen-recording", PermissionStatus::granted},
                                                                    {"accessibility", PermissionStatus::granted},
                                                                    {"full-disk-access", PermissionStatus::granted},
                                                                    {"camera", PermissionStatus::needed}});
    EXPECT_EQ(every, (PermissionsSummary{3, 3, {}}));
    EXPECT_TRUE(every.isComplete());

    const std::vector<PermissionRequirement> critical = {
        {"a", "A", "", "", true, true}, {"b", "B", "", "", true, true}, {"c", "C", "", "", true, false}, {"d", "D", "", "", false, false}};
    // "a" has no status and "b" is unknown, so both count as outstanding critical entries. "c" is
    // the one granted of four, "d" is missing but not critical, and the grant for the unlisted
    // "zz" is not counted.
    const PermissionsSummary outstanding = PermissionsSummary::from(
        critical, {{"b", PermissionStatus::unknown}, {"c", PermissionStatus::granted}, {"zz", PermissionStatus::granted}});
    EXPECT_EQ(outstanding, (PermissionsSummary{1, 4, {"a", "b"}}));
    EXPECT_FALSE(outstanding.allCriticalGranted());
}

}  // namespace
}  // namespace vantle
