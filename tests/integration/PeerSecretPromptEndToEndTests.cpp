// A secret typed for a peer, on two computers played by two throw-away users: Bob's tool asks
// Alice for a value through the stand-in relay; Alice's running app (the real app under its own X
// server) shows the entry prompt, real X input types the value and sends it after her scripted
// password, and Bob's tool places it with his stand-in production tool. The value is found only
// on that tool's input. A closed window instead tells Bob no.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "support/FileContents.h"
#include "support/ByteSearch.h"
#include "support/TollhouseStandIn.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;
using testing::readText;

const std::string typedValue = "pse-e2e-Typed-5c81e0a7b2";
const std::string promptTitle = "payments \u2014 Secret Request";

class PeerSecretPromptEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Alice compared the six words with Bob: a typed value goes only to a device confirmed so.
        confirmBothDevicesInPerson(seedOneGroupOfTwoParties());
        // Bob retains Alice's key from her key card: the presence exchange.
        ASSERT_EQ(run(a(), app, {"--presence-list"}, 60s).status, 0);
        ASSERT_EQ(run(b(), app, {"--presence-list"}, 60s).status, 0);
        // Bob's operator identity and his stand-in production tool with the payments catalog.
        writeDefaults(b(), {{"operatorID", "bob@example.com"}});
        // The device's app keeps no group at the door: it reads the tool as the person.
        testing::installTollhouseStandIn(b().installRoot(), 0755, toolFolder());
        writeAsOwn(b(), toolFolder() / "catalog.json",
                   R"({"version":1,"projects":[{"project":"payments","fields":[{"id":"host:payments:API_TOKEN","key":"API_TOKEN"}]}]})");
        writeAsOwn(a(), answers(), "allow\n");
        startApp(a(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers().string()});
    }

    fs::path toolFolder() { return b().home() / ".tollhouse-standin"; }
    fs::path answers() { return a().home() / "answers"; }

    std::future<DeviceRun> ask() {
        return std::async(std::launch::async, [this] {
            return run(
                b(), tool,
                {"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--from-peer", "Alice", "--timeout", "120"},
                180s);
        });
    }
    std::size_t posts() { return relay().requestsStartingWith("POST "); }
    std::string promptWindow() {
        std::string id;
        eventually(90s, [&] { return !(id = a().display().firstVisibleWindow(testing::paymentsSecretRequestTitle)).empty(); });
        if (!id.empty()) {
            EXPECT_EQ(stringOf(a().display().xdotool({"getwindowname", id}).standardOutput), promptTitle + "\n");
        }
        return id;
    }
    bool holdsValue(const fs::path& root, const std::optional<fs::path>& skip = std::nullopt) {
        const std::vector<fs::path> found = testing::filesHolding(root, {typedValue}, skip);
        for (const fs::path& file : found) ADD_FAILURE() << file;
        return !found.empty();
    }
};

TEST_F(PeerSecretPromptEndToEnd, ATypedValueTravelsSealedAndIsFoundOnlyOnTheProductionToolsInput) {
    const std::size_t postsBefore = posts();
    auto asked = ask();
    // Bob's tool first reads his production schema; Alice's app sees the request soon after it is posted.
    ASSERT_TRUE(eventually(90s, [&] { return posts() > postsBefore; })) << "Bob's request was not posted";
    const auto posted = std::chrono::steady_clock::now();
    const std::string window = promptWindow();
    ASSERT_FALSE(window.empty()) << "Alice's app showed no prompt\n" << readText(a().appLog());
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 5s);

    a().display().xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(500ms);
    a().display().xdotool({"type", "--delay", "30", typedValue});
    a().display().xdotool({"key", "Return"});

    const DeviceRun result = asked.get();
    ASSERT_EQ(result.status, 0) << result.out << result.err << "\n" << readText(a().appLog());
    EXPECT_EQ(nlohmann::json::parse(result.out)["status"], "placed");
    EXPECT_EQ(readText(answers()), "") << "exactly one line of the scripted authenticator";
    EXPECT_TRUE(eventually(10s, [&] { return a().display().visibleWindows(testing::paymentsSecretRequestTitle).empty(); }))
        << "the window is gone";

    std::size_t withValue = 0;
    std::ifstream log(toolFolder() / "log.jsonl");
    for (std::string line; std::getline(log, line);)
        withValue += nlohmann::json::parse(line)["stdin"].get<std::string>().find(typedValue) != std::string::npos;
    EXPECT_EQ(withValue, 1u) << "the production tool received the value once, on its input";
    EXPECT_FALSE(holdsValue(a().home()));
    EXPECT_FALSE(holdsValue(b().home(), toolFolder()));
    EXPECT_FALSE(holdsValue(a().stateRoot()));
    EXPECT_FALSE(holdsValue(b().stateRoot()));
    for (const std::string& body : relay().storedBodies()) EXPECT_EQ(body.find(typedValue), std::string::npos);
    EXPECT_EQ(readText(a().appLog()).find(typedValue), std::string::npos);
    EXPECT_EQ(result.out.find(typedValue) + result.err.find(typedValue), 2 * std::string::npos);
}

TEST_F(PeerSecretPromptEndToEnd, ClosingThePromptTellsTheRequesterNoWithoutAPassword) {
    auto asked = ask();
    const std::string window = promptWindow();
    ASSERT_FALSE(window.empty()) << "Alice's app showed no prompt\n" << readText(a().appLog());
    a().display().xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(500ms);
    a().display().xdotool({"key", "Escape"});
    const DeviceRun result = asked.get();
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["status"], "declined");
    EXPECT_EQ(readText(answers()), "allow\n") << "no password for a decline";
}

// The running app's main thread never held its events 750 ms or more in the run so far.
void expectNoStalls(const DeviceRun& diagnostics) {
    ASSERT_EQ(diagnostics.status, 0) << diagnostics.out << diagnostics.err;
    const auto report = nlohmann::json::parse(diagnostics.out);
    EXPECT_EQ(report.at("health").at("mainThreadStalls"), 0) << report.dump();
}

TEST_F(PeerSecretPromptEndToEnd, AValueTooShortToSendStaysTypedInTheOpenPromptUntilItIsCompleted) {
    auto asked = ask();
    const std::string window = promptWindow();
    ASSERT_FALSE(window.empty()) << "Alice's app showed no prompt\n" << readText(a().appLog());
    a().display().xdotool({"windowfocus", "--sync", window});
    // Seven characters: one short of what a value may be, so Return sends nothing and asks for
    // no password; the rest typed after it completes the same value.
    const std::string head = typedValue.substr(0, 7);
    a().display().xdotool({"type", "--delay", "30", head});
    a().display().xdotool({"key", "Return"});
    EXPECT_FALSE(a().display().visibleWindows(testing::paymentsSecretRequestTitle).empty()) << "the prompt stays open";
    EXPECT_EQ(readText(answers()), "allow\n") << "no password for a value that cannot be sent";
    // The rest starts with a dash: "--" keeps xdotool from reading it as an option.
    a().display().xdotool({"type", "--delay", "30", "--", typedValue.substr(head.size())});
    a().display().xdotool({"key", "Return"});

    const DeviceRun result = asked.get();
    ASSERT_EQ(result.status, 0) << result.out << result.err << "\n" << readText(a().appLog());
    EXPECT_EQ(nlohmann::json::parse(result.out)["status"], "placed");
    EXPECT_EQ(readText(answers()), "") << "exactly one line of the scripted authenticator";
    std::vector<std::string> placed;
    std::ifstream log(toolFolder() / "log.jsonl");
    for (std::string line; std::getline(log, line);) {
        const std::string input = nlohmann::json::parse(line)["stdin"].get<std::string>();
        if (input.find(head) != std::string::npos) placed.push_back(input);
    }
    ASSERT_EQ(placed.size(), 1u) << "one value went out, the completed one";
    EXPECT_NE(placed.front().find(typedValue), std::string::npos) << "the short head stayed typed and the rest joined it";
    expectNoStalls(run(a(), app, {"--diagnostics", "--json"}));
}

// Alice's running app against a Bob the test plays with a device identity of its own, so the
// test can date the request it signs: one whose answer window ends while the prompt is open.
class PeerSecretPromptFromATestPeer : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        TestHooks::setHTTPSTrustAnchorsOverride(relay().certificate());
        group_ = seedOneGroupOfTwoParties("Payments", bob_.publicKey().keyID());
        writeAsOwn(a(), answers(), "allow\n");
        startApp(a(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers().string()});
    }
    void TearDown() override {
        TwoDeviceTest::TearDown();
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
    }

    fs::path answers() { return a().home() / "answers"; }

    // Bob's signed request for payments' API_TOKEN, created at `createdAt`, posted to Alice's device
    // (or the same request signed by another key).
    PeerSecretEntryRequest ask(BridgeDate createdAt) { return askAs(bob_, createdAt); }
    PeerSecretEntryRequest askAs(const DeviceIdentity& requester, BridgeDate createdAt) {
        PeerSecretEntryCeremony::RequestFields fields;
        fields.groupId = group_.id;
        fields.project = "payments";
        fields.fieldId = "host:payments:API_TOKEN";
        fields.fieldKey = "API_TOKEN";
        fields.requesterDisplayName = "Bob";
        fields.requesterLabel = "e2e";
        fields.reason = "e2e";
        fields.id = std::string(PeerSecretEntryPolicy::requestIDPrefix) + Uuid::random();
        fields.createdAt = createdAt;
        PeerSecretEntryRequest request = PeerSecretEntryCeremony::buildRequest(fields, requester);
        const Bytes canonical = BridgeJSON::canonicalData(request.toJSON());
        HTTPRelayMailbox(relay().baseURL())
            .post(RelayEnvelope::make(group_.id, Uuid::random(), requester.publicKey().keyID(), a().keyId(),
                                      std::string(PeerSecretEntryPolicy::requestTag), Base64::encode(ByteView(canonical)), "-",
                                      PeerSecretEntryPolicy::relayTTLSeconds));
        return request;
    }
    // Replies posted to the relay: the app's other posts (presence, its health beacon) may come at any time.
    std::size_t replies() {
        const std::string tag = "\"" + std::string(PeerSecretEntryPolicy::replyTag) + "\"";
        std::size_t count = 0;
        for (const std::string& body : relay().postedBodies()) count += body.find(tag) != std::string::npos ? 1 : 0;
        return count;
    }
    std::size_t waitingForAlice() {
        return HTTPRelayMailbox(relay().baseURL())
            .fetch<PeerSecretEntryRequest>(RelayMessageKinds::peerSecretRequest, GroupId(group_.id), DeviceKeyId(a().keyId()))
            .size();
    }

    DeviceIdentity bob_;
    SecretGroup group_;
};

TEST_F(PeerSecretPromptFromATestPeer, ARequestAnsweredAtTheEndOfItsWindowIsDroppedWithoutAReply) {
    // Created so that its 172800 s end a few seconds after it shows: long enough for one poll to
    // show it, short enough to wait out.
    const BridgeDate created =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - PeerSecretEntryPolicy::responseWindow + 12s;
    const PeerSecretEntryRequest request = ask(created);
    const std::size_t repliesBefore = replies();
    std::string window;
    ASSERT_TRUE(eventually(10s, [&] { return !(window = a().display().visibleWindows(testing::paymentsSecretRequestTitle)).empty(); }))
        << "Alice's app showed no prompt\n"
        << readText(a().appLog());
    window.resize(window.find('\n'));
    a().display().xdotool({"windowfocus", "--sync", window});
    a().display().xdotool({"type", "--delay", "30", typedValue});
    // Sent the moment the window ends: createdAt + 172800 s exactly, to the second.
    ASSERT_TRUE(eventually(
        30s, [&] { return std::chrono::system_clock::now() >= request.respondBy(); }, 20ms));
    a().display().xdotool({"key", "Return"});

    EXPECT_TRUE(eventually(10s, [&] { return waitingForAlice() == 0; })) << "the request's envelope is acknowledged";
    EXPECT_TRUE(eventually(10s, [&] { return a().display().visibleWindows(testing::paymentsSecretRequestTitle).empty(); }))
        << "the prompt closed";
    EXPECT_EQ(replies(), repliesBefore) << "no reply was sent";
    for (const std::string& body : relay().storedBodies()) EXPECT_EQ(body.find(typedValue), std::string::npos);
    EXPECT_EQ(readText(answers()), "allow\n") << "no password for a request that can no longer be answered";
    EXPECT_EQ(readText(a().appLog()).find(typedValue), std::string::npos);
    expectNoStalls(run(a(), app, {"--diagnostics", "--json"}));
}

// An agent running as Alice writes the registry's old home file: the group with its own key as
// Bob's device, "confirmed in person". The app reads only its protected registry, so the agent's
// request is no member's and Alice is never asked.
TEST_F(PeerSecretPromptFromATestPeer, AForgedPeerInThePersonsHomeGetsNoPrompt) {
    const DeviceIdentity agent;
    SecretGroup forged = group_;
    const BridgeDate when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    for (Party& party : forged.parties)
        for (DeviceKeyReference& row : party.devices)
            if (row.id == bob_.publicKey().keyID()) row = {agent.publicKey().keyID(), std::nullopt, agent.publicKey(), when, when};
    writeAsOwn(a(), a().home() / ".local/share/Vantle/Groups/v1/groups.json",
               stringOf(BridgeJSON::encode(BridgeJSON::documentArray(std::vector<SecretGroup>{forged}))));

    (void)askAs(agent, std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    EXPECT_FALSE(eventually(12s, [&] { return !a().display().visibleWindows(testing::paymentsSecretRequestTitle).empty(); }))
        << "the agent's request was shown";
    EXPECT_EQ(readText(answers()), "allow\n") << "no password was asked";

    // Bob, the member the protected registry names, is still asked.
    (void)ask(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    EXPECT_TRUE(eventually(15s, [&] { return !a().display().visibleWindows(testing::paymentsSecretRequestTitle).empty(); }))
        << readText(a().appLog());
}

}  // namespace
}  // namespace vantle
