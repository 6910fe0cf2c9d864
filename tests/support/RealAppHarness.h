#pragma once

// The real `Vantle` and `vantle` from the staged bundle, run end to end: the app under its own
// virtual X server over a temporary home with the stand-in production tool (installed below a
// trial install root, as an administrator installs the real one) and a stand-in user manager, the
// tool started beside it, and the prompts driven by real X input events (xdotool,
// through the XTEST extension). The system bus is the test's own, where polkit finds no
// authentication agent (NoAgentSystemBus), so the device-owner check shows the app's own password
// dialog and the machine's own polkit is never asked.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, screenshot() saves the screen there as a PNG
// (ImageMagick's `import`), for a person to look at.

#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/FileContents.h"
#include "support/NoAgentSystemBus.h"
#include "support/ByteSearch.h"
#include "support/ProtectedStateFixture.h"
#include "support/SocketFiles.h"
#include "support/TemporaryFolder.h"
#include "support/TestSession.h"
#include "support/TollhouseStandIn.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

class RealAppTest : public ::testing::Test {
protected:
    struct ToolRun {
        int status = -1;
        std::string out, err;
    };

    static inline const std::filesystem::path stagedBundle = VANTLE_BUNDLE_DIR;
    static inline const std::filesystem::path app = stagedBundle / "Contents/MacOS/Vantle";
    static inline const std::filesystem::path tool = stagedBundle / "Contents/MacOS/vantle";
    static inline const std::filesystem::path standInServiceStarter =
        std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run";

    void SetUp() override {
        namespace fs = std::filesystem;
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        if (!XvfbDisplay::available() || !XvfbDisplay::xdotoolAvailable()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
        ASSERT_TRUE(xserver_.start("1280x800x24")) << "Xvfb did not start";

        home_ = standIn_.home();
        TestHooks::setHomeOverride(home_);
        // The stand-in production tool is installed below its own trial install root, which the
        // app is handed (environment()).
        if (::geteuid() != 0) GTEST_SKIP() << TrialInstallSettings::whyNotHere();
        // The person's user manager, played by the stand-in systemd-run.
        runtimeFolder_.emplace("vantle-prompt-run", "/tmp");
        runtimeRoot_ = runtimeFolder_->path();
        const fs::path manager = runtimeRoot_ / std::to_string(::getuid());
        fs::create_directories(manager / "systemd");
        fs::permissions(manager, fs::perms::owner_all);
        ASSERT_TRUE(makeSocketFile(manager / "systemd/private"));
        // The system bus is the test's own, where no authentication agent serves.
        systemBus_.emplace();
        ASSERT_TRUE(systemBus_->ready()) << "the private system bus with its polkit stand-in did not start";
    }

    void TearDown() override {
        if (app_) {
            app_->terminate();
            app_->waitOrForceEnd(std::chrono::seconds(5));
            // A production tool run the app started may outlive it and write into the stand-in's
            // home once the fixture has removed it: the app leads a process group of its own, and
            // what is left of it ends with it.
            (void)::kill(-appGroup_, SIGKILL);
        }
        xserver_.stop();
        TestHooks::setHomeOverride(std::nullopt);
        runtimeFolder_.reset();
        systemBus_.reset();
    }

    // The environment the desktop handed the person's user manager at login, as the stand-in
    // systemctl answers it: `lines` ("NAME=value\n" each), then the runtime folder and the
    // session bus that a real manager always names (nothing listens on this one), so that a lane
    // started through it neither makes a runtime folder in /tmp nor autolaunches a bus.
    void writeManagerEnvironment(const std::string& lines) const {
        const std::filesystem::path folder = runtimeRoot_ / std::to_string(::getuid());
        std::ofstream(folder / "manager.environment") << lines << "XDG_RUNTIME_DIR=" << folder.string()
                                                      << "\nDBUS_SESSION_BUS_ADDRESS=unix:path=" << (folder / "bus").string() << "\n";
    }

    // Variables a test adds to every run of the app and the tool.
    virtual void addEnvironment(std::vector<std::string>&) const {}

    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"VANTLE_TEST_HOME=" + home_.string(),
                                              "VANTLE_TEST_INSTALLED_APP=" + bundle_.string(),
                                              "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot_.string(),
                                              "VANTLE_TEST_SERVICE_STARTER=" + standInServiceStarter.string(),
                                              "PATH=/usr/bin:/bin",
                                              "VANTLE_TEST_INSTALL_ROOT=" + standIn_.installRoot().string()};
        if (systemBus_) variables.push_back(systemBus_->environment());
        // Qt's runtime folder is the stand-in manager's, which goes with the test; without one
        // Qt makes /tmp/runtime-<user>, which outlives it.
        variables.push_back("XDG_RUNTIME_DIR=" + (runtimeRoot_ / std::to_string(::getuid())).string());
        addEnvironment(variables);
        for (const auto& variable : state_.environment()) variables.push_back(variable);
        // The app ends by its process group's SIGKILL, which would leave a bus it autolaunched.
        addNoSessionBus(variables, runtimeRoot_);
        return variables;
    }

    // The real app, as an administrator's installation (the only one that writes to production).
    void startApp() {
        using namespace std::chrono_literals;
        // The operator identity production writes are made under, as the settings keep it.
        UserDefaults::standard().setString("operatorID", "ops@example.com");
        // The person has chosen what this machine is for, so no onboarding window stands in front
        // of the prompts these tests drive.
        UserDefaults defaults = UserDefaults::standard();
        UseProfileStore::save(UseProfile::assistOnly(), defaults);
        ChildProcessOptions options;
        options.executable = bundle_ / "Contents/MacOS/Vantle";
        options.environment = environment();
        options.environment.push_back("DISPLAY=" + xserver_.name());
        options.environment.push_back("VANTLE_TEST_APP_ROLE=admin");
        appLog_ = home_ / "app-stderr.log";
        const int log = ::open(appLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.standardError = ChildStream::fromDescriptor(log);
        options.newSession = true;
        app_.emplace(ChildProcess::spawn(options));
        appGroup_ = app_->pid();
        ::close(log);
        // As long as the other harnesses give a whole app's start: on two busy cores it takes far
        // longer than alone.
        ASSERT_TRUE(eventually(60s, [&] { return !windows("^Vantle$").empty(); })) << "the app did not show itself\n" << readText(appLog_);
    }

    ChildProcess startTool(std::vector<std::string> arguments) const {
        ChildProcessOptions child;
        child.executable = bundle_ / "Contents/MacOS/vantle";
        child.arguments = std::move(arguments);
        child.environment = environment();
        child.workingDirectory = home_;
        child.standardOutput = ChildStream::pipe();
        child.standardError = ChildStream::pipe();
        return ChildProcess::spawn(child);
    }

    // Waits for the tool to end (ending it after `limit`), reading what it writes as it goes.
    static ToolRun finish(ChildProcess& child, std::chrono::milliseconds limit) {
        std::string out, err;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (int fd : {child.standardOutput(), child.standardError()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (child.isRunning() && std::chrono::steady_clock::now() < deadline) {
            for (auto [fd, into] : {std::pair{child.standardOutput(), &out}, std::pair{child.standardError(), &err}}) {
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, static_cast<std::size_t>(n));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

    ChildProcess::Result x(std::vector<std::string> arguments) const { return xserver_.xdotool(std::move(arguments)); }

    // The visible X windows whose name matches the pattern, one id a line.
    std::string windows(const std::string& pattern) const { return xserver_.visibleWindows(pattern); }

    // The prompt's window id once it shows.
    std::string waitForPrompt(const std::string& promptPattern) {
        std::string found;
        eventually(std::chrono::seconds(30), [&] {
            found = windows(promptPattern);
            return !found.empty();
        });
        if (found.find('\n') != std::string::npos) found.resize(found.find('\n'));
        return found;
    }

    // Gives the prompt the keyboard as a click into it would: X input focus on its window.
    void focus(const std::string& window) {
        x({"windowfocus", "--sync", window});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void screenshot(const std::string& name) const { xserver_.saveScreen(name); }

    static std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& folder, const std::string& text) {
        return testing::filesHolding(folder, {text});
    }

    // Every X window with its name, and every file of the home: what a failed wait prints.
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
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(home_, std::filesystem::directory_options::skip_permission_denied))
            text += entry.path().string() + "\n";
        return text;
    }

    // The bundle whose app and tool run: the staged one, or a test's installed copy.
    std::filesystem::path bundle_ = stagedBundle;
    ProtectedStateStandIn state_;
    TollhouseStandIn standIn_;
    std::filesystem::path home_, runtimeRoot_, appLog_;
    pid_t appGroup_ = 0;
    std::optional<vantle::testing::TemporaryFolder> runtimeFolder_;
    std::optional<NoAgentSystemBus> systemBus_;
    XvfbDisplay xserver_;
    std::optional<ChildProcess> app_;
};

}  // namespace vantle::testing
