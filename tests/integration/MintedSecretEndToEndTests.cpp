// Values minted by the real app that nobody sees: the real `vantle request --generate` and a
// credential plan filed into the agent bridge, the real `Vantle` under its own virtual X server
// (Xvfb) over a temporary home, real X input on the real prompts, the stand-in production tool on
// the path and the device-owner check answered from the test build's script.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompts are also saved there as PNGs.

#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "support/RealAppHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// "demo — New Credential"; xdotool compares bytes in the C locale.
const std::string demoPrompt = "^demo .+ New Credential$";

class MintedSecretEndToEndTest : public testing::RealAppTest {
protected:
    void addEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + authScript().string());
    }
    fs::path authScript() const { return home_ / "device-auth"; }
    void scriptAnswers(const std::string& answers) const { std::ofstream(authScript(), std::ios::trunc) << answers; }

    void authorize(const std::string& project) const {
        const fs::path folder = home_ / ".local/share/Vantle/ProjectKeys/v1";
        fs::create_directories(folder);
        for (fs::path p = folder; p != home_; p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        std::ofstream(folder / "projects.json", std::ios::trunc)
            << R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":")" + project +
                   R"(","keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])";
    }

    ToolRun shell(const std::string& line) const {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = environment();
        options.environment.push_back("TOOL=" + tool.string());
        options.workingDirectory = home_;
        ChildProcess::Result result = ChildProcess::run(options, {}, 90s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    // Clicks the prompt's approve button with the mouse, as the person would: the button sits in
    // the bottom-right corner of the window, 16 pixels in from both edges.
    void clickApprove(const std::string& window) {
        const std::string geometry = stringOf(x({"getwindowgeometry", window}).standardOutput);
        std::smatch size;
        ASSERT_TRUE(std::regex_search(geometry, size, std::regex("Geometry: ([0-9]+)x([0-9]+)"))) << geometry;
        const int width = std::stoi(size[1]);
        const int height = std::stoi(size[2]);
        x({"mousemove", "--window", window, "--sync", std::to_string(width - 50), std::to_string(height - 28)});
        x({"click", "1"});
    }

    // Generates a custody key through the prompt, approved with the keyboard.
    ToolRun generateIntoCustody(const std::string& field, const std::string& screenshotName = "") {
        ChildProcess request = startTool({"request", "--project", "demo", "--field", field, "--reason", "e2e", "--generate", "--destination",
                                          "custody:demo:" + field});
        const std::string prompt = waitForPrompt(demoPrompt);
        EXPECT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
        if (prompt.empty()) return finish(request, 1s);
        focus(prompt);
        std::this_thread::sleep_for(500ms);
        if (!screenshotName.empty()) screenshot(screenshotName);
        clickApprove(prompt);
        return finish(request, 60s);
    }
};

TEST_F(MintedSecretEndToEndTest, AGeneratedCustodyKeyIsMintedOnApprovalAndReadableButInNoFileOrReceipt) {
    authorize("demo");
    scriptAnswers("allow\n");
    startApp();
    const ToolRun run = generateIntoCustody("API_TOKEN", "generated-secret-prompt");
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = AgentBridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("key"), "project:demo:API_TOKEN");
    EXPECT_FALSE(receipt.at("items")[0].contains("keyId"));
    EXPECT_EQ(receipt.at("items")[0].at("namespace"), "project-keys");
    const auto& placement = receipt.at("generation").at("placements").at(0);
    EXPECT_TRUE(std::regex_match(placement.at("fingerprint").get<std::string>(), std::regex("^hmac-sha256:[0-9a-f]{12}$")));
    EXPECT_EQ(placement.at("fingerprintSource"), "read-back");
    EXPECT_EQ(readText(authScript()), "") << "one device-owner authentication";
    EXPECT_TRUE(eventually(10s, [&] { return windows(demoPrompt).empty(); })) << "the prompt closed with the request";

    const ToolRun read = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(std::regex_match(read.out, std::regex("^[A-Za-z0-9_-]{43}\n$"))) << read.out;
    const std::string value = read.out.substr(0, 43);
    EXPECT_EQ(run.out.find(value), std::string::npos);
    EXPECT_EQ(readText(appLog_).find(value), std::string::npos);
    EXPECT_TRUE(filesHolding(home_, value).empty());
}

TEST_F(MintedSecretEndToEndTest, ClosingTheGeneratedSecretPromptCancelsAndStoresNothing) {
    authorize("demo");
    startApp();
    ChildProcess request = startTool({"request", "--project", "demo", "--field", "API_TOKEN", "--reason", "e2e", "--generate", "--destination",
                                      "custody:demo:API_TOKEN"});
    const std::string prompt = waitForPrompt(demoPrompt);
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    x({"key", "Escape"});
    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_NE(run.out.find("The operator cancelled the request in Vantle"), std::string::npos) << run.out;
    const ToolRun read = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    EXPECT_NE(read.out.find("\"status\":\"error\""), std::string::npos) << read.out;
    EXPECT_TRUE(app_->isRunning());
}

TEST_F(MintedSecretEndToEndTest, CustodyThenARefusedProductionWriteEndsPartialAndKeepsTheCustodyCopy) {
    authorize("demo");
    scriptAnswers("allow\n");
    standIn_.setMode("refuse-writes");
    startApp();
    ChildProcess request = startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--generate", "--destination",
                                      "custody:demo:API_TOKEN", "--destination", "tollhouse:payments:API_TOKEN"});
    const std::string prompt = waitForPrompt("^payments .+ New Credential$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    clickApprove(prompt);
    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 4) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = AgentBridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "partial");
    EXPECT_EQ(receipt.at("message"), "Placed 1 of 2; not placed: tollhouse:payments:API_TOKEN");
    EXPECT_EQ(receipt.at("generation").at("placements").at(1).at("outcome"), "failed");
    const ToolRun read = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    EXPECT_EQ(read.status, 0) << read.out << read.err;
}

TEST_F(MintedSecretEndToEndTest, APresentProductionFieldIsReplacedOnlyWithRotateAndAgainstItsKeyId) {
    scriptAnswers("allow\n");
    standIn_.write("state.json", R"({"payments":{"API_TOKEN":"0123456789ab"}})");
    startApp();
    auto writes = [&] {
        std::vector<nlohmann::json> found;
        for (const auto& run : standIn_.log())
            if (run.at("argv").size() > 2 && (run.at("argv")[2] == "intake" || run.at("argv")[2] == "replace")) found.push_back(run);
        return found;
    };
    ChildProcess refused = startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--generate",
                                      "--destination", "tollhouse:payments:API_TOKEN"});
    const ToolRun rejected = finish(refused, 60s);
    EXPECT_NE(rejected.out.find("Field API_TOKEN is already present. Add --rotate to replace it, which compare-and-swaps against its current "
                                "key identity."),
              std::string::npos)
        << rejected.out << rejected.err;
    EXPECT_TRUE(writes().empty());

    ChildProcess rotate = startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--generate",
                                     "--rotate", "--destination", "tollhouse:payments:API_TOKEN"});
    const std::string prompt = waitForPrompt("^payments .+ Replace Credential$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    clickApprove(prompt);
    const ToolRun run = finish(rotate, 60s);
    EXPECT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto logged = writes();
    ASSERT_EQ(logged.size(), 1u);
    const auto& argv = logged[0].at("argv");
    EXPECT_EQ(argv[2], "replace");
    const auto expected = std::find(argv.begin(), argv.end(), "--expected-key-id");
    ASSERT_NE(expected, argv.end());
    EXPECT_EQ(*(expected + 1), "0123456789ab");
    EXPECT_EQ(AgentBridgeJSON::decode(run.out).at("generation").at("supersededKeyId"), "0123456789ab");
}

TEST_F(MintedSecretEndToEndTest, ACredentialPlanFiledIntoTheBridgeRunsEachRowOnceOnApproval) {
    authorize("demo");
    scriptAnswers("allow\nallow\n");
    startApp();
    ASSERT_EQ(generateIntoCustody("OLD_KEY").status, 0) << readText(appLog_);
    const ToolRun before = shell("\"$TOOL\" keys read demo OLD_KEY | cat");
    ASSERT_EQ(before.status, 0) << before.err;

    AgentRequestStore store(home_ / ".local/share/Vantle/AgentBridge/v1");
    const BridgeDate now = std::chrono::time_point_cast<BridgeDate::duration>(std::chrono::system_clock::now());
    using D = GeneratedSecretDestination;
    const AgentSecretRequest request(
        "00000000-0000-4000-8000-00000000e2e1", now, std::nullopt, now + 600s, AgentRequestKind::credentialPlan, "demo", {}, "e2e", "Claude",
        std::nullopt, std::nullopt,
        CredentialPlan("e2e", "Claude",
                       {CredentialPlanRow{"first", CredentialOperation::generate, std::nullopt, {D::custody("demo", "FIRST")}},
                        CredentialPlanRow{"second", CredentialOperation::generate, std::nullopt, {D::custody("demo", "SECOND")}},
                        CredentialPlanRow{"old", CredentialOperation::retire, std::nullopt, {D::custody("demo", "OLD_KEY")}}},
                       std::nullopt));
    store.enqueue(request, now);
    const std::string prompt = waitForPrompt("^Vantle .+ 3 Credentials$");
    ASSERT_FALSE(prompt.empty()) << "no plan prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    std::this_thread::sleep_for(500ms);
    screenshot("credential-plan-prompt");
    clickApprove(prompt);
    std::optional<AgentSecretReceipt> receipt;
    ASSERT_TRUE(eventually(60s, [&] { return (receipt = store.receipt(request.id)).has_value(); })) << readText(appLog_);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->planResults->size(), 3u);
    const auto& retired = receipt->planResults->at(2).placements.at(0);
    EXPECT_EQ(retired.outcome, GeneratedSecretPlacement::Outcome::removed);
    EXPECT_EQ(retired.fingerprintSource, "read-back");
    const ToolRun after = shell("\"$TOOL\" keys read demo OLD_KEY | cat");
    EXPECT_NE(after.out.find("\"status\":\"error\""), std::string::npos) << after.out;
    EXPECT_EQ(shell("\"$TOOL\" keys read demo FIRST | cat").status, 0);
}

}  // namespace
}  // namespace vantle
