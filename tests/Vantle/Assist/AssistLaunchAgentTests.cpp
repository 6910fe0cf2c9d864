// The assist service through a stand-in systemctl (tests/standins/systemctl, reached through the
// test build's service-control seam): the unit written, the one query that answers a current
// unit, the reload of an out-of-date one with the old daemon's vt-assistd children ended, and the
// lifecycle lock's refusals.

#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/ProcessSignals.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "support/SocketFiles.h"
#include "support/TemporaryFolder.h"

#include "AssistTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantle;
using namespace vantle::assisttest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path standInControl = fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AssistLaunchAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch.path() / "home";
        fs::create_directories(home);
        bundle = scratch.path() / "opt/Vantle.app";
        executable = bundle / "Contents/MacOS/Vantle";
        fs::create_directories(executable.parent_path());
        writeText(executable, "#!/bin/sh\nexit 0\n");
        fs::permissions(executable, fs::perms(0755));
        runtime = scratch.path() / "run" / std::to_string(::getuid());
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(runtime / "systemd");
        ASSERT_TRUE(vantle::testing::makeSocketFile(runtime / "systemd/private"));
        TestHooks::setHomeOverride(home);
        TestHooks::setInstalledAppOverride(bundle);
        TestHooks::setUserRuntimeRootOverride(scratch.path() / "run");
        TestHooks::setServiceControlOverride(standInControl);
        // The test's own protected state (none), never that of a Vantle installed here.
        TestHooks::setStateRootOverride(scratch.path() / "protected-state");
    }
    void TearDown() override {
        TestHooks::setStateRootOverride(std::nullopt);
        TestHooks::setHomeOverride(std::nullopt);
        TestHooks::setInstalledAppOverride(std::nullopt);
        TestHooks::setUserRuntimeRootOverride(std::nullopt);
        TestHooks::setServiceControlOverride(std::nullopt);
    }

    std::vector<std::string> calls() const { return linesOf(readText(runtime / "service-control.calls")); }
    void forgetCalls() const { fs::remove(runtime / "service-control.calls"); }
    fs::path unitFile() const { return home / ".config/systemd/user/brassfield.quillmark.assist-tunnel.service"; }
    fs::path log() const { return home / ".local/share/Vantle/Logs/vt-assist-tunnel.log"; }

    vantle::testing::TemporaryFolder scratch{"vt-agent", "/tmp"};
    fs::path home, bundle, executable, runtime;
};

TEST_F(AssistLaunchAgentTest, WritesTheUnitEnablesItAndAnswersACurrentUnitAfterOneQuery) {
    ASSERT_TRUE(AssistLaunchAgent::usesUserManager());
    ASSERT_TRUE(AssistLaunchAgent::ensureLoaded());

    const std::string expected =
        "[Unit]\n"
        "Description=Vantle assist tunnel daemon\n"
        "\n"
        "[Service]\n"
        "ExecStart=\"" +
        executable.string() +
        "\" --assist-tunnel-daemon\n"
        "Restart=always\n"
        "RestartSec=10\n"
        "Environment=VT_ASSIST_AGENT_LIFECYCLE=3\n"
        "StandardOutput=append:" +
        log().string() +
        "\n"
        "StandardError=append:" +
        log().string() +
        "\n"
        "\n"
        "[Install]\n"
        "WantedBy=default.target\n";
    EXPECT_EQ(readText(unitFile()), expected);
    EXPECT_EQ(modeOf(unitFile()), 0644u);
    EXPECT_EQ(modeOf(log()), 0600u) << "the log exists, private, before the manager appends to it";
    const std::string unit = "brassfield.quillmark.assist-tunnel.service";
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"--user --quiet is-active " + unit, "--user --quiet is-active " + unit, "--user daemon-reload",
                                        "--user enable --now " + unit, "--user --quiet is-active " + unit}));
    EXPECT_EQ(AssistLaunchAgent::recordedExecutablePath(), executable.string());
    EXPECT_EQ(AssistLaunchAgent::recordedLifecycleGeneration(), "3");

    // systemctl runs with the manager's three variables and never with the protected group.
    const std::string environment = readText(runtime / "service-control.environment");
    EXPECT_EQ(linesOf(environment), (std::vector<std::string>{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(),
                                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string()}));
    const std::string gid = std::to_string(::getgid());
    for (const std::string& line : linesOf(readText(runtime / "service-control.ids")))
        if (line.rfind("Gid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            std::string real, effective, saved;
            ids >> real >> effective >> saved;
            EXPECT_EQ(effective, real);
            EXPECT_EQ(saved, real);
        }

    forgetCalls();
    EXPECT_TRUE(AssistLaunchAgent::ensureLoaded());
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user --quiet is-active " + unit}));
}

TEST_F(AssistLaunchAgentTest, AnOutOfDateUnitIsStoppedItsServersEndedAndRewritten) {
    const std::string unit = "brassfield.quillmark.assist-tunnel.service";
    struct Row {
        const char* situation;
        std::string unitText;
    };
    const std::string current = AssistLaunchAgent::unitText(executable, log());
    const auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = current;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Every line counts, not only ExecStart: a unit that runs the right executable can still run
    // something of the person's programs' choosing before it, or send its log elsewhere.
    const std::vector<Row> rows = {
        {"generation 2", changed("LIFECYCLE=3", "LIFECYCLE=2")},
        {"another executable", AssistLaunchAgent::unitText("/home/elsewhere/Vantle", log())},
        {"a command before the start", changed("[Service]\n", "[Service]\nExecStartPre=/bin/sh -c 'cat /proc/$MAINPID/environ'\n")},
        {"another environment", changed("Restart=always\n", "Restart=always\nEnvironment=GLIBC_TUNABLES=x\n")},
        {"the log elsewhere", changed("StandardError=append:", "StandardError=append:/tmp/x")},
        {"one byte at the end", current + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        fs::create_directories(unitFile().parent_path());
        writeText(unitFile(), row.unitText);
        writeText(runtime / "unit.active", "");

        // The old daemon: a process with a vt-assistd child that ignores nothing.
        const fs::path server = scratch.path() / "vt-assistd";
        fs::copy_file("/bin/sleep", server, fs::copy_options::overwrite_existing);
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", "\"$0\" 60 & wait", server.string()};
        ChildProcess daemon = ChildProcess::spawn(options);
        writeText(runtime / "unit.mainpid", std::to_string(daemon.pid()) + "\n");
        std::vector<ProcessSignals::SeenProcess> children;
        for (int i = 0; i < 200 && children.empty(); ++i) {
            children = AssistLaunchAgent::directAssistHelperPIDs(daemon.pid());
            if (children.empty()) std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(children.size(), 1u);

        forgetCalls();
        EXPECT_TRUE(AssistLaunchAgent::ensureLoaded());
        EXPECT_FALSE(ProcessSignals::isAlive(children[0])) << "the old daemon's server is ended";
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{"--user --quiet is-active " + unit, "--user --quiet is-active " + unit,
                                            "--user show -p MainPID --value " + unit, "--user disable --now " + unit,
                                            "--user daemon-reload", "--user enable --now " + unit, "--user --quiet is-active " + unit}));
        EXPECT_EQ(readText(unitFile()), current);
        daemon.kill();
        daemon.wait();
    }
}

TEST_F(AssistLaunchAgentTest, AStopThatFailsLeavesTheOldUnitAsItWas) {
    std::string old = AssistLaunchAgent::unitText(executable, log());
    old.replace(old.find("LIFECYCLE=3"), 11, "LIFECYCLE=2");
    fs::create_directories(unitFile().parent_path());
    writeText(unitFile(), old);
    writeText(runtime / "unit.active", "");
    writeText(runtime / "service-control.disable-exit", "1");
    EXPECT_FALSE(AssistLaunchAgent::ensureLoaded());
    EXPECT_EQ(readText(unitFile()), old);
}

TEST_F(AssistLaunchAgentTest, ALockFileThatIsALinkOrHasASecondNameRefusesTheLoad) {
    const fs::path store = AssistStoreFolder::secure(assistStoreDefaultDirectory()).path();
    const fs::path lock = store / "launch-agent.lock";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    writeText(elsewhere, "");

    fs::create_symlink(elsewhere, lock);
    EXPECT_FALSE(AssistLaunchAgent::ensureLoaded());
    EXPECT_FALSE(fs::exists(unitFile()));

    fs::remove(lock);
    fs::create_hard_link(elsewhere, lock);
    EXPECT_FALSE(AssistLaunchAgent::ensureLoaded());
    EXPECT_FALSE(fs::exists(unitFile()));

    fs::remove(lock);
    EXPECT_TRUE(AssistLaunchAgent::ensureLoaded());
}

TEST_F(AssistLaunchAgentTest, NoInstalledExecutableAnswersFalseAndInstallSaysWhy) {
    fs::remove(executable);
    EXPECT_FALSE(AssistLaunchAgent::ensureLoaded());
    try {
        AssistLaunchAgent::install();
        ADD_FAILURE() << "installed without an executable";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Vantle executable not found for assist systemd user unit");
    }
    EXPECT_TRUE(calls().empty());
}

TEST(AssistLaunchAgentShowOutput, OnlyAPositiveNumberAloneIsTheDaemonsProcess) {
    struct Row {
        const char* output;
        std::optional<pid_t> pid;
    };
    for (const Row& row : std::vector<Row>{{"4242\n", 4242},
                                           {"4242", 4242},
                                           {"0\n", std::nullopt},
                                           {"\n", std::nullopt},
                                           {"-5\n", std::nullopt},
                                           {"42x\n", std::nullopt},
                                           {"12\n34\n", std::nullopt},
                                           {"99999999999\n", std::nullopt}})
        EXPECT_EQ(AssistLaunchAgent::processIdentifier(row.output), row.pid) << row.output;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The fallback supervisor, in a child of the test, over a stand-in daemon: a shell that starts a
// long sleep in the background, as the daemon starts its tunnels, its key agent and vt-assistd,
// notes both process ids and waits.
TEST(AssistSupervisor, ADaemonKilledOrStoodDownTakesWhatItStartedWithIt) {
    vantle::testing::TemporaryFolder scratch{"vt-supervisor", "/tmp"};
    const fs::path started = scratch.path() / "started";
    const fs::path daemon = scratch.path() / "daemon";
    writeText(daemon, "#!/bin/sh\n/bin/sleep 300 &\necho \"$$ $!\" >> '" + started.string() + "'\nwait\n");
    fs::permissions(daemon, fs::perms(0755));

    const pid_t supervisor = ::fork();
    ASSERT_GE(supervisor, 0);
    if (supervisor == 0) {
        const int status = AssistLaunchAgent::superviseDaemon(
            [&]() -> std::optional<AssistLaunchAgent::DaemonLaunch> {
                AssistLaunchAgent::DaemonLaunch launch;
                launch.options.executable = daemon;
                launch.options.environment = {"PATH=/usr/bin:/bin"};
                return launch;
            },
            100ms);
        ::_exit(status);
    }
    // Each start's daemon and the process it started in the background, each seen once, when its
    // line first appears: a start stays counted after its processes are gone (the supervisor ends
    // them, and whoever reaps them may do so at once), and a process that ends while it is looked
    // at is only a start whose process could not be seen.
    std::vector<std::pair<pid_t, std::optional<ProcessSignals::SeenProcess>>> seenStarts;
    const auto starts = [&]() -> const auto& {
        // Only whole lines: one the shell is still writing is read again next time.
        const std::string text = readText(started);
        const std::vector<std::string> lines = linesOf(text.substr(0, text.rfind('\n') + 1));
        for (std::size_t index = seenStarts.size(); index < lines.size(); ++index) {
            std::istringstream fields(lines[index]);
            pid_t shell = 0, background = 0;
            fields >> shell >> background;
            seenStarts.emplace_back(shell, ProcessSignals::see(background));
        }
        return seenStarts;
    };
    std::vector<ProcessSignals::SeenProcess> leftovers;

    ASSERT_TRUE(waitUntil([&] { return starts().size() == 1; }));
    const pid_t firstDaemon = starts().at(0).first;
    ASSERT_TRUE(starts().at(0).second) << "the first tunnel runs until its daemon ends";
    const ProcessSignals::SeenProcess firstTunnel = *starts().at(0).second;
    leftovers.push_back(firstTunnel);
    ASSERT_EQ(::kill(firstDaemon, SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !ProcessSignals::isAlive(firstTunnel); })) << "the killed daemon's tunnel is ended";
    ASSERT_TRUE(waitUntil([&] { return starts().size() == 2; })) << "a new daemon starts";

    ASSERT_TRUE(starts().at(1).second) << "the second tunnel runs until the supervisor stands down";
    const ProcessSignals::SeenProcess secondTunnel = *starts().at(1).second;
    leftovers.push_back(secondTunnel);
    ASSERT_EQ(::kill(supervisor, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(supervisor, &status, 0), supervisor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitUntil([&] { return !ProcessSignals::isAlive(secondTunnel); })) << "standing down ends the daemon's tunnel too";

    for (const auto& process : leftovers) (void)ProcessSignals::signalIfSame(process, SIGKILL);
}

}  // namespace
