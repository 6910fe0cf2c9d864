#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessBoundary.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "support/LandlockFilter.h"
#include "support/OtherUsers.h"
#include "support/TestSession.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace vantle {
namespace {

namespace fs = std::filesystem;

const fs::path helperExecutable = fs::path(VANTLE_BUNDLE_DIR) / "Contents/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper";
constexpr uid_t nobodyUser = 65534;
constexpr gid_t nobodyGroup = 65534;

Bytes drainDescriptor(int fd) {
    Bytes all;
    std::uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.insert(all.end(), buffer, buffer + n);
    return all;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The runtime folder of the ordinary user a windowed helper runs as, made before any test forks
// to become that user and removed when the program ends: without one Qt makes
// /tmp/runtime-<user>, which would outlive the tests.
class NobodysRuntimeFolder {
public:
    NobodysRuntimeFolder() : owner_(::getpid()) {
        std::string pattern = "/tmp/vt-helper-runtime-XXXXXX";
        if (::geteuid() != 0 || ::mkdtemp(pattern.data()) == nullptr) return;
        if (::chown(pattern.c_str(), nobodyUser, nobodyGroup) != 0) {
            (void)::rmdir(pattern.c_str());
            return;
        }
        path_ = pattern;
    }
    ~NobodysRuntimeFolder() {
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    NobodysRuntimeFolder(const NobodysRuntimeFolder&) = delete;
    NobodysRuntimeFolder& operator=(const NobodysRuntimeFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    pid_t owner_;
    fs::path path_;
};
const NobodysRuntimeFolder nobodysRuntime;

std::vector<std::string> helperEnvironment(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", std::string("VANTLE_TEST_INSTALLED_APP=") + VANTLE_BUNDLE_DIR};
    environment.insert(environment.end(), extra.begin(), extra.end());
    // A helper with a window gets the runtime folder, and a session bus address that starts none.
    const bool windowed = std::ranges::any_of(extra, [](const std::string& variable) { return variable.starts_with("DISPLAY="); });
    if (windowed && !nobodysRuntime.path().empty()) {
        environment.push_back("XDG_RUNTIME_DIR=" + nobodysRuntime.path().string());
        environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + vantle::testing::noSessionBus);
    }
    return environment;
}

// Starts the helper as the app does: from the root folder, with its three streams piped to the
// caller and `extra` added to its environment.
ChildProcess startHelper(const std::vector<std::string>& extra, bool startsUndumpable = false) {
    ChildProcessOptions options;
    options.executable = helperExecutable;
    options.environment = helperEnvironment(extra);
    options.startsUndumpable = startsUndumpable;
    options.workingDirectory = "/";
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    return ChildProcess::spawn(options);
}

TEST(RecoveryHelperProcess, StartedByAnythingButTheAppItExits78WithoutOutputOrReading) {
    ASSERT_TRUE(fs::exists(helperExecutable)) << "build the VantleRecoveryHelper target first";
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const Bytes offered = {0, 0, 0, 2, '{', '}'};
    ASSERT_EQ(::write(input[1], offered.data(), offered.size()), static_cast<ssize_t>(offered.size()));
    ::close(input[1]);
    ChildProcessOptions options;
    options.executable = helperExecutable;
    options.environment = helperEnvironment();
    options.workingDirectory = "/";
    options.standardInput = ChildStream::fromDescriptor(input[0]);
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    ChildProcess child = ChildProcess::spawn(options);
    const ChildExitStatus status = child.waitOrForceEnd(std::chrono::seconds(10));
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 78);
    EXPECT_TRUE(drainDescriptor(child.standardOutput()).empty());
    EXPECT_TRUE(drainDescriptor(child.standardError()).empty());
    EXPECT_EQ(drainDescriptor(input[0]), offered);
    ::close(input[0]);
}

// Runs arm() (or `step`) in a child process over a hand-made environment and reports what is left.
std::vector<std::string> armedEnvironment(std::vector<std::string> entries,
                                          const std::function<void()>& step = RecoveryHelperProcessBoundary::arm) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> table;
        for (auto& entry : entries) table.push_back(entry.data());
        table.push_back(nullptr);
        environ = table.data();
        step();
        std::string left;
        for (char** at = environ; at != nullptr && *at != nullptr; ++at) left += std::string(*at) + "\n";
        (void)!::write(report[1], left.data(), left.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::istringstream lines(textOf(drainDescriptor(report[0])));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> left;
    for (std::string line; std::getline(lines, line);) left.push_back(line);
    return left;
}

TEST(RecoveryHelperProcess, ArmingKeepsOnlyTheListedVariablesByTheirExactNames) {
    EXPECT_EQ(armedEnvironment({"HOME=/home/a", "LANG=de_DE.UTF-8", "LD_PRELOAD=/tmp/inject.so", "home=/elsewhere", "PATH=/usr/bin",
                                "QT_PLUGIN_PATH=/tmp/plugins", "DISPLAY=:7"}),
              (std::vector<std::string>{"HOME=/home/a", "PATH=/usr/bin", "DISPLAY=:7"}));
    // The sizes a person gave Qt windows stay; what names a platform, a theme plugin or a style goes.
    EXPECT_EQ(armedEnvironment({"QT_SCALE_FACTOR=2", "QT_QPA_PLATFORMTHEME=gtk3", "QT_FONT_DPI=144", "QT_STYLE_OVERRIDE=kvantum",
                                "XDG_CURRENT_DESKTOP=GNOME", "QT_SCREEN_SCALE_FACTORS=1;2"}),
              (std::vector<std::string>{"QT_SCALE_FACTOR=2", "QT_FONT_DPI=144", "QT_SCREEN_SCALE_FACTORS=1;2"}));
}

// An enrollment's window libraries get a home that does not exist; the X authority file stays
// the session's, or the one of the home the user database names when the session gave none.
TEST(RecoveryHelperProcess, AnEnrollmentsWindowSettingsComeFromNoHome) {
    const std::optional<fs::path> person = UserFolders::homeIfKnown();
    ASSERT_TRUE(person);
    const std::vector<std::string> moved = {"HOME=/nonexistent", "XDG_CONFIG_HOME=/nonexistent/.config",
                                            "XDG_DATA_HOME=/nonexistent/.local/share", "XDG_CACHE_HOME=/nonexistent/.cache",
                                            "XDG_STATE_HOME=/nonexistent/.local/state"};
    struct Case {
        std::vector<std::string> given, extra;
    };
    const std::vector<Case> cases = {
        {{"HOME=/home/a", "DISPLAY=:7"}, {"DISPLAY=:7", "XAUTHORITY=" + (*person / ".Xauthority").string()}},
        {{"HOME=/home/a", "DISPLAY=:7", "XAUTHORITY=/run/user/7/gdm/Xauthority"}, {"DISPLAY=:7", "XAUTHORITY=/run/user/7/gdm/Xauthority"}},
        {{"HOME=/home/a", "XDG_CONFIG_HOME=/home/a/.config", "WAYLAND_DISPLAY=wayland-0"}, {"WAYLAND_DISPLAY=wayland-0"}},
    };
    for (const Case& row : cases) {
        std::vector<std::string> left = armedEnvironment(row.given, [] {
            RecoveryHelperProcessBoundary::arm();
            RecoveryHelperProcessBoundary::keepWindowSettingsOutOfTheHome();
        });
        std::vector<std::string> expected = moved;
        expected.insert(expected.end(), row.extra.begin(), row.extra.end());
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << row.given.front();
    }
}

// Ends a helper that stops answering, so the app side's reads end too: after four minutes, far
// past a run on a loaded machine and inside the test's own limit.
class HelperWatchdog {
public:
    explicit HelperWatchdog(pid_t helper)
        : thread_([this, helper] {
              std::unique_lock lock(mutex_);
              if (!stopped_.wait_for(lock, std::chrono::minutes(4), [this] { return over_; })) ::kill(helper, SIGKILL);
          }) {}
    HelperWatchdog(const HelperWatchdog&) = delete;
    HelperWatchdog& operator=(const HelperWatchdog&) = delete;
    ~HelperWatchdog() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool over_ = false;
    std::thread thread_;
};

// Why this machine cannot play the app as the kernel shows the installed one (asHiddenApp), or
// nothing when it can. Each test asks first and skips in its own body with the reason.
std::optional<std::string> whyNoHiddenApp() {
    if (::geteuid() != 0) return "needs root to start the helper from an ordinary user's process";
    if (auto closed = vantle::testing::folderClosedToOthers(helperExecutable.parent_path()))
        return closed->string() + " is closed to other users, so the ordinary user who plays the app cannot start the helper";
    if (!vantle::testing::systemStandInGroup(nobodyGroup)) return "no group to stand in for the protected group";
    return std::nullopt;
}

// Runs `body` in a child process that plays the app as the kernel shows the installed one: an
// ordinary user holding the stand-in for the protected group, its executable hidden. The body's
// return value is the child's exit status, 0 for success; so is the result's. Only after
// whyNoHiddenApp() found nothing missing.
::testing::AssertionResult asHiddenApp(const std::function<int(const std::string& group)>& body) {
    if (fs::canonical(VANTLE_BUNDLE_DIR).string() != std::string(VANTLE_BUNDLE_DIR))
        return ::testing::AssertionFailure() << VANTLE_BUNDLE_DIR << " is not the bundle's canonical path";
    const auto standIn = vantle::testing::systemStandInGroup(nobodyGroup);
    if (!standIn) return ::testing::AssertionFailure() << "no group to stand in for the protected group";
    const pid_t parent = ::fork();
    if (parent < 0) return ::testing::AssertionFailure() << "fork failed";
    if (parent == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobodyGroup, standIn->id, standIn->id) != 0 ||
            ::setresuid(nobodyUser, nobodyUser, nobodyUser) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0)
            ::_exit(100);
        ::_exit(body(standIn->name));
    }
    int status = 0;
    if (::waitpid(parent, &status, 0) != parent) return ::testing::AssertionFailure() << "the app's process was not reaped";
    if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "the app's process ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "the app's process ended with " << WEXITSTATUS(status);
    return ::testing::AssertionSuccess();
}

std::string statusLine(pid_t pid, const std::string& label) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(label + ":")) {
            std::string value = line.substr(label.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return {};
}

// A folder that belongs to the ordinary user the helper runs as, removed at the end.
struct OwnedFolder {
    fs::path path;
    explicit OwnedFolder(const fs::path& parent) {
        std::string pattern = (parent / "vt-helper-probe-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
        EXPECT_FALSE(path.empty());
        EXPECT_EQ(::chown(path.c_str(), nobodyUser, nobodyGroup), 0);
    }
    ~OwnedFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(RecoveryHelperProcess, OnceConfinedNoNetworkNoProgramAndOnlyAllowedFoldersAreWritable) {
    if (const auto reason = whyNoHiddenApp()) GTEST_SKIP() << *reason;
    // A listener that would accept the connection if the helper could make one.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    fs::create_directories("/mnt");
    const OwnedFolder temporary("/tmp");
    const OwnedFolder outside("/var/tmp");
    const OwnedFolder allowed("/mnt");
    const std::string request =
        std::to_string(port) + "|" + temporary.path.string() + "|" + outside.path.string() + "|" + allowed.path.string();
    const std::string expected = "tcp 1\nexec 1\nwrite " + temporary.path.string() + " 13\nwrite " + outside.path.string() + " 13\nwrite " +
                                 allowed.path.string() + " 0\n";

    ASSERT_TRUE(asHiddenApp([&](const std::string& group) {
        ChildProcess child = startHelper({"VANTLE_TEST_GROUP=" + group, "VANTLE_TEST_CONFINEMENT_PROBE=" + request});
        const ChildExitStatus status = child.waitOrForceEnd(std::chrono::seconds(20));
        const std::string report = textOf(drainDescriptor(child.standardError()));
        if (!status.exited || status.code != 0) return 1;
        if (report != expected) {
            std::fprintf(stderr, "probe reported:\n%s\nexpected:\n%s", report.c_str(), expected.c_str());
            return 2;
        }
        return 0;
    }));
    EXPECT_TRUE(fs::exists(allowed.path / "probe"));
    EXPECT_FALSE(fs::exists(temporary.path / "probe"));
    EXPECT_FALSE(fs::exists(outside.path / "probe"));
    ::close(listener);
}

TEST(RecoveryHelperProcess, WaitingForItsBootstrapItIsConfinedAndEndsWhenItsInputEnds) {
    if (const auto reason = whyNoHiddenApp()) GTEST_SKIP() << *reason;
    EXPECT_TRUE(asHiddenApp([](const std::string& group) {
        ChildProcess child = startHelper({"VANTLE_TEST_GROUP=" + group});
        // Confinement is in place before the first read, which then waits with no time limit.
        std::string noNewPrivs, seccomp;
        for (int tries = 0; tries < 200 && seccomp != "2"; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            noNewPrivs = statusLine(child.pid(), "NoNewPrivs");
            seccomp = statusLine(child.pid(), "Seccomp");
        }
        int code = 0;
        if (noNewPrivs != "1" || seccomp != "2") code |= 1;
        if (statusLine(child.pid(), "State").starts_with("Z")) code |= 2;
        child.closeStandardInput();
        const ChildExitStatus status = child.waitOrForceEnd(std::chrono::seconds(10));
        if (!status.exited || status.code != 78) code |= 4;
        if (!drainDescriptor(child.standardOutput()).empty() || !drainDescriptor(child.standardError()).empty()) code |= 8;
        return code;
    }));
}

// Also inside a container whose system-call filter refuses Landlock with EPERM, as
// systemd-nspawn's does: the helper starts there as on a kernel without Landlock.
TEST(RecoveryHelperProcess, AfterTheHandshakeTheEndOfItsPipeCancelsTheRunAndEndsIt) {
    if (!vantle::testing::XvfbDisplay::available()) GTEST_SKIP() << "no Xvfb";
    if (const auto reason = whyNoHiddenApp()) GTEST_SKIP() << *reason;
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    for (const bool filtered : {false, true}) {
        if (filtered && !vantle::testing::canFilterLandlock()) continue;
        SCOPED_TRACE(filtered ? "inside a container that refuses Landlock" : "as a desktop starts it");
        EXPECT_TRUE(asHiddenApp([&display, filtered](const std::string& group) {
            if (filtered && !vantle::testing::filterLandlock(EPERM)) return 64;
            ChildProcess child = startHelper({"VANTLE_TEST_GROUP=" + group, "DISPLAY=" + display.name()});
            int code = 0;
            try {
                RecoveryProcessPipe pipe(::dup(child.standardOutput()), ::dup(child.standardInput()));
                auto channel = RecoveryProcessChannel::openAsMain(pipe, "txn_00112233445566778899aabbccddeeff",
                                                                  RecoveryIsolationPurpose::restorePersonal);
                child.closeStandardInput();
                pipe.closeOutput();
                if (channel.receive<RecoveryProcessCompletionPayload>().result != RecoveryProcessCompletionResult::cancelled) code |= 1;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "app side: %s\n", error.what());
                code |= 2;
            }
            const ChildExitStatus status = child.waitOrForceEnd(std::chrono::seconds(10));
            if (!status.exited || status.code != 0) code |= 4;
            return code;
        }));
    }
}

// An enrollment keeps the protected group for its whole run, so its window's libraries (Qt,
// fontconfig, the cursor and compose tables) must read nothing of the person's home, which the
// person's programs write: root traces every file call of the helper while it shows its window,
// with HOME naming a home whose settings and fonts are planted.
TEST(RecoveryHelperProcess, AnEnrollmentHoldingTheGroupOpensNoFileOfTheHome) {
    if (!vantle::testing::XvfbDisplay::available()) GTEST_SKIP() << "no Xvfb";
    if (!ChildProcess::canExecute("/usr/bin/strace")) GTEST_SKIP() << "no strace";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to trace the helper of an ordinary user";
    if (auto closed = vantle::testing::folderClosedToOthers(helperExecutable.parent_path()))
        GTEST_SKIP() << *closed << " is closed to other users";
    const auto standIn = vantle::testing::systemStandInGroup(nobodyGroup);
    if (!standIn) GTEST_SKIP() << "no group to stand in for the protected group";
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    const OwnedFolder home("/tmp");
    for (const char* planted : {".config/fontconfig/fonts.conf", ".config/QtProject/qtlogging.ini", ".fonts.conf", ".XCompose"}) {
        fs::create_directories((home.path / planted).parent_path());
        std::ofstream(home.path / planted) << "\n";
    }
    const OwnedFolder traces("/tmp");
    const fs::path trace = traces.path / "trace";

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobodyGroup, standIn->id, standIn->id) != 0 ||
            ::setresuid(nobodyUser, nobodyUser, nobodyUser) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0)
            ::_exit(100);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(101);
        // As the app starts it: holding the group through its exec.
        ChildProcess child =
            startHelper({"VANTLE_TEST_GROUP=" + standIn->name, "DISPLAY=" + display.name(), "HOME=" + home.path.string()}, true);
        int code = 0;
        try {
            RecoveryProcessPipe pipe(::dup(child.standardOutput()), ::dup(child.standardInput()));
            auto channel =
                RecoveryProcessChannel::openAsMain(pipe, "txn_00112233445566778899aabbccddeeff", RecoveryIsolationPurpose::enrollPersonal);
            // The window is up, and the run shown in it still holds the group.
            if (!vantle::testing::eventually([&] { return !display.visibleWindows("Vantle Recovery").empty(); })) code |= 1;
            if (const std::string gid = statusLine(child.pid(), "Gid"); gid.find(std::to_string(standIn->id)) == std::string::npos) {
                std::fprintf(stderr, "the helper's groups: %s\n", gid.c_str());
                code |= 2;
            }
            child.closeStandardInput();
            pipe.closeOutput();
            if (channel.receive<RecoveryProcessCompletionPayload>().result != RecoveryProcessCompletionResult::cancelled) code |= 4;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "app side: %s\n", error.what());
            code |= 8;
        }
        const ChildExitStatus status = child.waitOrForceEnd(std::chrono::seconds(10));
        if (!status.exited || status.code != 0) code |= 16;
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ChildProcessOptions tracer;
    tracer.executable = "/usr/bin/strace";
    tracer.arguments = {"-f", "-qq",         "-s", "4096",         "-e", "trace=%file",
                        "-e", "signal=none", "-o", trace.string(), "-p", std::to_string(app)};
    tracer.standardError = ChildStream::null();
    ChildProcess strace = ChildProcess::spawn(tracer);
    const bool attached = vantle::testing::eventually([&] { return statusLine(app, "TracerPid") != "0"; });
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    (void)strace.waitOrForceEnd(std::chrono::seconds(10));
    ASSERT_TRUE(attached);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream lines(trace);
    std::vector<std::string> intoTheHome;
    bool readFonts = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"" + home.path.string()) != std::string::npos) intoTheHome.push_back(line);
        if (line.find("\"/usr/share/fonts") != std::string::npos || line.find("\"/etc/fonts") != std::string::npos) readFonts = true;
    }
    // The trace saw the window's libraries at work: a trace that missed them would prove nothing.
    EXPECT_TRUE(readFonts);
    EXPECT_TRUE(intoTheHome.empty()) << intoTheHome.size() << " calls into the home, the first:\n" << intoTheHome.front();
}

std::string xclipOutput(const std::string& display, const std::string& selection) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xclip";
    options.arguments = {"-o", "-selection", selection};
    options.environment = {"DISPLAY=" + display};
    const auto result = ChildProcess::run(options, {}, std::chrono::seconds(5));
    return textOf(result.standardOutput);
}

// The helper's window once it shows on `display` (fifteen seconds at the most), given the focus.
std::string focusedHelperWindow(const vantle::testing::XvfbDisplay& display) {
    std::string window;
    if (!vantle::testing::eventually(std::chrono::seconds(15),
                                     [&] { return !(window = display.firstVisibleWindow("Vantle Recovery")).empty(); }))
        throw std::runtime_error("no window");
    display.xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return window;
}

// The app's end of a run the person plays on `display`, inside asHiddenApp: the helper started
// holding `group`, the channel opened for `purpose`, then `play`, which gives its own failure
// bits and throws where it cannot go on; a helper that stops answering is ended. The result is
// what `play` gave, with 8 when it threw and 16 when the helper did not end with status 0, and
// the helper's own words on any failure.
int playedRun(const vantle::testing::XvfbDisplay& display, const std::string& group, std::vector<std::string> extra,
              RecoveryIsolationPurpose purpose, const std::function<int(RecoveryProcessChannel&)>& play) {
    extra.insert(extra.begin(), {"VANTLE_TEST_GROUP=" + group, "DISPLAY=" + display.name()});
    ChildProcess child = startHelper(extra);
    HelperWatchdog watchdog(child.pid());
    int code = 0;
    try {
        RecoveryProcessPipe pipe(::dup(child.standardOutput()), ::dup(child.standardInput()));
        auto channel = RecoveryProcessChannel::openAsMain(pipe, "txn_00112233445566778899aabbccddeeff", purpose);
        code |= play(channel);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "app side: %s\n", error.what());
        code |= 8;
    }
    const ChildExitStatus status = child.waitOrForceEnd(std::chrono::seconds(10));
    watchdog.stop();
    if (!status.exited || status.code != 0) code |= 16;
    if (code != 0) std::fprintf(stderr, "helper said: %s\n", textOf(drainDescriptor(child.standardError())).c_str());
    return code;
}

// The person's side of a create-phrase run, played with real X input: the words shown, then typed
// back with one wrong, then right. The app's side (the test) receives only the root and domain.
TEST(RecoveryHelperProcess, ACreatePhraseRunTypedBackWithXInputHandsTheAppOnlyTheRoot) {
    if (!vantle::testing::XvfbDisplay::available() || !vantle::testing::XvfbDisplay::xdotoolAvailable() ||
        !ChildProcess::canExecute("/usr/bin/xclip"))
        GTEST_SKIP() << "needs Xvfb, xdotool and xclip";
    if (const auto reason = whyNoHiddenApp()) GTEST_SKIP() << *reason;
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    const char* shots = std::getenv("VANTLE_RECOVERY_SCREENSHOTS");
    if (shots != nullptr) ::chmod(shots, 0777);
    // All-zero entropy: 23 times "abandon", then "art".
    std::vector<std::string> words(23, "abandon");
    words.push_back("art");
    const std::vector<std::string> entropy = {"VANTLE_TEST_PHRASE_ENTROPY=" + std::string(64, '0')};
    EXPECT_TRUE(asHiddenApp([&display, &words, &entropy](const std::string& group) {
        return playedRun(display, group, entropy, RecoveryIsolationPurpose::createPhrase, [&](RecoveryProcessChannel& channel) {
            int code = 0;
            const PhraseRootDomain domain("acme-app");
            channel.send(RecoveryProcessPhraseRequestPayload{domain});
            focusedHelperWindow(display);
            display.saveScreen("e34-1-create-phrase-shown", "VANTLE_RECOVERY_SCREENSHOTS");
            // Copy attempts while the words are shown.
            for (const char* keys : {"ctrl+a", "ctrl+c", "ctrl+Insert"}) display.xdotool({"key", keys});
            display.xdotool({"click", "2"});
            // "I've saved it — Continue" has the focus first.
            display.xdotool({"key", "space"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (std::size_t i = 0; i < words.size(); ++i) {
                display.xdotool({"type", "--delay", "5", i == 4 ? "zoo" : words[i]});
                if (i == 4) {
                    // Select-all and copy in a shown word, and the selection's paste key.
                    for (const char* keys : {"ctrl+a", "ctrl+c", "ctrl+Insert", "shift+Insert", "End"}) display.xdotool({"key", keys});
                }
                display.xdotool({"key", "Tab"});
            }
            for (const char* selection : {"clipboard", "primary"}) {
                const std::string held = xclipOutput(display.name(), selection);
                if (held.find("abandon") != std::string::npos || held.find("zoo") != std::string::npos ||
                    held.find("art") != std::string::npos)
                    code |= 1;
            }
            display.saveScreen("e34-2-create-phrase-typed", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"key", "space"});
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            display.saveScreen("e34-3-create-phrase-mismatch", "VANTLE_RECOVERY_SCREENSHOTS");
            // The fifth word, which has the focus after the mismatch, is put right; Return presses
            // "Confirm Phrase".
            display.xdotool({"key", "ctrl+a"});
            display.xdotool({"type", "abandon"});
            std::thread person([&display] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                display.xdotool({"key", "Return"});
            });
            auto root = channel.receive<RecoveryProcessPhraseRootPayload>();
            person.join();
            if (!(root.domain == domain) || !root.root.equals(SecretBytes(32))) code |= 2;
            channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
            if (channel.receive<RecoveryProcessCompletionPayload>().result != RecoveryProcessCompletionResult::phraseCreated) code |= 4;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            display.saveScreen("e34-4-create-phrase-success", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"key", "space"});
            return code;
        });
    }));
}

// A vault that a real enrollment wrote into a backup folder the helper's user owns, and its words.
struct VaultForTheHelper {
    testing::TemporaryFolder local{"vt-helper-restore-local"};
    std::optional<OwnedFolder> owned;
    fs::path vault;
    std::string phrase;
    VaultForTheHelper() {
        fs::create_directories("/mnt");
        owned.emplace("/mnt");
        vault = owned->path / "vault";
        fs::create_directory(vault);
        fs::create_directory(local.path() / "b");
        const fs::path other = local.path() / "b";
        auto coordinator = std::make_shared<const RecoveryReplicaCoordinator>(
            std::make_shared<PersonalRecoveryFixture::TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
                {vault, {vault, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|1"}},
                {other, {other, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|1"}}}));
        const PersonalRecoveryEngine engine(coordinator);
        const auto admission = coordinator->admit(local.path() / "local", {vault, other});
        std::vector<RecoveryVaultInventoryInput> items;
        items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
        items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
        phrase = PersonalRecoveryFixture::enrolledPhrase(engine, admission, items);
        for (const auto& entry : fs::recursive_directory_iterator(owned->path))
            EXPECT_EQ(::lchown(entry.path().c_str(), nobodyUser, nobodyGroup), 0) << entry.path();
    }
};

// The person's side of a restore-personal run in the confined helper, with real X input: the
// vault folder typed into Qt's own panel, a phrase with a word outside the list, then the right
// one. The app's side (the test) receives the records and the new device key, answers
// "restored", and gets the completion.
TEST(RecoveryHelperProcess, ARestoreRunWithXInputHandsTheAppTheRecordsAndEnds) {
    if (!vantle::testing::XvfbDisplay::available() || !vantle::testing::XvfbDisplay::xdotoolAvailable() ||
        !ChildProcess::canExecute("/usr/bin/xclip"))
        GTEST_SKIP() << "needs Xvfb, xdotool and xclip";
    if (const auto reason = whyNoHiddenApp()) GTEST_SKIP() << *reason;
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    const char* shots = std::getenv("VANTLE_RECOVERY_SCREENSHOTS");
    if (shots != nullptr) ::chmod(shots, 0777);
    const VaultForTheHelper vault;
    EXPECT_TRUE(asHiddenApp([&display, &vault](const std::string& group) {
        return playedRun(display, group, {}, RecoveryIsolationPurpose::restorePersonal, [&](RecoveryProcessChannel& channel) {
            int code = 0;
            const std::string window = focusedHelperWindow(display);
            display.saveScreen("rechelper-restore-1-start", "VANTLE_RECOVERY_SCREENSHOTS");
            // "Choose Vault…" has the focus first.
            display.xdotool({"key", "space"});
            std::string panel;
            if (!vantle::testing::eventually(std::chrono::seconds(15),
                                             [&] { return !(panel = display.firstVisibleWindow("Choose Recovery Vault")).empty(); }))
                throw std::runtime_error("no folder panel");
            display.xdotool({"windowfocus", "--sync", panel});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            display.xdotool({"type", "--delay", "2", vault.vault.string()});
            display.saveScreen("rechelper-restore-2-vault-panel", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"key", "Return"});
            if (!vantle::testing::eventually(std::chrono::seconds(15),
                                             [&] { return display.visibleWindows("Choose Recovery Vault").empty(); }))
                throw std::runtime_error("the panel stayed");
            display.xdotool({"windowfocus", "--sync", window});
            // From "Choose Vault…" on to the phrase field: a word outside the list first.
            display.xdotool({"key", "Tab"});
            display.xdotool({"type", "--delay", "2", "qqqq" + vault.phrase.substr(vault.phrase.find(' '))});
            for (const char* keys : {"ctrl+a", "ctrl+c", "ctrl+Insert"}) display.xdotool({"key", keys});
            display.xdotool({"click", "2"});
            for (const char* selection : {"clipboard", "primary"})
                if (xclipOutput(display.name(), selection).find(vault.phrase.substr(vault.phrase.find(' ') + 1, 20)) != std::string::npos)
                    code |= 1;
            display.saveScreen("rechelper-restore-3-typed", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"key", "End"});
            display.xdotool({"key", "Return"});
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            display.saveScreen("rechelper-restore-4-refused", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"type", "--delay", "2", vault.phrase});
            display.xdotool({"key", "Return"});
            RecoveryProcessRestorePayload restored = channel.receive<RecoveryProcessRestorePayload>();
            std::vector<std::string> sources;
            for (const auto& record : restored.records) sources.push_back(record.sourceId);
            if (sources != std::vector<std::string>{"dynamic:registry/groups", "vt:release-signing"}) code |= 2;
            (void)restored.deviceIdentity();
            restored.scrub();
            channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::restored});
            if (channel.receive<RecoveryProcessCompletionPayload>().result != RecoveryProcessCompletionResult::restored) code |= 4;
            // The run ends on the screen that says what came back; its Done (Return) ends it.
            if (!vantle::testing::eventually(std::chrono::seconds(15), [&] { return !display.visibleWindows("Vantle Recovery").empty(); }))
                throw std::runtime_error("no last screen");
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            display.saveScreen("rechelper-restore-5-restored", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"windowfocus", "--sync", window});
            display.xdotool({"key", "Return"});
            return code;
        });
    }));
}

}  // namespace
}  // namespace vantle
