// Values minted by the real app that nobody sees: the real `vantle request --generate` and a
// credential plan filed into the agent bridge, the real `Vantle` under its own virtual X server
// (Xvfb) over a temporary home, real X input on the real prompts, the stand-in production tool on
// the path and the device-owner check answered from the test build's script.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompts are also saved there as PNGs.

#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "support/FileContents.h"
#include "support/RequestAppHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// "demo — New Credential"; xdotool compares bytes in the C locale.
const std::string demoPrompt = "^demo .+ New Credential$";

class MintedSecretEndToEndTest : public testing::RequestAppTest {
protected:
    // Clicks the prompt's approve button with the mouse, as the person would: the button sits in
    // the bottom-right corner of the window, 16 pixels in from both edges.
    void clickApprove(const std::string& window) {
        // The button's position is worked out from the window's current size, so the click holds
        // for prompts of different sizes. The reply is text with a part such as "Geometry:
        // 400x300", from which the two numbers are taken.
        const std::string geometry = stringOf(x({"getwindowgeometry", window}).standardOutput);
        std::smatch size;
        ASSERT_TRUE(std::regex_search(geometry, size, std::regex("Geometry: ([0-9]+)x([0-9]+)"))) << geometry;
        const int width = std::stoi(size[1]);
        const int height = std::stoi(size[2]);
        // From elsewhere: a move to where the pointer already is sends no motion to wait for.
        x({"mousemove", "0", "0"});
        // For a 400x300 window this aims at (350, 272), which is 34 pixels left of the button's
        // right edge and 12 above its bottom edge. With --sync the command returns once the
        // pointer has moved; a click sent sooner could land at the old position.
        x({"mousemove", "--window", window, "--sync", std::to_string(width - 50), std::to_string(height - 28)});
        // The click names no window: it goes to whatever lies under the pointer, so the move has
        // to come first.
        x({"click", "1"});
    }

    // Unlocks before the base class tears down, because entries of a folder left read-only or
    // immutable cannot be removed. This also covers a test that stopped at a failed assertion
    // while a folder was locked. Unlocking a folder twice does no harm.
    void TearDown() override {
        for (const fs::path& folder : lockedFolders_) setWritable(folder, true);
        RequestAppTest::TearDown();
    }

    // Root writes through any mode, so as root the folder is made immutable (chattr +i) instead.
    void setWritable(const fs::path& folder, bool writable) {
        // The effective user decides, since that is the identity the kernel checks file access
        // against.
        if (::geteuid() == 0) {
            ChildProcessOptions options;
            options.executable = "/usr/bin/chattr";
            options.arguments = {writable ? "-i" : "+i", folder.string()};
            ASSERT_EQ(ChildProcess::run(options, {}, 10s).status.code, 0) << "chattr " << folder;
        } else {
            // Locked means read and search for the owner: files inside can still be listed and
            // opened, but none can be created, renamed or deleted. Both cases replace the whole
            // mode, so group and others end up with no access.
            fs::permissions(folder, writable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_exec);
        }
        // Records locks but not unlocks. TearDown calls this method while it walks the list, and
        // adding to the list there would invalidate its iteration.
        if (!writable) lockedFolders_.push_back(folder);
    }

    // Root of the bridge under the temporary home. The tests look in two of its folders: "active"
    // for claimed requests, one JSON file named after each id, and "receipts" for the answers.
    fs::path bridge() const { return home_ / ".local/share/Vantle/AgentBridge/v1"; }

    // The app's alert: a window named "Vantle" that is none of the windows of that name the app
    // showed before (its main window), once it shows.
    std::string waitForAlert(const std::string& before) {
        // Stays empty when no new window shows within the time limit, so callers test the returned
        // id and the result of the wait is not needed.
        std::string found;
        eventually(30s, [&] {
            // The pattern is anchored at both ends, so prompts, whose titles hold more than this
            // one word, are not taken for an alert.
            std::istringstream ids(windows("^Vantle$"));
            for (std::string id; std::getline(ids, id);)
                if (!id.empty() && before.find(id) == std::string::npos) found = id;
            return !found.empty();
        });
        return found;
    }
    // Return goes to the window that has the focus, hence the focus first. Waiting until the id is
    // gone matters to a later waitForAlert: it is given the windows from before the first alert,
    // so an alert still open would be found again as if it were new.
    void dismissAlert(const std::string& alert) {
        focus(alert);
        x({"key", "Return"});
        EXPECT_TRUE(eventually(10s, [&] { return windows("^Vantle$").find(alert) == std::string::npos; })) << "the alert stayed";
    }

    // The production writes the stand-in received.
    std::vector<nlohmann::json> productionWrites() const {
        std::vector<nlohmann::json> found;
        for (const auto& run : standIn_.log())
            if (run.at("argv").size() > 2 && (run.at("argv")[2] == "intake" || run.at("argv")[2] == "replace")) found.push_back(run);
        return found;
    }

    // The names a folder holds, one a line.
    static std::string names(const fs::path& folder) {
        // A folder that does not exist gives the same empty text as an empty one, so comparing
        // with "" means "nothing recorded" whether or not the app has created the folder yet.
        std::string text;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) text += entry.path().filename().string() + "\n";
        return text;
    }

    // The one request the bridge holds claimed.
    std::string activeRequestId() const {
        // The id is the file name without its extension: "abc.json" gives "abc". The iterator
        // throws if the folder is missing, so call this once the prompt is open. An empty result
        // means that no request is claimed.
        for (const auto& entry : fs::directory_iterator(bridge() / "active"))
            if (entry.path().extension() == ".json") return entry.path().stem().string();
        return "";
    }

    // A generated API_TOKEN for custody and then production.
    ChildProcess requestCustodyThenProduction() const {
        // The order of the destinations is relied on: the receipt lists placements in the same
        // order, so tests find custody at index 0 and production at index 1. The tool is still
        // running on return, and the caller has to finish it.
        return startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--generate", "--destination",
                          "custody:demo:API_TOKEN", "--destination", "tollhouse:payments:API_TOKEN"});
    }

    // Folders locked at some point in the test, kept even after an unlock, for TearDown to open
    // again.
    std::vector<fs::path> lockedFolders_;

    // Generates a custody key through the prompt, approved with the keyboard.
    ToolRun generateIntoCustody(const std::string& field, const std::string& screenshotName = "") {
        // Starts the request without waiting for it, since the tool ends only after the prompt has
        // been answered. Project and custody destination are both "demo", which is what demoPrompt
        // looks for.
        ChildProcess request = startTool(
            {"request", "--project", "demo", "--field", field, "--reason", "e2e", "--generate", "--destination", "custody:demo:" + field});
        const std::string prompt = waitForPrompt(demoPrompt);
        EXPECT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
        // A fatal assertion needs a function returning void, so the missing prompt is reported as
        // a non-fatal failure and the tool is given one second instead of the full minute.
        if (prompt.empty()) return finish(request, 1s);
        focus(prompt);
        std::this_thread::sleep_for(500ms);
        if (!screenshotName.empty()) screenshot(screenshotName);
        clickApprove(prompt);
        return finish(request, 60s);
    }
};

// Follows one value from approval to custody, then reads it back to learn what to search for: the
// value must be absent from the receipt, the app's log and the files of the home.
TEST_F(MintedSecretEndToEndTest, AGeneratedCustodyKeyIsMintedOnApprovalAndReadableButInNoFileOrReceipt) {
    authorize("demo");
    // One line answers one owner check and is used up by it, so the text left in the script shows
    // how many checks took place.
    scriptAnswers("allow\n");
    startApp();
    const ToolRun run = generateIntoCustody("API_TOKEN", "generated-secret-prompt");
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("key"), "project:demo:API_TOKEN");
    EXPECT_FALSE(receipt.at("items")[0].contains("keyId"));
    EXPECT_EQ(receipt.at("items")[0].at("namespace"), "project-keys");
    const auto& placement = receipt.at("generation").at("placements").at(0);
    // The receipt identifies the value by a fingerprint of twelve hex digits, and the next check
    // wants it computed from what was read back out of custody.
    EXPECT_TRUE(std::regex_match(placement.at("fingerprint").get<std::string>(), std::regex("^hmac-sha256:[0-9a-f]{12}$")));
    EXPECT_EQ(placement.at("fingerprintSource"), "read-back");
    EXPECT_EQ(readText(authScript()), "") << "one device-owner authentication";
    EXPECT_TRUE(eventually(10s, [&] { return windows(demoPrompt).empty(); })) << "the prompt closed with the request";

    const ToolRun read = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(std::regex_match(read.out, std::regex("^[A-Za-z0-9_-]{43}\n$"))) << read.out;
    // Drops the line break the tool prints. With it, the searches below would miss the value
    // wherever it stands inside a line or a JSON string.
    const std::string value = read.out.substr(0, 43);
    EXPECT_EQ(run.out.find(value), std::string::npos);
    EXPECT_EQ(readText(appLog_).find(value), std::string::npos);
    // Custody keeps its copy somewhere, so this also says that the copy is not in the home as
    // plain text.
    EXPECT_TRUE(filesHolding(home_, value).empty());
}

// No owner answer is scripted, because closing the prompt has to end the request before any check
// is needed.
TEST_F(MintedSecretEndToEndTest, ClosingTheGeneratedSecretPromptCancelsAndStoresNothing) {
    authorize("demo");
    startApp();
    ChildProcess request = startTool({"request", "--project", "demo", "--field", "API_TOKEN", "--reason", "e2e", "--generate",
                                      "--destination", "custody:demo:API_TOKEN"});
    const std::string prompt = waitForPrompt(demoPrompt);
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    x({"key", "Escape"});
    const ToolRun run = finish(request, 60s);
    // The tool's exit status tells the endings apart: 2 here for a cancelled request, 0 for a
    // completed one and 4 for a partial one in the other tests.
    EXPECT_EQ(run.status, 2) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_NE(run.out.find("The operator cancelled the request in Vantle"), std::string::npos) << run.out;
    // The receipt alone would not prove that nothing was stored, so custody is asked directly and
    // has to answer with an error.
    const ToolRun read = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    EXPECT_NE(read.out.find("\"status\":\"error\""), std::string::npos) << read.out;
    EXPECT_TRUE(app_->isRunning());
}

TEST_F(MintedSecretEndToEndTest, CustodyThenARefusedProductionWriteEndsPartialAndKeepsTheCustodyCopy) {
    authorize("demo");
    scriptAnswers("allow\n");
    // The mode is set before the app starts. Custody comes first in the request, so its copy is
    // already placed when production refuses.
    standIn_.setMode("refuse-writes");
    startApp();
    ChildProcess request = startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--generate",
                                      "--destination", "custody:demo:API_TOKEN", "--destination", "tollhouse:payments:API_TOKEN"});
    const std::string prompt = waitForPrompt("^payments .+ New Credential$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    clickApprove(prompt);
    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 4) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "partial");
    // One of the two destinations took the value, and the message names the other in the form used
    // on the command line.
    EXPECT_EQ(receipt.at("message"), "Placed 1 of 2; not placed: tollhouse:payments:API_TOKEN");
    EXPECT_EQ(receipt.at("generation").at("placements").at(1).at("outcome"), "failed");
    // A failed later destination does not undo an earlier one: the custody key still has to be
    // readable.
    const ToolRun read = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    EXPECT_EQ(read.status, 0) << read.out << read.err;
}

TEST_F(MintedSecretEndToEndTest, APresentProductionFieldIsReplacedOnlyWithRotateAndAgainstItsKeyId) {
    // One answer is enough for the two requests below, since the first ends without a prompt to
    // approve.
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
    // Nothing is clicked: the refusal has to arrive by itself, and the log must then show no
    // write.
    const ToolRun rejected = finish(refused, 60s);
    EXPECT_NE(
        rejected.out.find("Field API_TOKEN is already present. Add --rotate to replace it, which compare-and-swaps against its current "
                          "key identity."),
        std::string::npos)
        << rejected.out << rejected.err;
    EXPECT_TRUE(writes().empty());

    ChildProcess rotate = startTool({"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--generate",
                                     "--rotate", "--destination", "tollhouse:payments:API_TOKEN"});
    // With --rotate the title changes from "New Credential" to "Replace Credential", so waiting
    // for it also checks that the person is told about the replacement.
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
    // The id is the argument after the flag. The assertion on the flag comes first, because
    // stepping past the end of the list would be invalid.
    const auto expected = std::find(argv.begin(), argv.end(), "--expected-key-id");
    ASSERT_NE(expected, argv.end());
    EXPECT_EQ(*(expected + 1), "0123456789ab");
    // The replaced key's id is also kept in the receipt, so the agent can tell which key was
    // superseded.
    EXPECT_EQ(BridgeJSON::decode(run.out).at("generation").at("supersededKeyId"), "0123456789ab");
}

TEST_F(MintedSecretEndToEndTest, ACredentialPlanFiledIntoTheBridgeRunsEachRowOnceOnApproval) {
    authorize("demo");
    // The first answer is used up by generating OLD_KEY, which leaves one for the plan: its three
    // rows are approved by a single click and a single owner check.
    scriptAnswers("allow\nallow\n");
    startApp();
    ASSERT_EQ(generateIntoCustody("OLD_KEY").status, 0) << readText(appLog_);
    // Shows that the key is readable before the plan runs. Without this, the failed read at the
    // end would not prove that the plan removed it.
    const ToolRun before = shell("\"$TOOL\" keys read demo OLD_KEY | cat");
    ASSERT_EQ(before.status, 0) << before.err;

    // Opens the store on the folder the running app uses, so the request reaches the app through
    // the bridge alone, with no command line tool to wait for it.
    AgentRequestStore store(home_ / ".local/share/Vantle/AgentBridge/v1");
    // The system clock may tick finer than a BridgeDate can hold. The cast cuts the time to that
    // precision, which C++ does not do implicitly.
    const BridgeDate now = std::chrono::time_point_cast<BridgeDate::duration>(std::chrono::system_clock::now());
    using D = GeneratedSecretDestination;
    // Two rows mint and the last retires the key made above. Results come back in row order, so
    // "old" is read at index 2 below.
    const AgentSecretRequest request(
        "00000000-0000-4000-8000-00000000e2e1", now, std::nullopt, now + 600s, AgentRequestKind::credentialPlan, "demo", {}, "e2e",
        "Claude", std::nullopt, std::nullopt,
        CredentialPlan("e2e", "Claude",
                       {CredentialPlanRow{"first", CredentialOperation::generate, std::nullopt, {D::custody("demo", "FIRST")}},
                        CredentialPlanRow{"second", CredentialOperation::generate, std::nullopt, {D::custody("demo", "SECOND")}},
                        CredentialPlanRow{"old", CredentialOperation::retire, std::nullopt, {D::custody("demo", "OLD_KEY")}}},
                       std::nullopt));
    store.enqueue(request, now);
    // The plan prompt's title carries the number of rows.
    const std::string prompt = waitForPrompt("^Vantle .+ 3 Credentials$");
    ASSERT_FALSE(prompt.empty()) << "no plan prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    std::this_thread::sleep_for(500ms);
    screenshot("credential-plan-prompt");
    clickApprove(prompt);
    std::optional<AgentSecretReceipt> receipt;
    // Polls the store and keeps the receipt in the same step: the lambda assigns the outer
    // variable and reports whether it now holds one. The fatal assertion guards the accesses that
    // follow.
    ASSERT_TRUE(eventually(60s, [&] { return (receipt = store.receipt(request.id)).has_value(); })) << readText(appLog_);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->planResults->size(), 3u);
    const auto& retired = receipt->planResults->at(2).placements.at(0);
    // A retired key ends as "removed" and still has a fingerprint from a read-back, so the receipt
    // can say which value was taken away.
    EXPECT_EQ(retired.outcome, GeneratedSecretPlacement::Outcome::removed);
    EXPECT_EQ(retired.fingerprintSource, "read-back");
    const ToolRun after = shell("\"$TOOL\" keys read demo OLD_KEY | cat");
    EXPECT_NE(after.out.find("\"status\":\"error\""), std::string::npos) << after.out;
    EXPECT_EQ(shell("\"$TOOL\" keys read demo FIRST | cat").status, 0);
}

// The receipt cannot be recorded after the value was placed everywhere: the prompt stays with the
// error, a second Approve only retries the recording (no owner check, no minting, no write), and
// the first run's receipt is the one recorded once the folder takes it.
TEST_F(MintedSecretEndToEndTest, AReceiptThatCannotBeRecordedIsKeptAndOnlyItsRecordingIsRetried) {
    authorize("demo");
    // One answer more than should be needed. If a retry asked the owner again, the second line
    // would be used up too and the checks for a remaining "allow" would fail.
    scriptAnswers("allow\nallow\n");
    startApp();
    // Taken before any alert can show, so that waitForAlert can tell the main window from an alert
    // of the same name.
    const std::string mainWindow = windows("^Vantle$");
    ChildProcess request = requestCustodyThenProduction();
    const std::string prompt = waitForPrompt("^payments .+ New Credential$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    // Locked after the request was claimed and before the approval, so the run places its values
    // normally and fails at writing the receipt.
    setWritable(bridge() / "receipts", false);
    focus(prompt);
    clickApprove(prompt);

    const std::string alert = waitForAlert(mainWindow);
    ASSERT_FALSE(alert.empty()) << "no error was shown\n" << readText(appLog_) << listing();
    screenshot("minted-receipt-unrecorded");
    ASSERT_EQ(productionWrites().size(), 1u);
    // Snapshot of production after the first run. The retries must leave it unchanged, and the
    // final receipt is compared with the key id in it.
    const std::string productionState = readText(standIn_.folder() / "state.json");
    const ToolRun stored = shell("\"$TOOL\" keys read demo API_TOKEN | cat");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    EXPECT_EQ(readText(authScript()), "allow\n") << "one device-owner authentication so far";
    EXPECT_TRUE(request.isRunning()) << "the agent still waits";
    EXPECT_FALSE(windows("^payments .+ New Credential$").empty()) << "the prompt stays with its request";

    // The folder is still locked here, so the second approval has to fail in the same way and
    // bring up a new alert.
    dismissAlert(alert);
    focus(prompt);
    clickApprove(prompt);
    const std::string again = waitForAlert(mainWindow);
    EXPECT_FALSE(again.empty()) << "the retry failed as well and says so";
    EXPECT_EQ(productionWrites().size(), 1u) << "no second production write";
    EXPECT_EQ(readText(standIn_.folder() / "state.json"), productionState);
    EXPECT_EQ(shell("\"$TOOL\" keys read demo API_TOKEN | cat").out, stored.out) << "custody keeps the first value";
    EXPECT_EQ(readText(authScript()), "allow\n") << "a retry asks nobody";

    // From here recording can succeed. The open alert is dismissed before the prompt is clicked
    // again.
    setWritable(bridge() / "receipts", true);
    if (!again.empty()) dismissAlert(again);
    focus(prompt);
    clickApprove(prompt);
    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    const auto production = nlohmann::json::parse(productionState);
    // Ties the receipt to the first run: its key id has to equal the one in the snapshot taken
    // before either retry.
    EXPECT_EQ(receipt.at("generation").at("placements").at(1).at("keyId"), production.at("payments").at("API_TOKEN"))
        << "the receipt is the first run's";
    EXPECT_EQ(productionWrites().size(), 1u);
    EXPECT_TRUE(eventually(10s, [&] { return windows("^payments .+ New Credential$").empty(); }));
}

// Killed after production took the value and before anything recorded it: the restarted app
// claims the request again, and the next Approve meets production's create-only refusal. The
// stand-in's schema lags its writes here, as a production read may, so that the request resolves
// again instead of being refused at once for a field already present.
TEST_F(MintedSecretEndToEndTest, ARunKilledAfterTheProductionWriteNeverEndsCompletedAfterARestart) {
    authorize("demo");
    // Each of the two runs is approved and checked on its own, hence two answers.
    scriptAnswers("allow\nallow\n");
    standIn_.setMode("stale-schema");
    // The variable goes into the environment of the app when it starts, so it has to be set before
    // startApp. It names the point after the production write at which the run is cut off.
    appVariables_ = {"VANTLE_TEST_CRASH_POINT=generated-secret.after-production-write"};
    startApp();
    ChildProcess request = requestCustodyThenProduction();
    std::string prompt = waitForPrompt("^payments .+ New Credential$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    clickApprove(prompt);
    ASSERT_TRUE(eventually(30s, [&] { return !app_->isRunning(); })) << readText(appLog_);
    // The exit status tells a kill by signal from an ordinary exit. SIGKILL cannot be caught, so
    // the app had no chance to record anything on its way out.
    const ChildExitStatus killed = app_->wait();
    EXPECT_TRUE(!killed.exited && killed.signal == SIGKILL);
    ASSERT_EQ(productionWrites().size(), 1u);
    EXPECT_EQ(names(bridge() / "receipts"), "") << "nothing answered the request";

    // Cleared before the restart, or the second run would be given the same crash point.
    appVariables_.clear();
    app_.reset();
    startApp();
    prompt = waitForPrompt("^payments .+ New Credential$");
    ASSERT_FALSE(prompt.empty()) << "the restarted app did not show the request again\n" << readText(appLog_) << listing();
    focus(prompt);
    clickApprove(prompt);
    // The tool started before the kill is still the one waiting, and the receipt of the second run
    // reaches it.
    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 4) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = BridgeJSON::decode(run.out);
    // Custody counts as placed while production does not, so the outcome is partial although
    // production holds a value from the first run.
    EXPECT_EQ(receipt.at("status"), "partial");
    const auto& production = receipt.at("generation").at("placements").at(1);
    EXPECT_EQ(production.at("outcome"), "failed");
    // The tool's create-only refusal, in the words the runner gives it.
    EXPECT_EQ(production.at("message"),
              "Tollhouse refused to overwrite an existing secret. Refresh its key identity and retry only the missing "
              "destination; do not regenerate completed rows.");
    EXPECT_EQ(productionWrites().size(), 2u) << "one write per run, the second refused";
}

// The person's Cancel and the agent's Ctrl+C while a stalled production tool holds the
// submission: the request stays, nothing answers it with a cancellation, and once the tool
// answers the run's own receipt is the one recorded.
TEST_F(MintedSecretEndToEndTest, CancelsWhileAStalledToolHoldsTheSubmissionLeaveTheRequestUnanswered) {
    authorize("demo");
    scriptAnswers("allow\n");
    startApp();
    ChildProcess request = requestCustodyThenProduction();
    const std::string prompt = waitForPrompt("^payments .+ New Credential$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    // Read while the request is claimed, because both the file check and the receipt lookup below
    // need the id after the tool has gone.
    const std::string id = activeRequestId();
    ASSERT_FALSE(id.empty()) << listing();
    // The stall has to outlast the 8 seconds the tool is given below: with 12, the checks that
    // follow run while the write is still held. It is switched on after the prompt is open, so the
    // steps leading up to the prompt are not slowed.
    standIn_.write("slow-seconds", "12");
    standIn_.setMode("slow");
    focus(prompt);
    clickApprove(prompt);
    ASSERT_TRUE(eventually(30s, [&] { return !productionWrites().empty(); })) << readText(appLog_);

    x({"key", "Escape"});
    request.sendSignal(SIGINT);
    const ToolRun run = finish(request, 8s);
    // The usual shell convention for a process ended by a signal: SIGINT is 2, so the status is
    // 130.
    EXPECT_EQ(run.status, 128 + SIGINT) << run.out << run.err;
    EXPECT_EQ(names(bridge() / "receipts"), "") << "no receipt while the submission runs";
    EXPECT_TRUE(fs::exists(bridge() / "active" / (id + ".json"))) << listing();

    // The tool has already ended, so the receipt is read from the bridge itself once the stalled
    // write returns.
    AgentRequestStore store(bridge());
    std::optional<AgentSecretReceipt> receipt;
    ASSERT_TRUE(eventually(30s, [&] { return (receipt = store.receipt(id)).has_value(); })) << readText(appLog_);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed) << "the run's receipt, not a cancellation";
    EXPECT_TRUE(app_->isRunning());
}

}  // namespace
}  // namespace vantle
