// Runs the real menu-bar app under a virtual X server (Xvfb, on a display it picks itself) with a
// temporary home: its tray icon or fallback window shows, a second start leaves at once, and a
// command dropped into its queue is consumed and answered with one receipt; idle, it starts no
// thread and wakes only for its timers.

#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantleAgent/GUIInstanceProbe.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"
#include "VantleAgentProtocol/ResidentReadServer.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Net/UnixSocket.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TestSession.h"
#include "support/TitleBarWindowManager.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;

using testing::staged::app;

class TrayAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable())
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
        ASSERT_TRUE(xserver_.start("1024x768x24")) << "Xvfb did not start";
        TestHooks::setHomeOverride(home_.path());
        // The person has chosen what this machine is for, so the onboarding window, titled
        // "Vantle" too, does not open beside the tray's.
        UserDefaults defaults = UserDefaults::standard();
        UseProfileStore::save(UseProfile::assistOnly(), defaults);
    }

    void TearDown() override {
        if (app_) {
            app_->terminate();
            app_->waitOrForceEnd(5s);
        }
        xserver_.stop();
        TestHooks::setHomeOverride(std::nullopt);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"DISPLAY=" + xserver_.name(), "VANTLE_TEST_HOME=" + home_.path().string(),
                                              "PATH=/usr/bin:/bin"};
        for (const auto& variable : state_.environment()) variables.push_back(variable);
        // The app's session: a runtime folder below a runtime root of the test's, which its entry
        // keeps, and a session bus where nothing listens.
        variables.push_back("VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string());
        testing::addUsersSession(variables, runtime_.path(), ::getuid(), ::getgid());
        return variables;
    }

    ChildProcessOptions appRun() const {
        ChildProcessOptions options;
        options.executable = app;
        options.environment = environment();
        return options;
    }

    // The first app, its standard error kept in the home so that a start that shows nothing
    // says why.
    void startApp() {
        ChildProcessOptions options = appRun();
        const int log = ::open(appLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.standardError = ChildStream::fromDescriptor(log);
        app_.emplace(ChildProcess::spawn(options));
        ::close(log);
    }

    fs::path appLog() const { return home_.path() / "app-stderr.log"; }

    // The X windows whose title is exactly `title`.
    std::string windowsTitled(const std::string& title) const { return xserver_.visibleWindows("^" + title + "$", 10s); }

    // The first window titled "Vantle" (the tray icon's or the fallback window) once it shows;
    // empty when none does within 60 s (a start on a busy machine takes far longer than alone).
    std::string awaitAppWindow() {
        std::string window;
        eventually(60s, [&] {
            window = windowsTitled("Vantle");
            return !window.empty();
        });
        return window.substr(0, window.find('\n'));
    }

    template <class Condition>
    bool eventually(std::chrono::milliseconds limit, Condition condition) {
        return testing::eventually(limit, condition, 100ms);
    }

    vantle::testing::TemporaryFolder home_{"vantle-tray-home"};
    vantle::testing::TemporaryFolder runtime_{"vantle-tray-runtime"};
    vantle::testing::ProtectedStateStandIn state_;
    testing::XvfbDisplay xserver_;
    std::optional<ChildProcess> app_;
};

TEST_F(TrayAppTest, ShowsItselfKeepsOneInstanceAndAnswersItsCommandQueue) {
    startApp();
    // Xvfb has no tray: the fallback window stands in for the icon.
    ASSERT_FALSE(awaitAppWindow().empty()) << "no tray icon or fallback window\n" << readText(appLog());
    EXPECT_TRUE(app_->isRunning());

    // A second start finds the first app's lock and ends on its own, without waiting for the first
    // app (which runs on): well inside the 10 s the run may take, though a bare start of the app
    // alone took just over a second with eight tests at once on two cores.
    const auto started = std::chrono::steady_clock::now();
    auto second = ChildProcess::run(appRun(), {}, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(second.status.exited);
    EXPECT_EQ(second.status.code, 0);
    EXPECT_TRUE(app_->isRunning()) << "the first app keeps running";

    // The tool's way of posting: the whole file appears at once under its final name.
    const std::string id = "lupd_00112233445566778899aabbccddeeff";
    LocalPrivateUpdateRequest request(id, LocalPrivateUpdateRequest::Mode::preflight, "/tmp/vantle.zip", "/tmp/vantle.json");
    RemoteCommand::postLocalUpdate(request);
    const fs::path command = RemoteCommand::directory() / "local-update";
    const fs::path receipt = LocalPrivateUpdateRequest::receiptPath(id);
    EXPECT_TRUE(eventually(5s, [&] { return !fs::exists(command) && fs::exists(receipt); }))
        << "the command was not consumed and answered within 5 s";
    const std::string answer = readText(receipt);
    EXPECT_NE(answer.find("\"requestId\":\"" + id + "\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"result\":\"refused\""), std::string::npos) << answer;

    // A later pass of the poller leaves the one receipt as it was.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(readText(receipt), answer);
    std::size_t receipts = 0;
    for (const auto& entry : fs::directory_iterator(receipt.parent_path())) receipts += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(receipts, 1u);
    EXPECT_TRUE(app_->isRunning());
}

// A person who scales Qt apps gets the app at that scale: QT_SCALE_FACTOR goes through the
// environment the app rebuilds before anything runs, so its window is twice as wide and as tall
// at 2 as at 1.
TEST_F(TrayAppTest, QtScaleFactorTwoDoublesTheWindowsSize) {
    auto sizeAt = [&](const std::optional<std::string>& factor) -> std::pair<int, int> {
        ChildProcessOptions options = appRun();
        if (factor) options.environment.push_back("QT_SCALE_FACTOR=" + *factor);
        const int log = ::open(appLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.standardError = ChildStream::fromDescriptor(log);
        app_.emplace(ChildProcess::spawn(options));
        ::close(log);
        const std::string window = awaitAppWindow();
        EXPECT_FALSE(window.empty()) << "no fallback window\n" << readText(appLog());
        std::map<std::string, int> geometry;
        // Laid out once its size no longer changes.
        std::pair<int, int> size{0, 0};
        eventually(10s, [&] {
            geometry = xserver_.geometry(window);
            const std::pair<int, int> now{geometry["WIDTH"], geometry["HEIGHT"]};
            const bool settled = now == size && now.first > 0;
            size = now;
            if (!settled) std::this_thread::sleep_for(300ms);
            return settled;
        });
        app_->terminate();
        app_->waitOrForceEnd(10s);
        app_.reset();
        return size;
    };
    const auto [width, height] = sizeAt(std::nullopt);
    ASSERT_GT(width, 50);
    ASSERT_GT(height, 20);
    const auto [scaledWidth, scaledHeight] = sizeAt("2");
    // Rounded once per side at most.
    EXPECT_NEAR(scaledWidth, 2 * width, 2) << width << "x" << height << " at 1, " << scaledWidth << "x" << scaledHeight << " at 2";
    EXPECT_NEAR(scaledHeight, 2 * height, 2) << width << "x" << height << " at 1, " << scaledWidth << "x" << scaledHeight << " at 2";
}

// Where there is no tray the fallback window refuses to close (it minimises instead); Quit Vantle
// in its menu still ends the app, chosen with real X input as a person would.
TEST_F(TrayAppTest, QuitVantleEndsTheAppThoughTheFallbackWindowRefusesToClose) {
    startApp();
    const std::string window = awaitAppWindow();
    ASSERT_FALSE(window.empty()) << "no fallback window\n" << readText(appLog());
    // The Menu button sits at the window's right edge, half-way down.
    const std::string geometry = stringOf(xserver_.xdotool({"getwindowgeometry", "--shell", window}).standardOutput);
    auto value = [&](const std::string& name) {
        const std::size_t at = geometry.find(name + "=");
        return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
    };
    ASSERT_GT(value("WIDTH"), 100) << geometry;
    xserver_.xdotool({"mousemove", "--window", window, std::to_string(value("WIDTH") - 45), std::to_string(value("HEIGHT") / 2)});
    const std::string before = xserver_.everyVisibleWindow();
    xserver_.xdotool({"click", "1"});
    // The keys go to the menu once it shows, however long a busy machine takes to open it.
    ASSERT_TRUE(eventually(20s, [&] { return xserver_.showsAWindowBeyond(before); })) << "the Menu button opened no menu";
    // Quit Vantle is the menu's last line: Up from the top wraps to it.
    xserver_.xdotool({"key", "Up"});
    std::this_thread::sleep_for(300ms);
    xserver_.xdotool({"key", "Return"});
    EXPECT_TRUE(eventually(10s, [&] { return !app_->isRunning(); })) << "Quit Vantle left the app running";
    if (!app_->isRunning()) {
        const ChildExitStatus status = app_->wait();
        EXPECT_TRUE(status.exited && status.code == 0);
        app_.reset();
    }
}

// A second start brings the running app's window forward (through the app's command queue, which
// its next poll answers) instead of leaving without a trace. Xvfb runs no window manager, so
// "forward" is seen in the stacking order: a window laid over the fallback window is below it
// afterwards.
TEST_F(TrayAppTest, ASecondStartBringsTheRunningAppsWindowForward) {
    const fs::path message = "/usr/bin/xmessage", windowInfo = "/usr/bin/xwininfo";
    if (!ChildProcess::canExecute(message) || !ChildProcess::canExecute(windowInfo))
        GTEST_SKIP() << "needs x11-utils (scripts/install-deps)";
    startApp();
    const std::string window = awaitAppWindow();
    ASSERT_FALSE(window.empty()) << "no fallback window\n" << readText(appLog());

    // Another program's window over the top-right corner, where the fallback window sits.
    ChildProcessOptions cover;
    cover.executable = message;
    cover.arguments = {"-geometry", "900x200+200+0", "A window over Vantle's"};
    cover.environment = {"DISPLAY=" + xserver_.name(), "PATH=/usr/bin:/bin"};
    ChildProcess covering = ChildProcess::spawn(cover);
    // The top-level windows, top-most first: is the fallback window above the cover?
    auto fallbackOnTop = [&]() -> std::optional<bool> {
        ChildProcessOptions list;
        list.executable = windowInfo;
        list.arguments = {"-root", "-children"};
        list.environment = cover.environment;
        const std::string tree = stringOf(ChildProcess::run(list, {}, 10s).standardOutput);
        std::ostringstream hex;
        hex << "0x" << std::hex << std::stoul(window) << " ";
        const std::size_t ours = tree.find(hex.str()), theirs = tree.find("\"xmessage\"");
        if (ours == std::string::npos || theirs == std::string::npos) return std::nullopt;
        return ours < theirs;
    };
    ASSERT_TRUE(eventually(10s, [&] { return fallbackOnTop() == false; })) << "the cover did not come over the fallback window";

    auto second = ChildProcess::run(appRun(), {}, 10s);
    EXPECT_TRUE(second.status.exited && second.status.code == 0);
    EXPECT_NE(stringOf(second.standardError).find("Vantle is already running"), std::string::npos) << stringOf(second.standardError);
    EXPECT_TRUE(eventually(10s, [&] { return fallbackOnTop() == true; })) << "the running app's window did not come forward";
    EXPECT_TRUE(app_->isRunning());
    covering.terminate();
    covering.waitOrForceEnd(5s);
}

// `make run` starts the app through scripts/run-app. It says "Started" only once the app runs (it
// holds its single-instance lock), and the terminal closed right after it (a hang-up to the
// script's whole process group) leaves the app running.
TEST_F(TrayAppTest, MakeRunSaysStartedOnlyOnceTheAppRunsAndAHangUpThenLeavesItRunning) {
    if (::geteuid() != 0) GTEST_SKIP() << "run-app installs through sudo when not root";
    ChildProcessOptions run;
    run.executable = fs::path(VANTLE_SOURCE_DIR) / "scripts/run-app";
    // The install step is a no-op here; the staged bundle stands in for the installed one.
    run.arguments = {"/bin/true", fs::path(VANTLE_BUNDLE_DIR).string()};
    run.environment = environment();
    run.standardOutput = ChildStream::pipe();
    // Its own session and process group, as a terminal's foreground job has.
    run.newSession = true;
    ChildProcess script = ChildProcess::spawn(run);
    const pid_t group = script.pid();

    std::string said;
    bool heldWhenSaid = false;
    char buffer[512];
    ::fcntl(script.standardOutput(), F_SETFL, ::fcntl(script.standardOutput(), F_GETFL) | O_NONBLOCK);
    // Read as it comes: the moment the line is there, the terminal closes (a hang-up to the
    // group) and the lock is looked at.
    testing::eventually(
        30s,
        [&] {
            for (ssize_t n; (n = ::read(script.standardOutput(), buffer, sizeof buffer)) > 0;)
                said.append(buffer, static_cast<std::size_t>(n));
            if (said.find("Started") == std::string::npos) return !script.isRunning() && said.find('\n') != std::string::npos;
            ::kill(-group, SIGHUP);
            heldWhenSaid = GUIInstanceProbe::isHeld(GUIInstanceProbe::lockFilePath());
            return true;
        },
        2ms);
    ::kill(-group, SIGHUP);
    ASSERT_NE(said.find("Started Vantle"), std::string::npos) << said;
    EXPECT_TRUE(heldWhenSaid) << "it said Started before the app ran";
    script.wait();

    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(GUIInstanceProbe::isHeld(GUIInstanceProbe::lockFilePath())) << "the hang-up ended the app";
    std::string window = windowsTitled("Vantle");
    EXPECT_FALSE(window.empty()) << "no fallback window after the hang-up";
    // The app is not this test's child: it is ended through its window's process id.
    if (!window.empty()) {
        window = window.substr(0, window.find('\n'));
        const std::string pid = stringOf(xserver_.xdotool({"getwindowpid", window}).standardOutput);
        if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
        EXPECT_TRUE(eventually(10s, [&] { return !GUIInstanceProbe::isHeld(GUIInstanceProbe::lockFilePath()); }));
    }
}

// The thread ids of a process, and the voluntary context switches of all its threads: a thread
// that sleeps and wakes again counts one switch per wake.
struct ThreadSample {
    std::set<long> threads;
    long switches = 0;
};

ThreadSample sampleThreads(pid_t pid) {
    ThreadSample sample;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(tasks, error)) {
        sample.threads.insert(std::stol(entry.path().filename().string()));
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sample.switches += std::stol(line.substr(line.find(':') + 1));
    }
    return sample;
}

// Idle, with no group and nothing in its bridges, the app sleeps from one tenth runtime pass to
// the next (5 s) and watches its bridges' and commands' folders rather than polling them: across
// ten seconds no thread is started, and it wakes at most once a second.
TEST_F(TrayAppTest, AnIdleAppStartsNoThreadAndWakesAtMostOnceASecond) {
    startApp();
    ASSERT_FALSE(awaitAppWindow().empty()) << "no tray icon or fallback window\n" << readText(appLog());
    // The start-up's own work (the catalog load, the journal) settles first.
    std::this_thread::sleep_for(3s);

    const ThreadSample first = sampleThreads(app_->pid());
    ASSERT_FALSE(first.threads.empty());
    std::set<long> seen = first.threads;
    const auto start = std::chrono::steady_clock::now();
    const auto span = 20 * 500ms + 250ms;
    while (std::chrono::steady_clock::now() - start < span) {
        std::this_thread::sleep_for(50ms);
        const ThreadSample now = sampleThreads(app_->pid());
        seen.insert(now.threads.begin(), now.threads.end());
    }
    const ThreadSample last = sampleThreads(app_->pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::set<long> started;
    std::set_difference(seen.begin(), seen.end(), first.threads.begin(), first.threads.end(), std::inserter(started, started.end()));
    EXPECT_TRUE(started.empty()) << started.size() << " threads started across ten seconds";
    EXPECT_EQ(last.threads, first.threads);
    const double wakeups = static_cast<double>(last.switches - first.switches) / seconds;
    EXPECT_LE(wakeups, 1.0) << wakeups << " wake-ups a second";
    EXPECT_TRUE(app_->isRunning());
}

// The running app serves the resident-read socket: a stranger's request is refused with 77, the
// tool's key list is answered, and once the app has ended nothing serves the socket and the tool's
// lane answers instead.
TEST_F(TrayAppTest, TheRunningAppServesResidentReadsAndTheToolFallsBackOnceItQuits) {
    const fs::path socket = Locations::residentReadSocket(home_.path());
    startApp();
    const auto connectToSocket = [&] {
        try {
            return UnixSocket::connect(socket, 5s);
        } catch (const std::exception&) {
            return FileDescriptor();  // nobody listens
        }
    };
    // This test program is not the signed tool: the app answers, and refuses it.
    FileDescriptor connection;
    ASSERT_TRUE(eventually(30s, [&] { return (connection = connectToSocket()).isOpen(); })) << "the app serves no socket\n"
                                                                                            << readText(appLog());
    const Bytes request = ResidentReadRequest::keysList().encoded();
    ASSERT_TRUE(UnixSocket::writeAll(connection.get(), request));
    ASSERT_TRUE(UnixSocket::shutdownWrite(connection.get()));
    const auto framed = UnixSocket::readAll(connection.get(), ResidentReadResult::maximumOutputBytes + 16);
    ASSERT_TRUE(framed.has_value());
    EXPECT_EQ(ResidentReadResult::unframe(*framed).exitCode, ResidentReadServer::refusedExitCode);

    const auto listKeys = [&] {
        ChildProcessOptions tool;
        tool.executable = "/bin/sh";
        tool.arguments = {"-c", "\"$0\" keys list | cat", (fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/vantle").string()};
        tool.environment = environment();
        tool.environment.push_back("VANTLE_TEST_INSTALLED_APP=" + std::string(VANTLE_BUNDLE_DIR));
        return ChildProcess::run(tool, {}, 30s);
    };
    const std::string inventory = "{\"projects\":[],\"schemaVersion\":\"vantle.project-keys-inventory.v1\",\"status\":\"ok\"}\n";
    const auto served = listKeys();
    EXPECT_EQ(stringOf(served.standardOutput), inventory) << stringOf(served.standardError);

    app_->terminate();
    app_->waitOrForceEnd(10s);
    app_.reset();
    // Whether or not the file outlived the app, nobody listens on it any more.
    EXPECT_FALSE(connectToSocket().isOpen()) << "something still serves the socket";
    const auto byLane = listKeys();
    EXPECT_EQ(stringOf(byLane.standardOutput), inventory) << stringOf(byLane.standardError);
}

// Qt reads logging rules from QtProject/qtlogging.ini in the home's configuration folder. A file
// there that turns on every debug line would log each key typed into the app, its text included
// (the shortcut map's and the input events' categories), and every click. It changes nothing:
// the app's own rules are the last word, and Qt writes none of its debug lines.
TEST_F(TrayAppTest, AQtLoggingFileInTheHomeTurnsOnNoLogs) {
    fs::create_directories(home_.path() / ".config/QtProject");
    std::ofstream(home_.path() / ".config/QtProject/qtlogging.ini")
        << "[Rules]\n*.debug=true\n*.info=true\nqt.qpa.input*=true\nqt.widgets.*=true\n";
    vantle::testing::TemporaryFolder logs{"vantle-tray-logs"};
    const fs::path errors = logs.path() / "standard-error";
    const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFile, 0);
    ChildProcessOptions options = appRun();
    options.standardError = ChildStream::fromDescriptor(errorFile);
    app_.emplace(ChildProcess::spawn(options));
    ::close(errorFile);

    const std::string window = awaitAppWindow();
    ASSERT_FALSE(window.empty()) << "no tray icon or fallback window";
    xserver_.xdotool({"mousemove", "--window", window, "5", "5"});
    xserver_.xdotool({"mousemove", "--window", window, "20", "12"});
    xserver_.xdotool({"windowfocus", "--sync", window});
    xserver_.xdotool({"type", "--window", window, "hunter2"});
    std::this_thread::sleep_for(1s);
    app_->terminate();
    app_->waitOrForceEnd(5s);
    app_.reset();

    const std::string written = readText(errors);
    EXPECT_EQ(written.find("text=\""), std::string::npos) << "typed text was logged";
    // Every line of a Qt category, the first few shown.
    std::istringstream lines(written);
    std::string logged;
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("qt.") && ++count <= 8) logged += line.substr(0, 160) + "\n";
    EXPECT_EQ(count, 0u) << logged;
}

// The Recovery window's "Protected Files…" opens the working Protected Files window in the running
// app: its "Decrypt Archive…" opens the archive chooser, which a window without its content lacks.
// Driven by the buttons' mnemonics (this Xvfb has no window manager to place a pointer by).
TEST_F(TrayAppTest, TheRecoveryWindowOpensTheWorkingProtectedFilesWindow) {
    startApp();
    ASSERT_FALSE(awaitAppWindow().empty()) << "no tray icon or fallback window\n" << readText(appLog());
    RemoteCommand(RemoteCommand::Case::openRecovery).post();
    auto first = [&](const std::string& title) {
        std::string ids;
        eventually(15s, [&] {
            ids = windowsTitled(title);
            return !ids.empty();
        });
        return ids.substr(0, ids.find('\n'));
    };
    const std::string recovery = first("Recovery");
    ASSERT_FALSE(recovery.empty()) << "the Recovery window did not open";
    // A key typed into a window before the X server has given it the focus is lost: each letter
    // goes in again while the window it opens has not shown (a second press finds it open).
    auto pressUntilShown = [&](const std::string& window, const std::string& keys, const std::string& title) {
        std::string shown;
        for (int attempt = 0; attempt < 3 && shown.empty(); ++attempt) {
            xserver_.xdotool({"windowfocus", "--sync", window});
            xserver_.xdotool({"key", "--clearmodifiers", keys});
            shown = first(title);
        }
        return shown;
    };
    const std::string files = pressUntilShown(recovery, "alt+p", "Protected Files");
    ASSERT_FALSE(files.empty()) << "\"Protected Files…\" opened no window";
    EXPECT_FALSE(pressUntilShown(files, "alt+d", "Choose an encrypted archive").empty())
        << "the window has no working \"Decrypt Archive…\"";
}

// Closed by its title bar's close button, as a person closes it, the Recovery window opens again
// from the menu (here the fallback window's, as no tray shows on this display), and again after a
// second close. Keys and clicks go through the X server.
TEST_F(TrayAppTest, TheRecoveryWindowOpensAgainFromTheMenuAfterItsTitleBarClosedIt) {
    testing::TitleBarWindowManager manager(xserver_.name());
    if (!manager.runs()) GTEST_SKIP() << "needs openbox, xprop and xwininfo (scripts/install-deps)";
    UserDefaults defaults = UserDefaults::standard();
    UseProfileStore::save(UseProfile::everything(), defaults);
    startApp();
    const std::string fallback = awaitAppWindow();
    ASSERT_FALSE(fallback.empty()) << "no tray icon or fallback window\n" << readText(appLog());
    auto recoveryShown = [&] {
        std::string ids;
        eventually(10s, [&] {
            ids = windowsTitled("Recovery");
            return !ids.empty();
        });
        return ids.substr(0, ids.find('\n'));
    };
    // The menu's "Recovery", chosen by its letter once the menu shows (typed before, it reaches
    // the window under it). One letter only: the menu acts on every key queued for it, also after
    // it closed, and "e" is Security's. A key typed before the window has the focus is lost, so
    // the choice is made again while no window shows.
    auto chooseRecovery = [&] {
        std::string shown;
        for (int attempt = 0; attempt < 3 && shown.empty(); ++attempt) {
            xserver_.xdotool({"windowactivate", "--sync", fallback});
            const std::string before = xserver_.everyVisibleWindow();
            xserver_.xdotool({"key", "--clearmodifiers", "alt+m"});
            if (!eventually(10s, [&] { return xserver_.showsAWindowBeyond(before); })) continue;
            xserver_.xdotool({"key", "r"});
            shown = recoveryShown();
        }
        return shown;
    };
    for (int round = 1; round <= 3; ++round) {
        const std::string recovery = chooseRecovery();
        ASSERT_FALSE(recovery.empty()) << "round " << round << ": the menu's Recovery opened no window\n" << readText(appLog());
        if (round == 3) break;
        // A click that closed nothing while the window is still there is made again where the
        // button is then.
        bool closed = false;
        for (int click = 0; click < 3 && !closed; ++click) {
            const auto button = manager.settledCloseButtonOf(recovery);
            ASSERT_TRUE(button) << "no title bar around the Recovery window";
            xserver_.xdotool({"mousemove", std::to_string(button->first), std::to_string(button->second), "sleep", "0.1", "click", "1"});
            closed = eventually(10s, [&] { return windowsTitled("Recovery").empty(); });
        }
        EXPECT_TRUE(closed) << "round " << round << ": three clicks on the close button closed nothing";
    }
}

}  // namespace
}  // namespace vantle
