// An agent's secret request answered by a person in the real app: the real `Vantle` runs under
// its own virtual X server (Xvfb) over a temporary home with the stand-in production tool, the
// real `vantle request` asks for a secret, and real X input events (xdotool, through the XTEST
// extension) type the value into the real prompt and press Return, or press Escape to decline.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompt is also saved there as a PNG
// (ImageMagick's `import`), for a person to look at.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/RealAppHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// The prompt "payments — Secret Request"; xdotool compares bytes in the C locale.
const std::string requestWindowPattern = "^payments .+ Secret Request$";
const std::string promptedValue = "sk_live_x11_5b9e2c7a";

class PromptEndToEndTest : public testing::RealAppTest {
protected:
    ChildProcess startRequest() const { return startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e"}); }
    std::string waitForPrompt() { return RealAppTest::waitForPrompt(requestWindowPattern); }
};

TEST_F(PromptEndToEndTest, AValueTypedIntoThePromptReachesOnlyTheProductionTool) {
    startApp();
    ChildProcess request = startRequest();
    const std::string prompt = waitForPrompt();
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << standIn_.logText() << listing();
    screenshot("agent-secret-prompt-empty");

    focus(prompt);
    x({"type", "--delay", "30", promptedValue});
    std::this_thread::sleep_for(500ms);
    screenshot("agent-secret-prompt-typed");
    x({"key", "Return"});
    std::this_thread::sleep_for(2s);
    screenshot("agent-secret-prompt-after-return");

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n"
                             << readText(appLog_) << standIn_.logText()
                             << readText(home_ / ".local/share/Vantle/Diagnostics/v1/diagnostics.jsonl");
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    const auto held = nlohmann::json::parse(readText(standIn_.folder() / "state.json"));
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("keyId"), held.at("payments").at("API_TOKEN"));
    EXPECT_TRUE(eventually(10s, [&] { return windows(requestWindowPattern).empty(); })) << "the prompt closed with the request";

    // The value went to the tool's standard input and nowhere else.
    const auto runs = standIn_.log();
    const auto intake = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r["argv"][2] == "intake"; });
    ASSERT_NE(intake, runs.end());
    EXPECT_NE((*intake)["stdin"].template get<std::string>().find(promptedValue), std::string::npos);
    for (const auto& r : runs) {
        EXPECT_EQ(r["argv"].dump().find(promptedValue), std::string::npos);
        EXPECT_EQ(r["env"].dump().find(promptedValue), std::string::npos);
    }
    EXPECT_EQ(run.out.find(promptedValue), std::string::npos);
    EXPECT_EQ(run.err.find(promptedValue), std::string::npos);
    EXPECT_EQ(filesHolding(home_, promptedValue), std::vector<fs::path>{standIn_.folder() / "log.jsonl"});
    EXPECT_TRUE(filesHolding(TestHooks::stateRootOverride().value(), promptedValue).empty());
}

TEST_F(PromptEndToEndTest, EscapeInThePromptDeclinesTheRequest) {
    startApp();
    ChildProcess request = startRequest();
    const std::string prompt = waitForPrompt();
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_);
    focus(prompt);
    x({"type", "--delay", "30", "half-typed"});
    x({"key", "Escape"});

    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_TRUE(eventually(10s, [&] { return windows(requestWindowPattern).empty(); }));
    for (const auto& r : standIn_.log()) EXPECT_NE(r["argv"][2], "intake");
    EXPECT_TRUE(app_->isRunning()) << "declining ends the request, not the app";
}

TEST_F(PromptEndToEndTest, AnEscapeWhileTheValueIsBeingWrittenDoesNotEndTheRequest) {
    // Production takes its time: every run of the tool waits 2 s before it answers.
    standIn_.setMode("slow");
    startApp();
    ChildProcess request = startRequest();
    const std::string prompt = waitForPrompt();
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_);
    focus(prompt);
    x({"type", "--delay", "30", promptedValue});
    x({"key", "Return"});
    std::this_thread::sleep_for(700ms);
    screenshot("agent-secret-prompt-submitting");
    // The person tries to close the prompt while production may already hold the value.
    x({"key", "Escape"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "completed") << "the receipt tells what production did";
    EXPECT_TRUE(eventually(10s, [&] { return windows(requestWindowPattern).empty(); }));
}

TEST_F(PromptEndToEndTest, AFailedWriteShowsTheAlertKeepsThePromptAndLetsThePersonDecline) {
    startApp();
    const std::string trayWindow = windows("^Vantle$");
    ChildProcess request = startRequest();
    const std::string prompt = waitForPrompt();
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_);
    // The request is open; from now on production refuses every write.
    standIn_.setMode("exit-1");
    focus(prompt);
    x({"type", "--delay", "30", promptedValue});
    x({"key", "Return"});

    // The "Vantle" alert opens beside the tray's stand-in window, and the prompt stays.
    std::string alert;
    ASSERT_TRUE(eventually(15s,
                           [&] {
                               alert.clear();
                               const std::string all = windows("^Vantle$");
                               std::size_t start = 0;
                               while (start < all.size()) {
                                   const std::size_t end = all.find('\n', start);
                                   const std::string id = all.substr(start, end - start);
                                   if (!id.empty() && trayWindow.find(id) == std::string::npos) alert = id;
                                   start = end == std::string::npos ? all.size() : end + 1;
                               }
                               return !alert.empty();
                           }))
        << readText(appLog_) << listing() << standIn_.logText();
    std::this_thread::sleep_for(300ms);
    screenshot("agent-secret-prompt-alert");
    EXPECT_FALSE(windows(requestWindowPattern).empty());
    focus(alert);
    x({"key", "Return"});
    EXPECT_TRUE(eventually(10s, [&] { return windows("^Vantle$") == trayWindow; })) << "OK closes the alert";
    EXPECT_FALSE(windows(requestWindowPattern).empty()) << "the request stays open for another try or a cancel";

    focus(prompt);
    x({"key", "Escape"});
    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_FALSE(fs::exists(standIn_.folder() / "state.json")) << "production holds nothing";
}

}  // namespace
}  // namespace vantle
