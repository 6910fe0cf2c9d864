// Development keys and operator credentials asked for by an agent and typed by a person in the
// real app: the real `Vantle` runs under its own virtual X server (Xvfb) over a temporary home, the
// real `vantle keys set` and `vantle operator set` queue their requests, real X input events
// (xdotool, through the XTEST extension) type the value into the real prompt, and the device-owner
// check answers from the test build's script. The value is then read back by the real lanes.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompts are also saved there as PNGs.

#include "VantleAgentProtocol/AgentBridgeJSON.h"
#include "VantleAgentProtocol/OperatorCredentialCatalog.h"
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
// "demo — Project Key"; xdotool compares bytes in the C locale.
const std::string keyPrompt = "^demo .+ Project Key$";
const std::string keyValue = "sk_demo_x11_5b9e2c7a90d1";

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

class KeyRequestEndToEndTest : public ::testing::Test {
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
        std::vector<std::string> variables = {"VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + authScript().string(), "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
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

    ChildProcess startTool(std::vector<std::string> arguments) const {
        ChildProcessOptions child;
        child.executable = tool;
        child.arguments = std::move(arguments);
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

    // A pipeline run with the test world's variables.
    ToolRun shell(const std::string& line) const {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = environment();
        options.environment.push_back("TOOL=" + tool.string());
        options.environment.push_back("APP=" + app.string());
        options.workingDirectory = home_;
        ChildProcess::Result result = ChildProcess::run(options, {}, 90s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    // The prompt's window id once it shows.
    std::string waitForPrompt(const std::string& promptPattern) {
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

TEST_F(KeyRequestEndToEndTest, AKeyTypedIntoThePromptIsStoredAndReadableWithoutAPrompt) {
    authorize("demo");
    scriptAnswers("allow\n");
    startApp();
    ChildProcess request = startTool({"keys", "set", "demo", "API_KEY", "--reason", "e2e"});
    const std::string prompt = waitForPrompt(keyPrompt);
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    x({"type", "--delay", "30", keyValue});
    std::this_thread::sleep_for(500ms);
    screenshot("project-key-prompt-typed");
    x({"key", "Return"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = AgentBridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("key"), "project:demo:API_KEY");
    EXPECT_EQ(receipt.at("readBackVerified"), true);
    EXPECT_EQ(run.out.find(keyValue), std::string::npos);
    EXPECT_EQ(readText(authScript()), "") << "one device-owner authentication";
    EXPECT_TRUE(eventually(10s, [&] { return windows(keyPrompt).empty(); })) << "the prompt closed with the request";

    const ToolRun read = shell("\"$TOOL\" keys read demo API_KEY | cat");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, keyValue + "\n");
    // Nothing of the value is left in a file of the home in the clear.
    EXPECT_TRUE(filesHolding(home_, keyValue).empty());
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
    EXPECT_EQ(AgentBridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_TRUE(eventually(10s, [&] { return windows(keyPrompt).empty(); }));
    const ToolRun read = shell("\"$TOOL\" keys read demo API_KEY | cat");
    EXPECT_EQ(read.out, "{\"message\":\"No API_KEY key is declared for the demo project on this Mac\",\"status\":\"error\"}\n");
    EXPECT_TRUE(app_->isRunning());
}

TEST_F(KeyRequestEndToEndTest, AnOperatorCredentialTypedByThePersonIsReadableByTheOperatorReadLane) {
    const std::string name = "hetzner-cloud-token";
    const std::string value = "hz_operator_x11_0123456789abcdef";
    scriptAnswers("allow\n");
    startApp();
    ChildProcess request = startTool({"operator", "set", name, "--reason", "e2e"});
    const std::string prompt = waitForPrompt("^Operator Credential .+ " + name + "$");
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << readText(appLog_) << listing();
    focus(prompt);
    x({"type", "--delay", "30", value});
    std::this_thread::sleep_for(500ms);
    screenshot("operator-credential-prompt-typed");
    x({"key", "Return"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    EXPECT_EQ(AgentBridgeJSON::decode(run.out).at("status"), "completed");
    EXPECT_EQ(run.out.find(value), std::string::npos);

    const ToolRun read = shell("\"$APP\" --operator-read " + name + " | cat");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find(value), std::string::npos);
}

TEST_F(KeyRequestEndToEndTest, AnAuthorizePlanWithOneExistingProjectCompletesInOneSitting) {
    authorize("alpha");
    scriptAnswers("allow\n");
    const fs::path plan = home_ / "plan.json";
    std::ofstream(plan) << R"({"kind":"authorize","reason":"Local keys for the demo apps","requester":"Claude",)"
                           R"("rows":[{"project":"alpha"},{"project":"beta"},{"project":"gamma"}],"schemaVersion":"vantle.project-key-plan.v1"})";
    startApp();
    ChildProcess request = startTool({"keys", "authorize", "--plan", plan.string()});
    const std::string prompt = waitForPrompt("^Authorize Project Keys .+ 2 projects$");
    ASSERT_FALSE(prompt.empty()) << "no plan prompt appeared\n" << readText(appLog_) << listing();
    screenshot("project-key-plan-prompt");
    focus(prompt);
    x({"key", "Return"});

    const ToolRun run = finish(request, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_);
    const auto receipt = AgentBridgeJSON::decode(run.out);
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
