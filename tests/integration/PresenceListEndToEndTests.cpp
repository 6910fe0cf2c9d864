// `Vantle --presence-list` of two computers of one group, each played by a throw-away Unix user
// running the staged app against the stand-in relay: how key cards and heartbeats turn Bob from
// unreadable to online for Alice and back, a computer that does not appear online, the grammar,
// a stalled and a failing relay, and a registry change made while the lane waits on the relay.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "support/FileContents.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <future>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::readText;

const std::string unreadableSentence =
    "We cannot read this peer because this registry has no retained device public key. Prove this computer's device identity, then "
    "confirm or reconnect it.";

class PresenceListEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        group_ = seedOneGroupOfTwoParties();
    }

    DeviceRun presenceList(Device& device, std::vector<std::string> extra = {}, std::chrono::milliseconds limit = 60s) {
        std::vector<std::string> arguments = {"--presence-list"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(device, app, arguments, limit);
    }

    // The document of a successful run.
    nlohmann::json listed(Device& device, std::vector<std::string> extra = {}) {
        const DeviceRun lane = presenceList(device, std::move(extra));
        EXPECT_EQ(lane.status, 0) << lane.out << lane.err;
        const nlohmann::json document = nlohmann::json::parse(lane.out);
        EXPECT_EQ(document["status"], "ok");
        EXPECT_TRUE(lane.out.ends_with("}\n"));
        // The whole line: these five members, keys sorted, compact, one line feed.
        std::vector<std::string> members;
        for (const auto& [key, value] : document.items()) members.push_back(key);
        EXPECT_EQ(members, (std::vector<std::string>{"appearOnline", "generatedAt", "people", "status", "voiceReceiveEnabled"}));
        EXPECT_EQ(lane.out, document.dump() + "\n");
        return document;
    }

    static const nlohmann::json& person(const nlohmann::json& document, const std::string& name) {
        for (const auto& row : document["people"])
            if (row["displayName"] == name) return row;
        throw std::runtime_error("no row for " + name + " in " + document.dump());
    }

    // Every document lists this computer's own row as local and online (or offline when it does
    // not appear online), and only the two people of the seeded group.
    static void expectOwnRow(const nlohmann::json& document, const std::string& self, bool appearOnline = true) {
        ASSERT_EQ(document["people"].size(), 2u) << document.dump();
        const auto& own = person(document, self);
        EXPECT_EQ(own["isLocal"], true);
        EXPECT_EQ(own["status"], appearOnline ? "online" : "offline");
        EXPECT_EQ(own.contains("lastSeenAt"), appearOnline);
        EXPECT_EQ(document["people"][0]["displayName"], self) << "the local row comes first";
    }

    std::size_t postsSoFar() { return countLines("POST"); }
    std::size_t countLines(const std::string& method) {
        std::size_t count = 0;
        for (const auto& line : relay().requestLines()) count += line.starts_with(method + " ") ? 1 : 0;
        return count;
    }

    SecretGroup group_;
};

TEST_F(PresenceListEndToEnd, KeyCardsThenHeartbeatsBringEachPeerFromUnreadableToOnline) {
    const nlohmann::json a1 = listed(a());
    expectOwnRow(a1, "Alice");
    EXPECT_EQ(person(a1, "Bob")["status"], "unreadable");
    EXPECT_EQ(person(a1, "Bob")["statusExplanation"], unreadableSentence);
    EXPECT_EQ(a1["appearOnline"], true);
    EXPECT_EQ(a1["voiceReceiveEnabled"], false);

    const nlohmann::json b1 = listed(b());
    expectOwnRow(b1, "Bob");
    EXPECT_EQ(person(b1, "Alice")["status"], "offline") << "A's key card was retained";
    EXPECT_FALSE(person(b1, "Alice").contains("lastSeenAt"));
    EXPECT_FALSE(person(b1, "Alice").contains("statusExplanation"));

    const nlohmann::json a2 = listed(a());
    expectOwnRow(a2, "Alice");
    const nlohmann::json b2 = listed(b());
    expectOwnRow(b2, "Bob");
    const nlohmann::json a3 = listed(a());
    expectOwnRow(a3, "Alice");
    EXPECT_EQ(person(a3, "Bob")["status"], "online");
    EXPECT_TRUE(person(a3, "Bob").contains("lastSeenAt"));
    const nlohmann::json b3 = listed(b());
    expectOwnRow(b3, "Bob");
    EXPECT_EQ(person(b3, "Alice")["status"], "online");
    EXPECT_TRUE(person(b3, "Alice").contains("lastSeenAt"));

    // Each side retained the other's key from its card, in its own registry file.
    for (Device* device : {&a(), &b()}) {
        const auto groups = readRegistry(*device);
        ASSERT_EQ(groups.size(), 1u);
        for (const Party& party : groups[0].parties) EXPECT_TRUE(party.devices[0].publicKey) << party.displayName;
        struct stat info {};
        ASSERT_EQ(::stat((device->presenceFolder() / "observations.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, device->user().uid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }

    // The tool's command runs the same lane; a display name in another case keeps its group.
    const DeviceRun byTool = run(b(), tool, {"presence", "list", "--group", "Payments"});
    ASSERT_EQ(byTool.status, 0) << byTool.out << byTool.err;
    const nlohmann::json toolDocument = nlohmann::json::parse(byTool.out);
    std::set<std::string> names;
    for (const auto& row : toolDocument["people"]) names.insert(row["displayName"]);
    EXPECT_EQ(names, (std::set<std::string>{"Alice", "Bob"}));
}

TEST_F(PresenceListEndToEnd, AComputerThatDoesNotAppearOnlinePostsNothingAndGoesOfflineForItsPeers) {
    // Both keys retained and Bob heard once by Alice.
    (void)listed(a());
    (void)listed(b());
    (void)listed(a());
    (void)listed(b());
    const nlohmann::json before = listed(a());
    ASSERT_EQ(person(before, "Bob")["status"], "online") << before.dump();
    const std::string heardAt = person(before, "Bob")["lastSeenAt"];

    writeDefaults(b(), {{"presence.appearOnline", false}});
    const std::size_t posts = postsSoFar();
    const nlohmann::json quiet = listed(b());
    EXPECT_EQ(quiet["appearOnline"], false);
    expectOwnRow(quiet, "Bob", false);
    EXPECT_EQ(postsSoFar(), posts) << "a computer that does not appear online posts nothing";

    // Alice's row for Bob keeps his last time and turns offline 45 s after it: the ledger's
    // entry is moved back in time rather than the test waiting.
    const fs::path ledger = a().presenceFolder() / "observations.json";
    nlohmann::json entries = nlohmann::json::parse(readText(ledger));
    ASSERT_EQ(entries.size(), 1u);
    const auto aged = std::chrono::system_clock::now() - 46s;
    const std::string agedText = BridgeJSON::formatDate(aged);
    entries[0]["lastSeenAt"] = agedText;
    writeAsOwn(a(), ledger, entries.dump());
    const nlohmann::json after = listed(a());
    EXPECT_EQ(person(after, "Bob")["status"], "offline");
    EXPECT_EQ(person(after, "Bob")["lastSeenAt"], agedText);
    EXPECT_NE(heardAt, "");
}

TEST_F(PresenceListEndToEnd, TheGrammarRefusesBeforeAnythingIsTouchedAndTheLastGroupWins) {
    const std::string usage = R"({"message":"Usage: Vantle --presence-list [--group <project>]","status":"error"})"
                              "\n";
    for (const std::vector<std::string>& refused :
         std::vector<std::vector<std::string>>{{"--group"}, {"--x"}, {"--group", "payments", "--x"}}) {
        const DeviceRun lane = presenceList(a(), refused);
        EXPECT_EQ(lane.status, 64) << refused.back();
        EXPECT_EQ(lane.out, usage);
    }
    EXPECT_TRUE(relay().requestLines().empty());
    EXPECT_FALSE(fs::exists(a().presenceFolder()));

    EXPECT_EQ(listed(a(), {"--group", "nothing", "--group", "payments"})["people"].size(), 2u);
    EXPECT_EQ(listed(a(), {"--group", "payments", "--group", "nothing"})["people"].size(), 0u);
    EXPECT_EQ(listed(a(), {"--group", "PAYMENTS"})["people"].size(), 2u) << "the display name, in another case";
    EXPECT_EQ(listed(a(), {"--group", "Payment"})["people"].size(), 0u);
}

TEST_F(PresenceListEndToEnd, AStalledRelayTimesOutWithinTwentySevenSecondsAndAFailingOneStillGivesRows) {
    relay().stall(true);
    const auto started = std::chrono::steady_clock::now();
    const DeviceRun stalled = presenceList(a(), {}, 60s);
    const auto took = std::chrono::steady_clock::now() - started;
    relay().stall(false);
    EXPECT_EQ(stalled.status, 1);
    EXPECT_EQ(stalled.out, R"({"message":"Presence list timed out or failed","status":"error"})"
                           "\n");
    EXPECT_LT(took, 27s);
    EXPECT_GE(took, 24s);

    relay().forceAnswer(500, "{}");
    const nlohmann::json failing = listed(a());
    expectOwnRow(failing, "Alice");
    EXPECT_EQ(person(failing, "Bob")["status"], "unreadable");
}

// The lost update: while A's key-card posts are held, another process of A's user adds a second
// device to Bob's party. Once the relay lets go, A's registry holds that device and Bob's key.
TEST_F(PresenceListEndToEnd, ARegistryChangeMadeWhileTheLaneWaitsOnTheRelayIsKept) {
    (void)listed(b());  // Bob's card now waits for A
    const std::size_t posts = postsSoFar();
    relay().stallPostsHolding(std::string("\"nonce\":\"presence-key\""));
    auto lane = std::async(std::launch::async, [&] { return presenceList(a()); });
    ASSERT_TRUE(testing::eventually(30s, [&] { return postsSoFar() > posts; })) << "A posted no key card";
    SecretGroup changed = readRegistry(a()).front();
    const DeviceIdentity secondDevice;
    DeviceKeyReference row;
    row.id = secondDevice.publicKey().keyID();
    row.addedAt = changed.createdAt;
    changed.parties[1].devices.push_back(row);
    writeRegistry(a(), {changed});
    relay().stallPostsHolding(std::nullopt);
    const DeviceRun done = lane.get();
    ASSERT_EQ(done.status, 0) << done.out << done.err;

    const SecretGroup stored = readRegistry(a()).front();
    ASSERT_EQ(stored.parties[1].devices.size(), 2u) << "the added device was lost";
    EXPECT_EQ(stored.parties[1].devices[1].id, secondDevice.publicKey().keyID());
    EXPECT_TRUE(stored.parties[1].devices[0].publicKey) << "Bob's key was not retained";
}

}  // namespace
}  // namespace vantle
