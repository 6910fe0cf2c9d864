// Development keys and operator credentials asked for by an agent and typed by a person in the
// real app: the real `Vantle` runs under its own virtual X server (Xvfb) over a temporary home, the
// real `vantle keys set` and `vantle operator set` queue their requests, real X input events
// (xdotool, through the XTEST extension) type the value into the real prompt, and the device-owner
// check answers from the test build's script. The value is then read back by the real lanes.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompts are also saved there as PNGs.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "support/FileContents.h"
#include "support/RequestAppHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// "demo — Project Key"; xdotool compares bytes in the C locale.
const std::string keyPrompt = "^demo .+ Project Key$";
const std::string requestedKeyValue = "sk_demo_x11_5b9e2c7a90d1";

class KeyRequestEndToEndTest : public testing::RequestAppTest {};

TEST_F(KeyRequestEndToEndTest, AKeyTypedIntoThePromptIsStoredAndReadableWithoutAPrompt) {
    authorize("demo");
    scriptAnswers("allow\n");
    startApp();
    ChildProcess request = startTool({"keys", "set", "demo", "API_KEY", "--reason", "e2e"});
    const std::string prompt = waitForPrompt(keyPrompt);
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    x({"type", "--delay", "30", requestedKeyValue});
    std::this_thread::sleep_for(500ms);
    screenshot("project-key-prompt-typed");
    x({"key", "Return"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("key"), "project:demo:API_KEY");
    EXPECT_EQ(receipt.at("readBackVerified"), true);
    EXPECT_EQ(run.out.find(requestedKeyValue), std::string::npos);
    EXPECT_EQ(readText(authScript()), "") << "one device-owner authentication";
    EXPECT_TRUE(eventually(10s, [&] { return windows(keyPrompt).empty(); })) << "the prompt closed with the request";

    const ToolRun read = shell("\"$TOOL\" keys read demo API_KEY | cat");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, requestedKeyValue + "\n");
    // Nothing of the value is left in a file of the home in the clear.
    EXPECT_TRUE(filesHolding(home_, requestedKeyValue).empty());
}

TEST_F(KeyRequestEndToEndTest, DecliningTheKeyPromptStoresNothing) {
    authorize("demo");
    startApp();
    ChildProcess request = startTool({"keys", "set", "demo", "API_KEY", "--reason", "e2e"});
    const std::string prompt = waitForPrompt(keyPrompt);
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_);
    focus(prompt);
    x({"type", "--delay", "30", "half-typed-value"});
    x({"key", "Escape"});

    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_TRUE(eventually(10s, [&] { return windows(keyPrompt).empty(); }));
    const ToolRun read = shell("\"$TOOL\" keys read demo API_KEY | cat");
    EXPECT_EQ(read.out, "{\"message\":\"No API_KEY key is declared for the demo project on this computer\",\"status\":\"error\"}\n");
    EXPECT_TRUE(app_->isRunning());
}

// Ctrl+C in the agent's terminal while the prompt is open: the tool withdraws its request, the
// app closes that request's prompt (as an expiry does), and the tool prints the cancellation.
TEST_F(KeyRequestEndToEndTest, CtrlCInTheAgentsTerminalCancelsTheRequestAndClosesItsPrompt) {
    authorize("demo");
    startApp();
    for (int signal : {SIGINT, SIGTERM}) {
        ChildProcess request = startTool({"keys", "set", "demo", "API_KEY", "--reason", "e2e"});
        const std::string prompt = waitForPrompt(keyPrompt);
        ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
        if (signal == SIGINT) screenshot("ctrl-c-prompt-before");
        request.sendSignal(signal);

        const ToolRun run = finish(request, 30s);
        EXPECT_EQ(run.status, 128 + signal) << run.out << run.err;
        ASSERT_FALSE(run.out.empty()) << "no receipt was printed\n" << run.err;
        const auto receipt = BridgeJSON::decode(run.out);
        EXPECT_EQ(receipt.at("status"), "cancelled") << run.out;
        EXPECT_TRUE(eventually(10s, [&] { return windows(keyPrompt).empty(); })) << "the prompt outlived its request";
        if (signal == SIGINT) screenshot("ctrl-c-prompt-after");
        // Nothing of the request is left for the app to answer again.
        const fs::path receipts = home_ / ".local/share/Vantle/AgentBridge/v1/receipts";
        EXPECT_TRUE(!fs::exists(receipts) || fs::is_empty(receipts)) << listing();
    }
    EXPECT_TRUE(app_->isRunning());
}

TEST_F(KeyRequestEndToEndTest, AnOperatorCredentialTypedByThePersonIsReadableByTheOperatorReadLane) {
    const std::string name = "hetzner-cloud-token";
    const std::string value = "hz_operator_x11_0123456789abcdef";
    scriptAnswers("allow\n");
    startApp();
    ChildProcess request = startTool({"operator", "set", name, "--reason", "e2e"});
    const std::string prompt = waitForPrompt("^Operator Credential .+ hetzner.*token$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    x({"type", "--delay", "30", value});
    std::this_thread::sleep_for(500ms);
    screenshot("operator-credential-prompt-typed");
    x({"key", "Return"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "completed");
    EXPECT_EQ(run.out.find(value), std::string::npos);

    const ToolRun read = shell("\"$APP\" --operator-read " + name + " | cat");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find(value), std::string::npos);
}

TEST_F(KeyRequestEndToEndTest, AnAuthorizePlanWithOneExistingProjectCompletesInOneSitting) {
    authorize("alpha");
    scriptAnswers("allow\n");
    const fs::path plan = home_ / "plan.json";
    std::ofstream(plan)
        << R"({"kind":"authorize","reason":"Local keys for the demo apps","requester":"Claude",)"
           R"("rows":[{"project":"alpha"},{"project":"beta"},{"project":"gamma"}],"schemaVersion":"vantle.project-key-plan.v1"})";
    startApp();
    ChildProcess request = startTool({"keys", "authorize", "--plan", plan.string()});
    const std::string prompt = waitForPrompt("^Authorize Project Keys .+ 2 projects$");
    ASSERT_FALSE(prompt.empty()) << "no plan prompt appeared\n" << readText(appLog_) << listing();
    screenshot("project-key-plan-prompt");
    focus(prompt);
    // The submit button's own key ("Authorize 2"): Return would press Close if it had the focus.
    x({"key", "alt+a"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    const auto& results = receipt.at("projectKeyResults");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].at("outcome"), "already-authorized");
    EXPECT_EQ(results[1].at("outcome"), "authorized");
    EXPECT_EQ(results[2].at("outcome"), "authorized");
    EXPECT_EQ(readText(authScript()), "") << "one device-owner authentication for the sitting";
    const std::string registry = readText(home_ / ".local/share/Vantle/ProjectKeys/v1/projects.json");
    EXPECT_NE(registry.find("\"gamma\""), std::string::npos) << registry;
}

}  // namespace
}  // namespace vantle
