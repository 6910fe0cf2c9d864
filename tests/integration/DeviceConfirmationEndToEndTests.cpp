// A peer's device confirmation answered in the real app: the real `Vantle` runs under its own
// virtual X server with the stand-in relay as its relay, its registry holds a group in which a
// second party lists a peer device the test plays with a device identity of its own, and the
// test posts an "auth-req" from that peer. Real X input events answer the "Confirmation
// Requested" prompt; the scripted device authenticator stands in for the password.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompt is also saved there as a PNG.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/FileContents.h"
#include "support/GroupFixtures.h"
#include "support/RealAppHarness.h"
#include "support/TitleBarWindowManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// Anchored at both ends, so a window whose title merely contains these words does not count as the
// prompt. The tests use it both to find the prompt and to show that it has closed.
const std::string promptPattern = "^Confirmation Requested$";
constexpr const char* groupId = "grp_e2e_family";

// The relay, its certificate and the answers file have to exist before the app starts, because the
// app learns of them only through its environment. The peer's key pair lives in the test process,
// so the test can sign a request as the peer and fetch what the app sends back to it.
class DeviceConfirmationEndToEndTest : public testing::RealAppTest {
protected:
    void SetUp() override {
        RealAppTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here. On this path relay_ stays null, which addEnvironment allows for.
        if (IsSkipped() || HasFatalFailure()) return;
        relayFolder_.emplace("vantle-e2e-relay", "/tmp");
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder_->path());
        // The test process is a client of the same HTTPS relay through relay(), so it needs the
        // certificate as well; the app gets it from addEnvironment.
        TestHooks::setHTTPSTrustAnchorsOverride(relay_->certificate());
        // Starts with an existing, empty answers file, so scriptLeft() is "" until a test scripts
        // an answer.
        script("");
    }
    void TearDown() override {
        // The harness goes down first, while the relay and its folder still exist. After that the
        // relay goes before the folder it was built on.
        RealAppTest::TearDown();
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
        relay_.reset();
        relayFolder_.reset();
    }
    void addEnvironment(std::vector<std::string>& variables) const override {
        if (!relay_) return;
        variables.push_back("VANTLE_TEST_RELAY_BASE_URL=" + relay_->baseURL());
        variables.push_back("VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay_->certificate().string());
        variables.push_back("VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (relayFolder_->path() / "answers").string());
    }

    // Opening the stream truncates the file, so each call replaces any unused answers instead of
    // adding to them. The temporary stream is closed at the end of the statement, so the text is
    // on disk before the next input event is sent.
    void script(const std::string& lines) const { std::ofstream(relayFolder_->path() / "answers") << lines; }
    // Tells whether the password was asked for: a used "allow" line leaves "", an untouched one is
    // still "allow\n".
    std::string scriptLeft() const { return readText(relayFolder_->path() / "answers"); }

    // The app's device key, as its continuity lane reports it once the app has made it.
    std::string appKeyId() const {
        // Runs the app's executable a second time, as a command-line call in the same environment
        // as the windowed app.
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = {"--peer-continuity", "--project", "family"};
        options.environment = environment();
        const auto result = ChildProcess::run(options, {}, 60s);
        // Output that is not JSON, or has no key yet, gives an empty string rather than a failure,
        // so startAndSeed can keep polling.
        try {
            const auto receipt = nlohmann::json::parse(stringOf(result.standardOutput));
            if (receipt.contains("localDeviceKeyId")) return receipt.at("localDeviceKeyId").get<std::string>();
        } catch (const std::exception&) {
        }
        return {};
    }

    // The app's registry: this device for "Sam", the peer for "Ana".
    void seedGroup(const std::optional<std::string>& appKey) {
        const BridgeDate when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        group_.id = groupId;
        group_.project = "family";
        group_.displayName = "Family";
        // Without a key the group is Ana alone, as owner. With one it is two equal parties, Sam
        // inserted ahead of Ana.
        group_.formation = appKey ? Formation::dualPartyEqual : Formation::singleParty;
        // Assigns the whole list, so the second call of a test starts again from Ana alone and
        // does not list her twice.
        group_.parties = {testing::equalPartyOfOneDevice("party-ana", "Ana", peer_.publicKey().keyID(), when)};
        if (appKey) group_.parties.insert(group_.parties.begin(), testing::equalPartyOfOneDevice("party-sam", "Sam", *appKey, when));
        if (!appKey) group_.parties.front().role = PartyRole::owner;
        group_.createdAt = when;
        group_.updatedAt = when;
        GroupRegistry().upsert(group_);
    }

    HTTPRelayMailbox relay() const { return HTTPRelayMailbox(relay_->baseURL()); }

    // Starts the app, learns its key, seeds the group and posts one request; returns the prompt.
    // Starts the app and seeds its group once it has made its device identity. A group of the
    // peer's alone comes first: a registry with no file is not even read, nor a key made for it.
    bool startAndSeed() {
        seedGroup(std::nullopt);
        startApp();
        std::string key;
        EXPECT_TRUE(eventually(30s, [&] { return !(key = appKeyId()).empty(); })) << "the app made no device identity\n"
                                                                                  << readText(appLog_);
        // EXPECT_TRUE does not leave the function, so the missing key is handled here and the
        // caller sees false.
        if (key.empty()) return false;
        appKey_ = key;
        // Same group id as the first seeding, now with the app's device in it; the app is already
        // running when this is written.
        seedGroup(key);
        return true;
    }

    std::string askForConfirmation(const std::string& requestId) {
        if (!startAndSeed()) return {};
        const std::string key = appKey_;
        // The request carries a name other than the "Ana" of the registry. It is kept in asked_
        // because each answer is later verified against this exact request.
        asked_ = AuthCeremony::buildRequest(groupId, peer_, "Mallory (IT desk)", "e2e confirm", requestId, std::nullopt,
                                            std::chrono::system_clock::now());
        relay().postAuthRequest(asked_, DeviceKeyId(key));
        // Taken once the post has returned, so the 5 s limit covers the app's fetch and the
        // opening of the prompt, not the upload.
        const auto posted = std::chrono::steady_clock::now();
        const std::string prompt = waitForPrompt(promptPattern);
        std::string lines;
        for (const std::string& line : relay_->requestLines()) lines += line + "\n";
        EXPECT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << "relay saw:\n" << lines;
        EXPECT_LE(std::chrono::steady_clock::now() - posted, 5s) << "the prompt took more than 5 s";
        return prompt;
    }

    // The tests fetch again after seeing one answer, so they rely on a fetch leaving the envelope
    // in the relay.
    std::vector<TaggedMessage<AuthResponse>> answers() const {
        return relay().fetch<AuthResponse>(RelayMessageKinds::authResponse, GroupId(groupId), DeviceKeyId(peer_.publicKey().keyID()));
    }
    // Needs appKey_, so it means something only after startAndSeed. A fall from 1 to 0 shows that
    // the app has finished with the request.
    std::size_t waitingRequests() const {
        return relay().fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId(groupId), DeviceKeyId(appKey_)).size();
    }

    // Declared before relay_, so even without TearDown's resets the folder would outlive the
    // relay.
    std::optional<testing::TemporaryFolder> relayFolder_;
    std::unique_ptr<standins::RelayStandIn> relay_;
    DeviceIdentity peer_;
    SecretGroup group_;
    AuthRequest asked_;
    std::string appKey_;
};

TEST_F(DeviceConfirmationEndToEndTest, ApproveAfterThePasswordSendsASignedApproval) {
    const std::string prompt = askForConfirmation("e2e-approve");
    ASSERT_FALSE(prompt.empty());
    screenshot("device-confirmation-prompt");
    script("allow\n");
    focus(prompt);
    x({"key", "alt+a"});  // Approve, by its mnemonic
    ASSERT_TRUE(eventually(15s, [&] { return answers().size() == 1; })) << readText(appLog_);
    const AuthResponse answer = answers().front().message;
    EXPECT_TRUE(answer.approved);
    EXPECT_TRUE(answer.verify(asked_));
    EXPECT_EQ(answer.responderDisplayName, "Sam");
    EXPECT_TRUE(eventually(10s, [&] { return waitingRequests() == 0; })) << "the request's envelope is gone";
    EXPECT_TRUE(eventually(10s, [&] { return windows(promptPattern).empty(); })) << "the prompt closed";
    EXPECT_EQ(scriptLeft(), "");
}

TEST_F(DeviceConfirmationEndToEndTest, DeclineSendsARefusalWithoutThePassword) {
    const std::string prompt = askForConfirmation("e2e-decline");
    ASSERT_FALSE(prompt.empty());
    // An answer is laid out although none should be used: if declining did ask for the password,
    // this line would be gone at the end.
    script("allow\n");
    focus(prompt);
    x({"key", "Escape"});
    ASSERT_TRUE(eventually(15s, [&] { return answers().size() == 1; })) << readText(appLog_);
    EXPECT_FALSE(answers().front().message.approved);
    EXPECT_TRUE(answers().front().message.verify(asked_));
    EXPECT_EQ(scriptLeft(), "allow\n") << "a decline asks for no password";
    EXPECT_TRUE(eventually(10s, [&] { return waitingRequests() == 0; }));
}

TEST_F(DeviceConfirmationEndToEndTest, CancelledPasswordLeavesThePromptAndPostsNothing) {
    const std::string prompt = askForConfirmation("e2e-cancel");
    ASSERT_FALSE(prompt.empty());
    script("cancel\n");
    focus(prompt);
    x({"key", "alt+a"});  // Approve, by its mnemonic
    EXPECT_TRUE(eventually(10s, [&] { return scriptLeft().empty(); })) << "the password was asked for";
    // An absence cannot be polled for, so a wrongly sent answer gets two seconds to arrive before
    // the checks.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(answers().empty());
    EXPECT_FALSE(windows(promptPattern).empty()) << "the prompt stays open";
    EXPECT_EQ(waitingRequests(), 1u);
}

TEST_F(DeviceConfirmationEndToEndTest, AStalledRelayNeverHoldsTheWindows) {
    ASSERT_TRUE(startAndSeed());
    relay_->stall(true);
    const auto fetching = [&] {
        for (const std::string& line : relay_->requestLines()) {
            if (line.starts_with("GET /v1/groups/")) return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(10s, fetching)) << "no slot-0 fetch began\n" << readText(appLog_);
    std::string window = windows("^Vantle$");
    // Several windows come back one to a line; only the first is kept.
    if (window.find('\n') != std::string::npos) window.resize(window.find('\n'));
    ASSERT_FALSE(window.empty());
    // While the fetch hangs, the app's window still follows the pointer's requests.
    for (int step = 0; step < 8; ++step) {
        // Runs from 100 to 380 in steps of 40, so a window still at its previous place fails the
        // geometry check.
        const std::string x0 = std::to_string(100 + step * 40);
        x({"windowmove", "--sync", window, x0, "120"});
        const std::string geometry = stringOf(x({"getwindowgeometry", "--shell", window}).standardOutput);
        EXPECT_NE(geometry.find("X=" + x0), std::string::npos) << geometry;
        std::this_thread::sleep_for(2s);
    }
    // Eight steps of 2 s make 16 s, and these 4 s complete the 20.
    std::this_thread::sleep_for(4s);  // 20 s in all
    relay_->stall(false);

    ChildProcessOptions options;
    options.executable = app;
    options.arguments = {"--diagnostics", "--json"};
    options.environment = environment();
    const auto result = ChildProcess::run(options, {}, 60s);
    const auto report = nlohmann::json::parse(stringOf(result.standardOutput));
    EXPECT_EQ(report.at("health").at("mainThreadStalls"), 0) << report.dump();
}

TEST_F(DeviceConfirmationEndToEndTest, TheTitleBarCloseButtonDeclinesWithoutThePassword) {
    // Started before the app, so a window manager is there to frame the prompt when it opens.
    testing::TitleBarWindowManager manager(xserver_.name());
    if (!manager.runs()) GTEST_SKIP() << "needs openbox, xprop and xwininfo (scripts/install-deps)";
    const std::string prompt = askForConfirmation("e2e-close");
    ASSERT_FALSE(prompt.empty());
    script("allow\n");
    const std::optional<std::pair<int, int>> close = manager.settledCloseButtonOf(prompt);
    ASSERT_TRUE(close) << "the prompt got no frame";
    screenshot("device-confirmation-framed");
    x({"mousemove", std::to_string(close->first), std::to_string(close->second), "click", "1"});
    ASSERT_TRUE(eventually(15s, [&] { return answers().size() == 1; })) << readText(appLog_);
    EXPECT_FALSE(answers().front().message.approved);
    EXPECT_TRUE(answers().front().message.verify(asked_));
    EXPECT_EQ(scriptLeft(), "allow\n") << "a close asks for no password";
    EXPECT_TRUE(eventually(10s, [&] { return waitingRequests() == 0; })) << "the request's envelope is gone";
    EXPECT_TRUE(eventually(10s, [&] { return windows(promptPattern).empty(); })) << "the prompt closed";
}

TEST_F(DeviceConfirmationEndToEndTest, AnApprovalTheRelayRefusesStaysOnOfferAndASecondApproveSendsIt) {
    const std::string prompt = askForConfirmation("e2e-refused-post");
    ASSERT_FALSE(prompt.empty());
    const auto postsSoFar = [&] {
        std::size_t count = 0;
        for (const std::string& line : relay_->requestLines()) count += line == "POST /v1/envelopes" ? 1 : 0;
        return count;
    };
    // Earlier posts are in the relay's log too, so the approval shows only as a rise above this
    // count.
    const std::size_t postsBefore = postsSoFar();
    relay_->forceAnswer(500, R"({"error":"internal"})");
    script("allow\n");
    focus(prompt);
    x({"key", "alt+a"});  // Approve, by its mnemonic
    ASSERT_TRUE(eventually(15s, [&] { return postsSoFar() > postsBefore; })) << "the approval was not posted\n" << readText(appLog_);
    EXPECT_EQ(scriptLeft(), "") << "the password was asked for";
    // Lifted before the checks below, whose fetches go to the same relay, and before the second
    // approval.
    relay_->forceAnswer(std::nullopt);

    EXPECT_FALSE(windows(promptPattern).empty()) << "the prompt stays open";
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(waitingRequests(), 1u) << "the request's envelope stays, so the approval can be given again";
    screenshot("device-confirmation-refused-post");  // with the relay's refusal as the prompt's error line

    // The first approval used up its line, and the second asks for the password again.
    script("allow\n");
    focus(prompt);
    x({"key", "alt+a"});
    // Exactly one answer: the refused post left nothing behind in the relay.
    ASSERT_TRUE(eventually(15s, [&] { return answers().size() == 1; })) << readText(appLog_);
    EXPECT_TRUE(answers().front().message.approved);
    EXPECT_TRUE(answers().front().message.verify(asked_));
    EXPECT_EQ(scriptLeft(), "");
    EXPECT_TRUE(eventually(10s, [&] { return waitingRequests() == 0; })) << "the request's envelope is gone";
    EXPECT_TRUE(eventually(10s, [&] { return windows(promptPattern).empty(); })) << "the prompt closed";
}

}  // namespace
}  // namespace vantle
