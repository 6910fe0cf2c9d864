// An agent's secret request answered by a person in the real app: the real `Vantle` runs under
// its own virtual X server (Xvfb) over a temporary home with the stand-in production tool, the
// real `vantle request` asks for a secret, and real X input events (xdotool, through the XTEST
// extension) type the value into the real prompt and press Return, or press Escape to decline.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompt is also saved there as a PNG
// (ImageMagick's `import`), for a person to look at.

#include "VantleAgentProtocol/AgentBridgeJSON.h"
#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/ChildProcess.h"
#include "VantlePlatform/TestHooks.h"
#include "VantlePlatform/UserDefaults.h"
#include "support/ProtectedStateFixture.h"
#include "support/SocketFiles.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path stagedBundle = VANTLE_BUNDLE_DIR;
const fs::path app = stagedBundle / "Contents/MacOS/Vantle";
const fs::path tool = stagedBundle / "Contents/MacOS/vantle";
const fs::path standInServiceStarter = fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run";
const fs::path xvfb = "/usr/bin/Xvfb";
const fs::path xdotool = "/usr/bin/xdotool";
const fs::path importTool = "/usr/bin/import";
// The prompt "payments — Secret Request"; xdotool compares bytes in the C locale.
const std::string promptPattern = "^payments .+ Secret Request$";
const std::string secretValue = "sk_live_x11_5b9e2c7a";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::optional<std::string> displayNumber(int descriptor, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{descriptor, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        char buffer[32];
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
    }
    return std::nullopt;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class PromptEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        if (!ChildProcess::canExecute(xvfb) || !ChildProcess::canExecute(xdotool))
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
        ChildProcessOptions server;
        server.executable = xvfb;
        server.arguments = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-nolisten", "unix-abstract"};
        server.standardOutput = ChildStream::pipe();
        xserver_.emplace(ChildProcess::spawn(server));
        auto number = displayNumber(xserver_->standardOutput(), 15s);
        ASSERT_TRUE(number) << "Xvfb did not start";
        display_ = ":" + *number;

        home_ = standIn_.home();
        TestHooks::setHomeOverride(home_);
        fs::create_directories(home_ / ".local/bin");
        fs::create_symlink(testing::tollhouseStandInPath(), home_ / ".local/bin/tollhouse");
        // The person's user manager, played by the stand-in systemd-run.
        char pattern[] = "/tmp/vantle-prompt-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeRoot_ = pattern;
        const fs::path manager = runtimeRoot_ / std::to_string(::getuid());
        fs::create_directories(manager / "systemd");
        fs::permissions(manager, fs::perms::owner_all);
        ASSERT_TRUE(testing::makeSocketFile(manager / "systemd/private"));
    }

    void TearDown() override {
        if (app_) {
            app_->terminate();
            app_->waitOrForceEnd(5s);
        }
        if (xserver_) {
            xserver_->terminate();
            xserver_->waitOrForceEnd(5s);
        }
        TestHooks::setHomeOverride(std::nullopt);
        if (!runtimeRoot_.empty()) fs::remove_all(runtimeRoot_);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                                              "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot_.string(),
                                              "VANTLE_TEST_SERVICE_STARTER=" + standInServiceStarter.string(), "PATH=/usr/bin:/bin"};
        for (const auto& variable : state_.environment()) variables.push_back(variable);
        return variables;
    }

    // The real app, as an administrator's installation (the only one that writes to production).
    void startApp() {
        // The operator identity production writes are made under, as the settings keep it.
        UserDefaults::standard().setString("operatorID", "ops@example.com");
        ChildProcessOptions options;
        options.executable = app;
        options.environment = environment();
        options.environment.push_back("DISPLAY=" + display_);
        options.environment.push_back("VANTLE_TEST_APP_ROLE=admin");
        appLog_ = home_ / "app-stderr.log";
        const int log = ::open(appLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.standardError = ChildStream::fromDescriptor(log);
        app_.emplace(ChildProcess::spawn(options));
        ::close(log);
        ASSERT_TRUE(eventually(20s, [&] { return !windows("^Vantle$").empty(); })) << "the app did not show itself\n" << readText(appLog_);
    }

    ChildProcess startRequest() const {
        ChildProcessOptions child;
        child.executable = tool;
        child.arguments = {"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e"};
        child.environment = environment();
        child.workingDirectory = home_;
        child.standardOutput = ChildStream::pipe();
        child.standardError = ChildStream::pipe();
        return ChildProcess::spawn(child);
    }

    static ToolRun finish(ChildProcess& child, std::chrono::milliseconds limit) {
        std::string out, err;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (int fd : {child.standardOutput(), child.standardError()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (child.isRunning() && std::chrono::steady_clock::now() < deadline) {
            for (auto [fd, into] : {std::pair{child.standardOutput(), &out}, std::pair{child.standardError(), &err}}) {
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, static_cast<std::size_t>(n));
            }
            std::this_thread::sleep_for(100ms);
        }
        if (child.isRunning()) child.kill();
        ToolRun run;
        const ChildExitStatus status = child.wait();
        run.status = status.exited ? status.code : 128 + status.signal;
        for (auto [fd, into] : {std::pair{child.standardOutput(), &out}, std::pair{child.standardError(), &err}}) {
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, static_cast<std::size_t>(n));
        }
        run.out = out;
        run.err = err;
        return run;
    }

    ChildProcess::Result x(std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = xdotool;
        options.arguments = std::move(arguments);
        options.environment = {"DISPLAY=" + display_};
        return ChildProcess::run(options, {}, 15s);
    }

    // The visible X windows whose name matches the pattern, one id a line.
    std::string windows(const std::string& pattern) const { return stringOf(x({"search", "--onlyvisible", "--name", pattern}).standardOutput); }

    // The prompt's window id once it shows.
    std::string waitForPrompt() {
        std::string found;
        eventually(30s, [&] {
            found = windows(promptPattern);
            return !found.empty();
        });
        if (found.find('\n') != std::string::npos) found.resize(found.find('\n'));
        return found;
    }

    // Gives the prompt the keyboard as a click into it would: X input focus on its window.
    void focus(const std::string& window) {
        x({"windowfocus", "--sync", window});
        std::this_thread::sleep_for(300ms);
    }

    void screenshot(const std::string& name) const {
        const char* folder = std::getenv("VANTLE_PROMPT_SCREENSHOTS");
        if (folder == nullptr || !ChildProcess::canExecute(importTool)) return;
        ChildProcessOptions options;
        options.executable = importTool;
        options.arguments = {"-display", display_, "-window", "root", (fs::path(folder) / (name + ".png")).string()};
        options.environment = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
        ChildProcess::run(options, {}, 20s);
    }

    template <class Condition>
    static bool eventually(std::chrono::milliseconds limit, Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return condition();
    }

    static std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& text) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
            if (entry.is_regular_file() && readText(entry.path()).find(text) != std::string::npos) found.push_back(entry.path());
        }
        return found;
    }

    std::string listing() const {
        std::string text;
        for (const std::string& pattern : {std::string("."), std::string("Secret")}) {
            text += "windows " + pattern + ": " + stringOf(x({"search", "--name", pattern}).standardOutput) + "\n";
        }
        const std::string all = stringOf(x({"search", "--name", "."}).standardOutput);
        std::size_t start = 0;
        while (start < all.size()) {
            const std::size_t end = all.find('\n', start);
            const std::string id = all.substr(start, end - start);
            text += id + " = " + stringOf(x({"getwindowname", id}).standardOutput);
            start = end == std::string::npos ? all.size() : end + 1;
        }
        for (const auto& entry : fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied)) text += entry.path().string() + "\n";
        return text;
    }

    testing::ProtectedStateStandIn state_;
    testing::TollhouseStandIn standIn_;
    fs::path home_, runtimeRoot_, appLog_;
    std::optional<ChildProcess> xserver_;
    std::optional<ChildProcess> app_;
    std::string display_;
};

TEST_F(PromptEndToEndTest, AValueTypedIntoThePromptReachesOnlyTheProductionTool) {
    startApp();
    ChildProcess request = startRequest();
    const std::string prompt = waitForPrompt();
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << standIn_.logText() << listing();
    screenshot("agent-secret-prompt-empty");

    focus(prompt);
    x({"type", "--delay", "30", secretValue});
    std::this_thread::sleep_for(500ms);
    screenshot("agent-secret-prompt-typed");
    x({"key", "Return"});
    std::this_thread::sleep_for(2s);
    screenshot("agent-secret-prompt-after-return");

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_) << standIn_.logText()
                             << readText(home_ / ".local/share/Vantle/Diagnostics/v1/diagnostics.jsonl");
    const auto receipt = AgentBridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    const auto held = nlohmann::json::parse(readText(standIn_.folder() / "state.json"));
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("keyId"), held.at("payments").at("API_TOKEN"));
    EXPECT_TRUE(eventually(10s, [&] { return windows(promptPattern).empty(); })) << "the prompt closed with the request";

    // The value went to the tool's standard input and nowhere else.
    const auto runs = standIn_.log();
    const auto intake = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r["argv"][2] == "intake"; });
    ASSERT_NE(intake, runs.end());
    EXPECT_NE((*intake)["stdin"].template get<std::string>().find(secretValue), std::string::npos);
    for (const auto& r : runs) {
        EXPECT_EQ(r["argv"].dump().find(secretValue), std::string::npos);
        EXPECT_EQ(r["env"].dump().find(secretValue), std::string::npos);
    }
    EXPECT_EQ(run.out.find(secretValue), std::string::npos);
    EXPECT_EQ(run.err.find(secretValue), std::string::npos);
    EXPECT_EQ(filesHolding(home_, secretValue), std::vector<fs::path>{standIn_.folder() / "log.jsonl"});
    EXPECT_TRUE(filesHolding(TestHooks::stateRootOverride().value(), secretValue).empty());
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
    EXPECT_EQ(AgentBridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_TRUE(eventually(10s, [&] { return windows(promptPattern).empty(); }));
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
    x({"type", "--delay", "30", secretValue});
    x({"key", "Return"});
    std::this_thread::sleep_for(700ms);
    screenshot("agent-secret-prompt-submitting");
    // The person tries to close the prompt while production may already hold the value.
    x({"key", "Escape"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(AgentBridgeJSON::decode(run.out).at("status"), "completed") << "the receipt tells what production did";
    EXPECT_TRUE(eventually(10s, [&] { return windows(promptPattern).empty(); }));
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
    x({"type", "--delay", "30", secretValue});
    x({"key", "Return"});

    // The "Vantle" alert opens beside the tray's stand-in window, and the prompt stays.
    std::string alert;
    ASSERT_TRUE(eventually(15s, [&] {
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
    })) << readText(appLog_) << listing() << standIn_.logText();
    std::this_thread::sleep_for(300ms);
    screenshot("agent-secret-prompt-alert");
    EXPECT_FALSE(windows(promptPattern).empty());
    focus(alert);
    x({"key", "Return"});
    EXPECT_TRUE(eventually(10s, [&] { return windows("^Vantle$") == trayWindow; })) << "OK closes the alert";
    EXPECT_FALSE(windows(promptPattern).empty()) << "the request stays open for another try or a cancel";

    focus(prompt);
    x({"key", "Escape"});
    const ToolRun run = finish(request, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(AgentBridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_FALSE(fs::exists(standIn_.folder() / "state.json")) << "production holds nothing";
}

}  // namespace
}  // namespace vantle
