/*
 * Tests how a rendezvous port is chosen and what is reported when live grants share one. A group's
 * home port is one of six slots picked by a digest of its id, a request may carry another
 * permitted port, and the search for a free port goes around the home slots before it moves on to
 * the higher ports. Where grants still clash on a host, the oldest counts as the likely holder,
 * and the report gives the advice text from which the summaries per peer are made.
 */
#include "AssistFixtures.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "VantleAssistProtocol/RendezvousCollisionReport.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::at;
namespace Ports = AssistRendezvousPorts;

// The home port from the digest that sha256sum gives, read here as the rule reads it.
std::int64_t homePortBySha256sum(const std::string& groupId) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/sha256sum";
    options.environment = {"PATH=/usr/bin:/bin"};
    const auto result = ChildProcess::run(options, bytesOf(groupId), std::chrono::seconds(30));
    EXPECT_TRUE(result.status.exited && result.status.code == 0);
    // Sixteen hex digits are the digest's first eight bytes, most significant first. The check
    // above does not stop the function, so without output std::stoull would throw on the empty
    // text.
    const std::string digest = stringOf(result.standardOutput).substr(0, 16);
    // The remainder picks one of six slots, 49340 to 49345. The number must stay unsigned: read as
    // signed, the prefix for "abc" is negative and leaves remainder -4, which gives 49336 instead
    // of 49340.
    return 49340 + static_cast<std::int64_t>(std::stoull(digest, nullptr, 16) % 6);
}

TEST(AssistRendezvousPorts, HomePortsFollowTheUnsignedDigestPrefix) {
    EXPECT_EQ(Ports::hashPort("abc"), 49340);
    EXPECT_EQ(Ports::hashPort(""), 49344);
    // Group ids whose digests begin with a byte of 0x80 or more ("abc": 0xba) are where a signed
    // reading would go wrong.
    for (const std::string groupId : {"abc", "", "grp-7", "group-\xC3\xA9", " padded ", "ABC"}) {
        EXPECT_EQ(Ports::hashPort(groupId), homePortBySha256sum(groupId)) << groupId;
    }

    struct PermittedCase {
        std::int64_t port;
        bool permitted;
    };
    for (const auto c : {PermittedCase{49339, false},
                         {49340, true},
                         {49359, true},
                         {49360, false},
                         {-1, false},
                         {std::numeric_limits<std::int64_t>::min(), false}}) {
        EXPECT_EQ(Ports::isPermitted(c.port), c.permitted) << c.port;
    }

    AccessRequest request;
    request.groupId = "abc";
    // A carried port is used when it is permitted, even beyond the six home slots, as with 49352.
    // If it is out of range or absent, the home port of "abc" takes its place.
    for (const auto& [carried, expected] : std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{
             {49352, 49352}, {50000, 49340}, {49339, 49340}, {std::nullopt, 49340}}) {
        request.rendezvousPort = carried;
        EXPECT_EQ(Ports::grantPort(request), expected);
    }
}

TEST(AssistRendezvousPorts, FreePortWrapsTheHomeSlotsThenOverflows) {
    std::set<std::int64_t> allTwenty;
    for (std::int64_t p = 49340; p <= 49359; ++p) allTwenty.insert(p);
    std::set<std::int64_t> sixSlots = {49340, 49341, 49342, 49343, 49344, 49345};
    std::set<std::int64_t> sevenPorts = sixSlots;
    sevenPorts.insert(49346);

    struct Case {
        const char* group;
        std::set<std::int64_t> held;
        std::optional<std::int64_t> port;
    };
    // The group "" has home port 49344. With 49344 and 49345 held, the search wraps to 49340. Once
    // all six slots are held it goes on from 49346 upward, whatever the home port. Held ports
    // outside the range are ignored, and with all twenty held there is no result.
    const std::vector<Case> cases = {
        {"", {}, 49344},          {"", {49344, 49345}, 49340}, {"abc", {49340}, 49341},       {"", sixSlots, 49346},
        {"abc", sixSlots, 49346}, {"", sevenPorts, 49347},     {"", allTwenty, std::nullopt}, {"", {22, 50000, 49339, 49360}, 49344},
    };
    for (const auto& c : cases) EXPECT_EQ(Ports::freePort(c.group, c.held), c.port) << c.group << " " << c.held.size();
    std::set<std::int64_t> withStrangers = allTwenty;
    withStrangers.insert(22);
    withStrangers.insert(50000);
    EXPECT_EQ(Ports::freePort("", withStrangers), std::nullopt);
}

TEST(AssistRendezvousPorts, CollisionsOrderPortsAscendingAndIdsOldestFirst) {
    EXPECT_TRUE(Ports::collisions({}).empty());
    EXPECT_TRUE(Ports::collisions({{"a", 49340, at(0)}, {"b", 49341, at(0)}}).empty());
    // A port with one user is left out, so "alone" does not appear. The two ids at 60 seconds keep
    // their input order, so an ordering that is not stable could fail here.
    const auto found = Ports::collisions({
        {"late", 49350, at(120)},
        {"tie-first", 49341, at(60)},
        {"x", 49350, at(0)},
        {"tie-second", 49341, at(60)},
        {"earliest", 49341, at(0)},
        {"alone", 49342, at(0)},
    });
    const std::vector<Ports::Collision> expected = {{49341, {"earliest", "tie-first", "tie-second"}}, {49350, {"x", "late"}}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(BridgeJSON::encodeString(expected[1].toJSON()), R"({"port":49350,"requestIds":["x","late"]})");
}

// Takes the creation time before the expiry, while the struct is filled with the expiry first.
// Both are plain seconds of one type, so a swapped pair would still compile.
OutboundGrantFacts grantFacts(std::string id, std::string name, std::string host, std::int64_t port, std::int64_t created,
                              std::int64_t expires, std::optional<std::string> project = "acme") {
    return {std::move(id), std::move(project), std::move(name), at(expires), std::move(host), port, at(created)};
}

TEST(RendezvousCollisionReport, ReportsPerHostAndPortWithTheFixText) {
    const std::int64_t now = 1'000'000;
    // The entry "expired" ends exactly at now and is the oldest on its host and port, so counting
    // it as live would make it the holder. Ports are compared per host, which leaves the single
    // grant on host-c without a report.
    const std::vector<OutboundGrantFacts> grants = {
        grantFacts("b-45-new", "Dee", "host-b", 49345, 20, now + 3600),
        grantFacts("b-45-old", "Cy", "host-b", 49345, 10, now + 3600),
        grantFacts("a-41-old", "Ana", "host-a", 49341, 5, now + 3600),
        grantFacts("b-41-1", "Eli", "host-b", 49341, 1, now + 3600),
        grantFacts("a-45-1", "Fay", "host-a", 49345, 1, now + 3600),
        grantFacts("b-41-2", "Gus", "host-b", 49341, 2, now + 3600),
        grantFacts("a-41-new", "Bo", "host-a", 49341, 6, now + 36 * 3600, std::nullopt),
        grantFacts("a-45-2", "Hal", "host-a", 49345, 1, now + 3600),
        grantFacts("expired", "Ivy", "host-a", 49341, 0, now),
        grantFacts("other-host", "Jo", "host-c", 49341, 0, now + 3600),
    };
    const auto reports = RendezvousCollisionReport::detect(grants, at(now));
    ASSERT_EQ(reports.size(), 4u);
    const std::vector<std::pair<std::string, std::int64_t>> order = {
        {"host-a", 49341}, {"host-a", 49345}, {"host-b", 49341}, {"host-b", 49345}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(reports[i].sshHost, order[i].first);
        EXPECT_EQ(reports[i].port, order[i].second);
    }
    EXPECT_EQ(reports[0].likelyHolder.requestId, "a-41-old");
    ASSERT_EQ(reports[0].blocked.size(), 1u) << "the expired grant on the same port is not live";
    EXPECT_EQ(reports[0].blocked[0].requestId, "a-41-new");
    // The blocked grant has 36 hours left, which is 1.5 days and is rounded up to 2.
    EXPECT_EQ(reports[0].fix,
              "re-grant on a free port: `vantle request-access \"Bo\" --group <project> --days 2` (the new request carries a free "
              "port; their computer must run 0.9.98+ to honour it), then once it is approved `vantle assist cut a-41-new --group "
              "<project>`. Leave Ana's grant alone \xE2\x80\x94 it is the one working.");
    EXPECT_EQ(reports[1].likelyHolder.requestId, "a-45-1") << "equal times: the earlier in the store holds";
    EXPECT_EQ(reports[1].blocked[0].requestId, "a-45-2");
    EXPECT_EQ(reports[3].likelyHolder.requestId, "b-45-old");

    // Three on one port: two clauses joined with "; and ".
    const auto three = RendezvousCollisionReport::detect({grantFacts("h", "Holder", "h", 49340, 0, now + 600),
                                                          grantFacts("p", "Pat", "h", 49340, 1, now + 48 * 3600),
                                                          grantFacts("q", "Quin", "h", 49340, 2, now + 600)},
                                                         at(now));
    // Pat's 48 hours are exactly 2 days and stay 2, while Quin's 600 seconds become 1.
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].fix,
              "re-grant on a free port: `vantle request-access \"Pat\" --group acme --days 2` (the new request carries a free port; "
              "their computer must run 0.9.98+ to honour it), then once it is approved `vantle assist cut p --group acme`; and "
              "`vantle request-access \"Quin\" --group acme --days 1` (the new request carries a free port; their computer must run "
              "0.9.98+ to honour it), then once it is approved `vantle assist cut q --group acme`. Leave Holder's grant alone "
              "\xE2\x80\x94 it is the one working.");

    EXPECT_TRUE(RendezvousCollisionReport::detect({}, at(now)).empty());

    // Summaries: the blocked peer, the holder, and a peer in no report.
    const auto blocked = RendezvousCollisionReport::summary("Quin", three);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(*blocked, "PORT COLLISION \xE2\x80\x94 49340 is also granted to Holder, whose tunnel holds it; " + three[0].fix);
    EXPECT_EQ(RendezvousCollisionReport::summary("Holder", three),
              std::optional<std::string>("port 49340 is shared with Pat, Quin; this peer is the likely holder and is unaffected"));
    EXPECT_EQ(RendezvousCollisionReport::summary("holder", three), std::nullopt) << "names match exactly";

    // A party without a project is written without the key.
    EXPECT_EQ(BridgeJSON::encodeString(reports[0].blocked[0].toJSON()),
              R"({"createdAt":"1970-01-01T00:00:06Z","requestId":"a-41-new","responderDisplayName":"Bo"})");
}

}  // namespace
}  // namespace vantle
