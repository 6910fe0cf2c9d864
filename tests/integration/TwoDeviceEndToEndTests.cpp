// Two computers, two people, one relay, from a group's creation to a secret one person types and
// the other's production receives. Two throw-away Unix users play Alice's computer (A) and Bob's
// (B), each with its own home, protected-state stand-in, scripted password and running app under
// an X server of its own; the stand-in relay runs in this process on loopback, and A has the
// stand-in production tool. Every command is the user's own `vantle`; `group pair` goes through
// the user's stand-in user manager, so its window opens on that user's display. Every window is
// found by its title and answered with real X input, after the test has waited for what the
// person would see.
//
// Along the road, faults where data could be lost: a join for a ticket A never issued, a custody
// offer whose signature fails waiting in B's mailbox ahead of the real one, a relay that loses
// the first pairing receipt, and a secret request whose lane stops waiting before Bob answers.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, each window of the road is saved there.

#include "Vantle/Groups/CustodyPairingTransport.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ByteSearch.h"
#include "support/TollhouseStandIn.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;
using testing::readText;

// Values Bob types; nothing but A's production tool may ever hold them.
const std::string apiKeyValue = "e2e-Typed-ApiKey-3f9c1d27a8";
const std::string webhookValue = "e2e-Typed-Webhook-b64e07d5c2";

// xdotool matches names byte by byte, so the em dash (three bytes) is matched loosely.
const std::string ceremonyTitle = "^Payments .* Confirm devices$";
const std::string confirmationTitle = "^Confirmation Requested$";
// The onboarding window is titled "Vantle" like the app's others; it is the one this wide.
const std::string vantleTitle = "^Vantle$";
constexpr int onboardingWidth = 420;

const std::string catalog = R"({"version":1,"projects":[{"project":"payments","fields":[)"
                            R"({"id":"host:payments:API_KEY","key":"API_KEY","optional":false},)"
                            R"({"id":"host:payments:WEBHOOK_SECRET","key":"WEBHOOK_SECRET","optional":false}]}]})";

class TwoDeviceEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A's production tool with the payments project, and the operator identity its writes are made under.
        // The device's app keeps no group at the door: it reads the tool as the person.
        testing::installTollhouseStandIn(a().installRoot(), 0755, toolFolder());
        writeAsOwn(a(), toolFolder() / "catalog.json", catalog);
        writeDefaults(a(), {{"operatorID", "alice@example.com"}});
        for (Device* device : {&a(), &b()}) script(*device, "");
        // The faults are posted from this process, which trusts the stand-in relay as the users do.
        TestHooks::setHTTPSTrustAnchorsOverride(relay().certificate());
    }
    void TearDown() override {
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
        TwoDeviceTest::TearDown();
    }

    fs::path toolFolder() { return a().home() / ".tollhouse-standin"; }
    fs::path answers(Device& device) { return device.home() / "answers"; }
    std::string scriptVariable(Device& device) { return "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(device).string(); }
    // The person's password at the next device-owner checks, one "allow" a line.
    void script(Device& device, const std::string& lines) { writeAsOwn(device, answers(device), lines); }
    std::string scriptLeft(Device& device) { return readText(answers(device)); }

    // The user's `vantle` with the scripted password; what it printed is kept for the final search.
    DeviceRun vantle(Device& device, const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 90s) {
        DeviceRun result = run(device, tool, arguments, limit, {scriptVariable(device)});
        outputs_.push_back(result.out + result.err);
        return result;
    }
    // The same while the test plays the windows; a step that fails leaves the run to end at its
    // limit, which stays well inside the test's own.
    std::future<DeviceRun> vantleInBackground(Device& device, std::vector<std::string> arguments, std::chrono::milliseconds limit = 60s) {
        return std::async(std::launch::async, [this, &device, arguments = std::move(arguments), limit] {
            return run(device, tool, arguments, limit, {scriptVariable(device)});
        });
    }
    DeviceRun finished(std::future<DeviceRun>& pending) {
        DeviceRun result = pending.get();
        outputs_.push_back(result.out + result.err);
        return result;
    }
    static nlohmann::json parsed(const DeviceRun& result) {
        try {
            return nlohmann::json::parse(result.out);
        } catch (const std::exception&) {
            ADD_FAILURE() << "not one JSON document:\n" << result.out << result.err;
            return nlohmann::json::object();
        }
    }

    // `vantle group status --project payments` on the device: its parties and their devices.
    nlohmann::json groupStatus(Device& device) {
        const DeviceRun status = vantle(device, {"group", "status", "--project", "payments"});
        EXPECT_EQ(status.status, 0) << status.out << status.err;
        return parsed(status);
    }
    static std::vector<std::string> partyNames(const nlohmann::json& status) {
        std::vector<std::string> names;
        for (const auto& party : status.value("parties", nlohmann::json::array())) names.push_back(party.at("displayName"));
        return names;
    }
    static bool everyDeviceVerified(const nlohmann::json& status) {
        std::size_t devices = 0;
        for (const auto& party : status.value("parties", nlohmann::json::array())) {
            for (const auto& device : party.at("devices")) {
                if (!device.at("custodyPairingVerified").get<bool>()) return false;
                ++devices;
            }
        }
        return devices == 2;
    }

    // Gives the window the keyboard as a click into it would, then presses the keys.
    void keys(Device& device, const std::string& window, const std::vector<std::string>& pressed) {
        device.display().xdotool({"windowfocus", "--sync", window});
        std::vector<std::string> arguments{"key", "--clearmodifiers"};
        arguments.insert(arguments.end(), pressed.begin(), pressed.end());
        device.display().xdotool(arguments);
    }
    // Presses the window's Approve (its key, Alt+A: Return presses Close, which has the focus) until
    // `taken` tells it was taken, as a person presses again a button that did not respond: the
    // ceremony windows check the relay every 2 s, and their button takes no press while a check runs.
    template <class Taken>
    bool pressUntil(Device& device, const std::string& window, Taken taken, std::chrono::milliseconds limit = 20s) {
        return eventually(
            limit,
            [&] {
                if (taken()) return true;
                if (!device.display().firstVisibleWindow(ceremonyTitle).empty()) keys(device, window, {"alt+a"});
                return eventually(1s, taken, 100ms);
            },
            0ms);
    }
    std::string waitForWindow(Device& device, const std::string& title, std::chrono::milliseconds limit = 30s) {
        std::string window;
        eventually(limit, [&] { return !(window = device.display().firstVisibleWindow(title)).empty(); });
        return window;
    }
    // The window's height once it has kept it for a moment: the windows refit as their content changes.
    int settledHeight(Device& device, const std::string& window) {
        int height = -1;
        eventually(
            5s,
            [&] {
                const int now = device.display().geometry(window)["HEIGHT"];
                const bool settled = now == height;
                height = now;
                return settled;
            },
            300ms);
        return height;
    }
    std::size_t postsHolding(const std::string& text) {
        const auto bodies = relay().postedBodies();
        return static_cast<std::size_t>(
            std::count_if(bodies.begin(), bodies.end(), [&](const std::string& body) { return body.find(text) != std::string::npos; }));
    }
    std::string failureContext(Device& device) {
        return "\n" + device.user().name() + "'s app said:\n" + readText(device.appLog()) + "\nrelay saw:\n" + [this] {
            std::string lines;
            for (const std::string& line : relay().requestLines()) lines += line + "\n";
            return lines;
        }();
    }

    // What every run printed, for the search for the typed values.
    std::vector<std::string> outputs_;
};

TEST_F(TwoDeviceEndToEnd, FromAGroupsCreationToASecretBobTypesForAlicesProduction) {
    // ---- 1. Alice starts Vantle, creates the group and answers her onboarding. ----------------
    startApp(a(), {scriptVariable(a())});
    if (HasFatalFailure()) return;
    giveUserManager(a());
    std::optional<std::map<std::string, int>> onboarding;
    ASSERT_TRUE(eventually(20s, [&] { return (onboarding = a().display().windowOfWidth(vantleTitle, onboardingWidth)).has_value(); }))
        << "A showed no onboarding" << failureContext(a());
    const DeviceRun created = vantle(a(), {"group", "create", "Payments", "--as", "Alice"});
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    EXPECT_EQ(parsed(created)["status"], "created");
    const std::string aKey = parsed(created)["deviceKeyId"];
    a().display().saveScreen("1-alice-onboarding");
    // Continue, the primary button at the bottom right.
    a().display().click(*onboarding, onboarding->at("WIDTH") - 24 - 30, onboarding->at("HEIGHT") - 24 - 12);
    ASSERT_TRUE(eventually(10s, [&] { return !a().display().windowOfWidth(vantleTitle, onboardingWidth); })) << "the onboarding stayed";

    // ---- 2. Alice invites Bob; Bob joins with the code; Alice's app admits him. ---------------
    script(a(), "allow\n");
    const DeviceRun invited = vantle(a(), {"invite", "Bob", "--group", "payments"});
    ASSERT_EQ(invited.status, 0) << invited.out << invited.err;
    const std::string code = parsed(invited)["pairingCode"];
    ASSERT_EQ(code.size(), 6u) << invited.out;
    EXPECT_EQ(scriptLeft(a()), "") << "the invite asked for Alice's password once";
    const SecretGroup group = readRegistry(a()).front();

    // A stranger who knows the group and A's key posts a join for a ticket A never issued.
    DeviceIdentity stranger;
    {
        JoinRequest join;
        join.ticketId = "5e1f0c3a9b7d2e4f6a8c0b1d3e5f7a9c2b4d6e8f0a1c3e5b7d9f1a3c5e7b9d0f";
        join.groupId = group.id;
        join.inviteeDisplayName = "Mallory";
        join.inviteeRole = "equal";
        join.inviteePublicKey = stranger.publicKey();
        join.inviteeNonce = Bytes(32, 0x5a);
        join.signature = stranger.sign(ByteView(
            JoinRequest::signingPayload(join.ticketId, join.groupId, stranger.publicKey().keyID(), join.inviteeRole, join.inviteeNonce)));
        ASSERT_TRUE(join.verifySignature());
        HTTPRelayMailbox(relay().baseURL()).postJoin(join, DeviceKeyId(aKey));
    }

    // The invite itself asked the relay whether its ticket id was taken.
    const std::size_t lookupsBeforeBob = relay().requestsStartingWith("GET /v1/enroll/");
    startApp(b(), {scriptVariable(b())});
    if (HasFatalFailure()) return;
    std::optional<std::map<std::string, int>> joining;
    ASSERT_TRUE(eventually(20s, [&] { return (joining = b().display().windowOfWidth(vantleTitle, onboardingWidth)).has_value(); }))
        << "B showed no onboarding" << failureContext(b());
    b().display().saveScreen("2-bob-onboarding");
    b().display().click(*joining, 70, 34);  // "I have a code"
    // The code field takes the cards' place and the keyboard.
    ASSERT_TRUE(eventually(10s, [&] {
        const auto now = b().display().windowOfWidth(vantleTitle, onboardingWidth);
        return now && now->at("HEIGHT") != joining->at("HEIGHT");
    })) << "no code entry";
    const std::string bWindow = std::to_string(joining->at("WINDOW"));
    settledHeight(b(), bWindow);
    b().display().xdotool({"type", "--delay", "60", code.substr(0, 3) + " " + code.substr(3)});
    settledHeight(b(), bWindow);
    b().display().xdotool({"key", "Return"});  // Look up
    // The confirmation screen replaces the code field once the ticket is found.
    ASSERT_TRUE(eventually(30s, [&] { return relay().requestsStartingWith("GET /v1/enroll/") > lookupsBeforeBob; }))
        << "the code was not looked up" << failureContext(b());
    settledHeight(b(), bWindow);
    b().display().saveScreen("2-bob-join-confirmation");
    const std::map<std::string, int> confirmation = b().display().geometry(bWindow);
    b().display().click(confirmation, confirmation.at("WIDTH") - 24 - 30, confirmation.at("HEIGHT") - 24 - 10);  // Join project
    std::string bKey;
    ASSERT_TRUE(eventually(
        30s,
        [&] {
            for (const SecretGroup& joined : readRegistry(b()))
                for (const Party& party : joined.parties)
                    if (party.displayName == "Bob" && !party.devices.empty()) bKey = party.devices.front().id;
            return !bKey.empty();
        },
        1s))
        << "Bob's computer did not store the group" << failureContext(b());
    settledHeight(b(), bWindow);
    b().display().saveScreen("2-bob-joined");

    nlohmann::json aStatus;
    ASSERT_TRUE(eventually(
        30s, [&] { return partyNames(aStatus = groupStatus(a())).size() == 2; }, 1s))
        << "A's app did not admit Bob" << failureContext(a());
    EXPECT_EQ(partyNames(aStatus), (std::vector<std::string>{"Alice", "Bob"}));
    EXPECT_EQ(aStatus["parties"][1]["devices"][0]["id"], bKey);
    // A's app revealed its pairing nonce to Bob's computer, whose join window then shows the words.
    EXPECT_TRUE(eventually(15s, [&] { return postsHolding("join-reveal") == 1; })) << "A revealed no pairing nonce" << failureContext(a());
    settledHeight(b(), bWindow);
    b().display().saveScreen("2-bob-joined-with-the-words");
    // The stranger's join was read, refused and taken off the relay.
    EXPECT_TRUE(eventually(15s, [&] {
        const auto stored = relay().storedBodies();
        const std::string strangerKey = stranger.publicKey().keyID();
        return std::none_of(stored.begin(), stored.end(),
                            [&](const std::string& body) { return body.find(strangerKey) != std::string::npos; });
    })) << "the stranger's join is still on the relay";

    // ---- 3. Both confirm each other's devices with the six words. -----------------------------
    // A custody offer that claims to come from A, with a signature that does not hold, waits in
    // B's mailbox ahead of the real one.
    std::string forgedCeremony;
    {
        const SecretGroup bGroup = readRegistry(b()).front();
        const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        CustodyPairingOffer forged = CustodyPairingCeremony::makeOffer(bGroup.id, stranger, bKey, now, CustodyPairingCeremony::defaultTTL);
        forged.initiatorKeyId = aKey;
        for (const Party& party : bGroup.parties)
            if (party.displayName == "Alice" && party.devices.front().publicKey)
                forged.initiatorPublicKey = *party.devices.front().publicKey;
        forged.signature.back() ^= 0x01;
        forgedCeremony = forged.ceremonyId;
        RelayCustodyPairingTransport(std::make_shared<const HTTPRelayMailbox>(relay().baseURL())).postOffer(forged);
    }
    // A's password: Start pairing, then Approve twice (the relay loses the first receipt).
    script(a(), "allow\nallow\nallow\n");
    script(b(), "allow\n");
    relay().failNextPostHolding("custody-pair-receipt-v1", 503);
    std::future<DeviceRun> pairing = vantleInBackground(a(), {"group", "pair", "--project", "payments"});

    const std::string aCeremony = waitForWindow(a(), ceremonyTitle);
    ASSERT_FALSE(aCeremony.empty()) << "A's pair command opened no window" << failureContext(a());
    const std::string bCeremony = waitForWindow(b(), ceremonyTitle);
    ASSERT_FALSE(bCeremony.empty()) << "B's app opened no ceremony window" << failureContext(b());
    EXPECT_TRUE(testing::filesHolding(b().home() / ".local/share/Vantle/CustodyPairing", {forgedCeremony}).empty())
        << "B kept the forged offer";
    const int aWaitingHeight = settledHeight(a(), aCeremony);
    settledHeight(b(), bCeremony);
    b().display().saveScreen("3-bob-compare-the-six-words");
    // Approve, once Bob's password was asked.
    ASSERT_TRUE(pressUntil(b(), bCeremony, [&] { return scriptLeft(b()).empty(); })) << "B's Approve was not taken" << failureContext(b());
    ASSERT_TRUE(eventually(15s, [&] { return postsHolding("custody-pair-confirm-v1") == 1; }))
        << "B sent no confirmation" << failureContext(b());

    // A's window shows the six words once it has seen B's confirmation: "Finalize the word check".
    ASSERT_TRUE(eventually(20s, [&] { return a().display().geometry(aCeremony)["HEIGHT"] > aWaitingHeight + 20; }))
        << "A's window did not move on to the words" << failureContext(a());
    settledHeight(a(), aCeremony);
    a().display().saveScreen("3-alice-finalize-the-word-check");
    ASSERT_TRUE(pressUntil(a(), aCeremony, [&] { return scriptLeft(a()) == "allow\n"; }))
        << "A's Approve was not taken" << failureContext(a());
    ASSERT_TRUE(eventually(20s, [&] { return relay().failedPosts() == 1; })) << "A posted no receipt" << failureContext(a());
    settledHeight(a(), aCeremony);
    a().display().saveScreen("3-alice-receipt-lost");
    // The person sees the error and presses Approve again.
    ASSERT_TRUE(pressUntil(a(), aCeremony, [&] { return scriptLeft(a()).empty(); }))
        << "Approve was not taken again" << failureContext(a());
    DeviceRun paired = finished(pairing);
    ASSERT_EQ(paired.status, 0) << paired.out << paired.err << failureContext(a());
    EXPECT_EQ(parsed(paired)["status"], "completed");
    EXPECT_EQ(parsed(paired)["nextAction"], "create-or-receive-group-root-capsule");
    // The window came through Alice's user manager: her `vantle` itself ran without a display.
    const std::string started = readText(a().runtimeRoot() / std::to_string(a().user().uid()) / "service-starter.arguments");
    EXPECT_NE(started.find("\n--pipe\n--wait\n"), std::string::npos) << started;
    EXPECT_NE(started.find("\n--group-pair\n--project\npayments\n"), std::string::npos) << started;
    EXPECT_EQ(postsHolding("custody-pair-receipt-v1"), 2u) << "the lost receipt was posted again, once";
    EXPECT_TRUE(everyDeviceVerified(groupStatus(a()))) << "A's registry";
    EXPECT_TRUE(eventually(
        20s, [&] { return everyDeviceVerified(groupStatus(b())); }, 1s))
        << "B's registry" << failureContext(b());
    EXPECT_TRUE(eventually(10s, [&] { return b().display().firstVisibleWindow(ceremonyTitle).empty(); })) << "B's window stayed";

    // ---- 4. Alice asks Bob to confirm he is there. ---------------------------------------------
    script(b(), "allow\n");
    std::future<DeviceRun> asking = vantleInBackground(a(), {"request-auth", "Bob", "--group", "payments"});
    const std::string prompt = waitForWindow(b(), confirmationTitle);
    ASSERT_FALSE(prompt.empty()) << "B showed no confirmation prompt" << failureContext(b());
    settledHeight(b(), prompt);
    b().display().saveScreen("4-bob-confirmation-requested");
    keys(b(), prompt, {"alt+a"});  // Approve
    const DeviceRun confirmed = finished(asking);
    ASSERT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err << failureContext(b());
    EXPECT_EQ(parsed(confirmed)["status"], "approved");
    EXPECT_EQ(parsed(confirmed)["responder"], "Bob");
    EXPECT_EQ(scriptLeft(b()), "");

    // ---- 5. Alice asks Bob to type a production secret; it is placed in her production. -------
    const auto typeInPrompt = [&](const std::string& value, const std::string& shot) {
        const std::string window = waitForWindow(b(), testing::paymentsSecretRequestTitle);
        ASSERT_FALSE(window.empty()) << "B showed no secret prompt" << failureContext(b());
        b().display().xdotool({"windowfocus", "--sync", window});
        settledHeight(b(), window);
        b().display().saveScreen(shot);
        b().display().xdotool({"type", "--delay", "30", value});
        b().display().xdotool({"key", "Return"});
        ASSERT_TRUE(eventually(15s, [&] { return b().display().firstVisibleWindow(testing::paymentsSecretRequestTitle).empty(); }))
            << "the prompt stayed";
    };
    script(b(), "allow\n");
    std::future<DeviceRun> requesting =
        vantleInBackground(a(), {"request", "--project", "payments", "--field", "API_KEY", "--reason", "e2e", "--from-peer", "Bob"});
    typeInPrompt(apiKeyValue, "5-bob-secret-request");
    if (HasFatalFailure()) return;
    const DeviceRun placed = finished(requesting);
    ASSERT_EQ(placed.status, 0) << placed.out << placed.err << failureContext(a());
    const nlohmann::json receipt = parsed(placed);
    EXPECT_EQ(receipt["status"], "placed");
    EXPECT_EQ(receipt["responder"], "Bob");
    const nlohmann::json held = nlohmann::json::parse(readText(toolFolder() / "state.json"));
    EXPECT_EQ(receipt["keyId"], held["payments"]["API_KEY"]) << "the production tool's own key id";
    std::vector<std::string> transactions;
    for (const nlohmann::json& toolRun : [&] {
             std::vector<nlohmann::json> runs;
             std::ifstream log(toolFolder() / "log.jsonl");
             for (std::string line; std::getline(log, line);) runs.push_back(nlohmann::json::parse(line));
             return runs;
         }()) {
        const auto& argv = toolRun["argv"];
        for (std::size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == "--transaction-id") transactions.push_back(argv[i + 1]);
    }
    EXPECT_EQ(transactions, (std::vector<std::string>{receipt.value("transactionId", "")})) << "the production tool's own transaction";
    EXPECT_EQ(scriptLeft(b()), "");

    // A second field: Alice's lane stops waiting before Bob answers; Bob types it afterwards; the
    // same command again takes up the open request, sends nothing new and places the value. (Her
    // app runs as a member, and only an administrator's app collects late replies by itself.)
    script(b(), "allow\n");
    const std::vector<std::string> webhook{"request",  "--project", "payments",    "--field", "WEBHOOK_SECRET",
                                           "--reason", "e2e",       "--from-peer", "Bob"};
    std::vector<std::string> shortWait = webhook;
    shortWait.insert(shortWait.end(), {"--timeout", "10"});
    const DeviceRun pending = vantle(a(), shortWait, 60s);
    EXPECT_EQ(pending.status, 3) << pending.out << pending.err;
    EXPECT_EQ(parsed(pending)["status"], "pending");
    typeInPrompt(webhookValue, "5-bob-secret-request-late");
    if (HasFatalFailure()) return;
    const std::size_t requestsSent = postsHolding("peer-secret-req");
    ASSERT_TRUE(eventually(15s, [&] { return scriptLeft(b()).empty(); })) << "Bob's password was not asked";
    const DeviceRun late = vantle(a(), webhook);
    ASSERT_EQ(late.status, 0) << late.out << late.err << failureContext(a());
    EXPECT_EQ(parsed(late)["status"], "placed");
    EXPECT_TRUE(parsed(late).value("note", "").starts_with("An existing awaiting request for this field was reused")) << late.out;
    EXPECT_EQ(postsHolding("peer-secret-req"), requestsSent) << "nothing new was sent";

    // ---- After the road. -----------------------------------------------------------------------
    const std::vector<SecretGroup> aGroups = readRegistry(a());
    ASSERT_EQ(aGroups.size(), 1u);
    ASSERT_EQ(aGroups.front().parties.size(), 2u) << "exactly Alice and Bob";
    EXPECT_EQ(aGroups.front().parties[0].displayName, "Alice");
    EXPECT_EQ(aGroups.front().parties[1].displayName, "Bob");

    // The production tool received each value once, on its input.
    std::map<std::string, int> received;
    std::ifstream log(toolFolder() / "log.jsonl");
    for (std::string line; std::getline(log, line);) {
        const std::string input = nlohmann::json::parse(line)["stdin"];
        for (const std::string& value : {apiKeyValue, webhookValue}) received[value] += input.find(value) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(received[apiKeyValue], 1);
    EXPECT_EQ(received[webhookValue], 1);

    // And nowhere else: both homes (the tool's folder left out), both protected-state folders,
    // both diagnostics journals, both runtime folders, both apps' stderr, every command's output
    // and every body the relay received.
    a().stopApp();
    b().stopApp();
    const std::vector<std::string> typed{apiKeyValue, webhookValue};
    ASSERT_FALSE(testing::filesHolding(toolFolder(), typed).empty()) << "the search finds the values where they are";
    for (Device* device : {&a(), &b()}) {
        EXPECT_TRUE(fs::exists(device->home() / ".local/share/Vantle/Diagnostics/v1")) << device->user().name() << " kept no journal";
        const fs::path folder = device->home().parent_path();
        for (const fs::path& file : testing::filesHolding(folder, typed, toolFolder())) ADD_FAILURE() << "a typed value in " << file;
    }
    for (const std::string& output : outputs_)
        for (const std::string& value : typed) EXPECT_EQ(output.find(value), std::string::npos) << output;
    for (const std::string& body : relay().postedBodies())
        for (const std::string& value : typed) EXPECT_EQ(body.find(value), std::string::npos) << "a typed value on the relay";
}

}  // namespace
}  // namespace vantle
