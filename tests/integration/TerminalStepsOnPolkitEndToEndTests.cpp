// Steps the person starts from a terminal, end to end through a real polkit daemon with nothing
// scripted: the real tool run as a throw-away user from a shell in a login session's scope, its
// lane (the tool's child, so in the terminal's session) or the running app asking the device owner.
// polkit runs on a private system bus with the install's action (install-bundle on a trial root)
// and a login-session stand-in that answers as logind does from each process's cgroup; the
// desktop session's authentication agent is the agent stand-in, registered for that session, and
// says yes. Windows (the recovery helper, the app's prompt, the ingest review) are answered with
// real X input on a display of the test's.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "support/FileContents.h"
#include "support/LoginCgroups.h"
#include "support/PrivatePolkitBus.h"
#include "support/SocketFiles.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/ThrowAwayUser.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace terminalstepsonpolkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

const fs::path agentStandIn = fs::path(VANTLE_BINARY_DIR) / "tests/bin/vt-polkit-agent-standin";
const fs::path loginSessionStandIn = fs::path(VANTLE_BINARY_DIR) / "tests/bin/vt-login-session-standin.so";
const fs::path serviceControlStandIn = fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl";

// The person and the machine around them: a throw-away user with a home, a protected-state stand-in
// (their own group as the protected group), a user manager's stand-in whose environment names the
// test's display, logind's cgroup folders for the user's login session "c1" (elected as their
// display), and a trial install whose polkit action the private daemon reads.
class TerminalStepOnPolkit : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "makes a user, a trial install and a polkit daemon of its own, as root (as CI does)";
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        for (const fs::path& needed :
             {fs::path("/usr/lib/polkit-1/polkitd"), fs::path("/usr/bin/dbus-daemon"), fs::path("/usr/bin/setpriv"),
              fs::path("/usr/sbin/groupadd"), fs::path("/usr/sbin/groupdel"), agentStandIn, loginSessionStandIn})
            if (::access(needed.c_str(), X_OK) != 0 && !fs::exists(needed)) GTEST_SKIP() << "needs " << needed.string();
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable()) GTEST_SKIP() << "needs Xvfb and xdotool";
        if (const auto why = testing::whyNoPrivateMountNamespace()) GTEST_SKIP() << *why;
        for (fs::path folder = stagedBundle; folder != folder.root_path(); folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                GTEST_SKIP() << folder.string() << " cannot be passed through by other users";
        }
        user = std::make_unique<testing::ThrowAwayUser>("vt-term-");
        if (!user->made()) GTEST_SKIP() << "useradd did not make the throw-away user";
        std::string why;
        cgroups = testing::LoginCgroups::make(user->uid(), why);
        if (!cgroups) GTEST_SKIP() << "logind's cgroups cannot be made for the login session's stand-in: " << why;
        sessionScope = cgroups->session("c1");

        ::chmod(base.path().c_str(), 0755);
        std::random_device random;
        installGroup = "vantle-term-" + std::to_string(random() % 100000000);
        installRoot = base.path() / "root";
        fs::create_directories(installRoot);
        fs::permissions(installRoot, fs::perms(0755), fs::perm_options::replace);
        const auto install = testing::PrivatePolkitBus::runProgram(
            fs::path(VANTLE_BINARY_DIR) / "install-bundle",
            {"--bundle", (fs::path(VANTLE_BINARY_DIR) / "Vantle.app").string(), "--root", installRoot.string(), "--group", installGroup});
        ASSERT_EQ(install.code, 0) << install.err;

        for (const fs::path& own : {home(), runtimeRoot(), stateRoot()}) {
            fs::create_directories(own);
            ASSERT_EQ(::chown(own.c_str(), user->uid(), user->gid()), 0);
            ::chmod(own.c_str(), 0700);
        }
        logs = base.path() / "logs";
        fs::create_directories(logs);
        ASSERT_TRUE(display.start("1280x900x24"));
        giveUserManager();
    }

    void TearDown() override {
        display.stop();
        for (const std::string& group : {installGroup, installGroup + "-run"})
            if (!installGroup.empty() && ::getgrnam(group.c_str()) != nullptr)
                (void)testing::PrivatePolkitBus::runProgram("/usr/sbin/groupdel", {group});
        cgroups.reset();
        // The user goes with whatever still runs as it (an app the script's end signalled).
        user.reset();
    }

    fs::path home() const { return base.path() / "home"; }
    fs::path runtimeRoot() const { return base.path() / "run"; }
    fs::path stateRoot() const { return base.path() / "state"; }

    // The manager's runtime folder with its socket, and the environment the desktop gave it at
    // login, which names the test's display: what the tool hands a lane that shows a window.
    void giveUserManager() {
        const fs::path folder = runtimeRoot() / std::to_string(user->uid());
        fs::create_directories(folder / "systemd");
        // A session bus where nothing listens: a lane's toolkit would otherwise start one of its
        // own for the display, which outlives the lane.
        std::ofstream(folder / "manager.environment")
            << "DISPLAY=" << display.name() << "\nPATH=/usr/bin:/bin\nXDG_RUNTIME_DIR=" << folder.string()
            << "\nDBUS_SESSION_BUS_ADDRESS=unix:path=" << (runtimeRoot() / "no-session-bus").string() << "\n";
        ASSERT_TRUE(testing::makeSocketFile(folder / "systemd/private"));
        for (const fs::path& own : {folder, folder / "systemd", folder / "systemd/private", folder / "manager.environment"})
            ASSERT_EQ(::chown(own.c_str(), user->uid(), user->gid()), 0);
        ::chmod(folder.c_str(), 0700);
        ::chmod((folder / "manager.environment").c_str(), 0600);
    }

    // The login-session stand-in's settings, for polkitd and for the session agent's stand-in.
    std::string sessionEnvironment() const {
        return "VANTLE_STANDIN_SESSION_UID=" + std::to_string(user->uid()) +
               " VANTLE_STANDIN_USER_RECORD=" + (base.path() / "user-record").string() + " " + cgroups->standinEnvironment();
    }

    // One step from the person's terminal: the tool's arguments and standard input, the login
    // session whose scope the terminal is in, and whether the app runs (in the desktop session's
    // scope, started before the step). The desktop's agent says yes.
    struct Step {
        std::vector<std::string> arguments;
        std::string input = {};
        std::string terminalSession = "c1";
        bool withApp = false;
        // The session logind elects as the user's display.
        std::string displaySession = "c1";
    };

    // Starts, in a private mount namespace, the bus and polkitd with the stand-in preloaded, the
    // desktop session's agent in the scope of "c1", the app where the step has it (the step waits
    // until the test has seen it, appStarted), and then the person's terminal: a shell of the
    // user that runs the tool. The script prints "exit <status>" once the tool ended and "asked
    // <n>", what the agent was asked; the tool's output and error go to the logs folder.
    ChildProcess startTerminalStep(const Step& step) {
        std::string appCommand;
        if (step.withApp) {
            std::vector<std::string> words = terminalEnvironment();
            words.push_back("DISPLAY=" + display.name());
            words.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtimeRoot() / "no-session-bus").string());
            words.push_back(app.string());
            for (const std::string& word : words) appCommand += word + "\n";
        }
        testing::writeText(logs / "app-command", appCommand);
        std::error_code ignored;
        fs::remove(logs / "go", ignored);
        (void)cgroups->session(step.displaySession);
        testing::writeText(base.path() / "user-record", "DISPLAY=" + step.displaySession + "\n");
        testing::writeText(logs / "in", step.input);
        testing::PrivatePolkitBus::Daemon daemon;
        daemon.tries = 100;
        daemon.environment = "LD_PRELOAD=" + loginSessionStandIn.string() + " " + sessionEnvironment();
        // What polkitd said of each registration and check, for a step that did not complete.
        daemon.log = (logs / "polkitd.log").string();
        const std::string lines = R"SH(logs="$1"; agent="$2"; session_cg="$3"; terminal_cg="$4"; uid="$5"; gid="$6"; shift 6
export )SH" + sessionEnvironment() +
                                  "\n" + testing::LoginCgroups::inCgroupCommand(base.path()) + R"SH(
: >"$logs/agent.log"; : >"$logs/ready"
"$in_cgroup" "$session_cg" "$agent" --session c1 yes "$logs/agent.log" >"$logs/ready" 2>&1 & session_agent=$!
trap 'kill $bus $polkit $session_agent 2>/dev/null || true' EXIT
i=0; until grep -q '^ready ' "$logs/ready"; do
  i=$((i+1)); [ $i -lt 300 ] && kill -0 $session_agent 2>/dev/null || { echo "no session agent: $(cat "$logs/ready")"; exit 1; }; sleep 0.1
done
# The app, in the desktop session's scope: its command one word a line.
start_app() {
  set --
  while IFS= read -r word; do set -- "$@" "$word"; done <"$logs/app-command"
  exec "$in_cgroup" "$session_cg" /usr/bin/setpriv --reuid="$uid" --regid="$gid" --clear-groups -- /usr/bin/env -i "$@" >"$logs/app.log" 2>&1
}
if [ -s "$logs/app-command" ]; then
  start_app & app=$!
  trap 'kill $bus $polkit $session_agent $app 2>/dev/null || true' EXIT
  i=0; until [ -e "$logs/go" ]; do
    i=$((i+1)); [ $i -lt 900 ] && kill -0 $app 2>/dev/null || { echo "the app did not start: $(cat "$logs/app.log")"; exit 1; }; sleep 0.1
  done
fi
# The person's terminal: their shell in a login session's scope (the desktop's, unless the step
# says another login's), with the test world as its environment (the tool passes none of it on).
status=0
"$in_cgroup" "$terminal_cg" /usr/bin/setpriv --reuid="$uid" --regid="$gid" --clear-groups -- /usr/bin/env -i "$@" \
  >"$logs/out" 2>"$logs/err" <"$logs/in" || status=$?
echo "exit $status"
printf 'asked %s\n' "$(grep -c '^action: ' "$logs/agent.log" || true)"
)SH";
        std::vector<std::string> command{"--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         testing::PrivatePolkitBus::script(lines, daemon),
                                         "sh",
                                         (installRoot / "usr/share/polkit-1/actions").string(),
                                         testing::PrivatePolkitBus::writeConfiguration(base.path()).string(),
                                         logs.string(),
                                         agentStandIn.string(),
                                         sessionScope.string(),
                                         cgroups->session(step.terminalSession).string(),
                                         std::to_string(user->uid()),
                                         std::to_string(user->gid())};
        for (const std::string& variable : terminalEnvironment()) command.push_back(variable);
        command.push_back(tool.string());
        command.insert(command.end(), step.arguments.begin(), step.arguments.end());
        ChildProcessOptions options;
        options.executable = testing::unshareProgram;
        options.arguments = command;
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        options.workingDirectory = "/";
        const int out = ::open((base.path() / "script.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.standardOutput = ChildStream::fromDescriptor(out);
        options.standardError = ChildStream::fromDescriptor(out);
        ChildProcess started = ChildProcess::spawn(options);
        ::close(out);
        return started;
    }

    // Waits until the step's app shows itself, then lets the step go on.
    bool appStarted(ChildProcess& script) {
        const bool shown = testing::eventually(60s, [&] { return !display.visibleWindows("^Vantle$").empty() || !script.isRunning(); });
        testing::writeText(logs / "go", "");
        return shown && script.isRunning();
    }

    // What the person's terminal hands the tool: the test world (the tool hands the VANTLE_TEST_
    // entries on to its lanes), and no device-owner script: the check goes to polkit.
    std::vector<std::string> terminalEnvironment() const {
        return {"VANTLE_TEST_HOME=" + home().string(),
                "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                "VANTLE_TEST_STATE_ROOT=" + stateRoot().string(),
                "VANTLE_TEST_GROUP=" + user->groupName(),
                "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot().string(),
                "VANTLE_TEST_SERVICE_CONTROL=" + serviceControlStandIn.string(),
                "VANTLE_TEST_SYSTEM_BUS_SOCKET=/run/dbus/system_bus_socket",
                "VANTLE_TEST_CGROUP_ROOT=" + cgroups->root(),
                "PATH=/usr/bin:/bin"};
    }

    // A program run as the person, outside the polkit daemon's namespace, with the terminal's
    // environment: its status and its standard output.
    std::pair<int, std::string> runAsPerson(const fs::path& program, const std::vector<std::string>& arguments) const {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        options.arguments = {"--reuid=" + std::to_string(user->uid()),
                             "--regid=" + std::to_string(user->gid()),
                             "--clear-groups",
                             "--",
                             "/usr/bin/env",
                             "-i"};
        for (const std::string& variable : terminalEnvironment()) options.arguments.push_back(variable);
        options.arguments.push_back(program.string());
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.workingDirectory = "/";
        options.standardOutput = ChildStream::pipe();
        const auto result = ChildProcess::run(options, {}, 60s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // Waits for the script's end; what it printed.
    std::string waitForScript(ChildProcess& script) {
        const ChildExitStatus status = script.waitOrForceEnd(120s);
        EXPECT_TRUE(status.exited && status.code == 0) << said();
        return said();
    }
    std::string said() const { return testing::readText(base.path() / "script.out"); }
    std::string polkitSaid() const { return "polkitd said:\n" + testing::readText(logs / "polkitd.log"); }
    static bool noDaemon(const std::string& said) { return said == "no-polkit\n" || said == "no-namespace\n"; }

    testing::TemporaryFolder base{"vt-terminal-step", "/tmp"};
    std::unique_ptr<testing::ThrowAwayUser> user;
    std::unique_ptr<testing::LoginCgroups> cgroups;
    fs::path sessionScope, installRoot, logs;
    std::string installGroup;
    testing::XvfbDisplay display;
};

// `vantle recovery restore --vault <folder>` from the terminal: the lane's check reaches the
// session's agent, which is asked once for this install's action, and the restore completes
// through the helper with the words typed in; the group registry is back in the protected state.
TEST_F(TerminalStepOnPolkit, ARecoveryRestoreReachesTheSessionsAgentAndCompletes) {
    fs::create_directories("/mnt");
    std::string pattern = "/mnt/vt-termrestore-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path owned = pattern;
    struct RemovedAtEnd {
        fs::path folder;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removed{owned};
    const fs::path vault = owned / "vault";
    fs::create_directory(vault);
    testing::TemporaryFolder local("vt-termrestore-local");
    const fs::path other = local.path() / "b";
    fs::create_directory(other);
    const std::string registry = R"({"groups":["termrestore-planted-registry"]})";
    std::string phrase;
    {
        auto coordinator = std::make_shared<const RecoveryReplicaCoordinator>(
            std::make_shared<PersonalRecoveryFixture::TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
                {vault, {vault, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|1"}},
                {other, {other, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|1"}}}));
        const PersonalRecoveryEngine engine(coordinator);
        const auto admission = coordinator->admit(local.path() / "local", {vault, other});
        std::vector<RecoveryVaultInventoryInput> items;
        items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", registry));
        phrase = PersonalRecoveryFixture::enrolledPhrase(engine, admission, items);
    }
    ASSERT_EQ(::chown(owned.c_str(), user->uid(), user->gid()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(owned))
        ASSERT_EQ(::lchown(entry.path().c_str(), user->uid(), user->gid()), 0);

    ChildProcess script = startTerminalStep({.arguments = {"recovery", "restore", "--vault", vault.string()}});
    std::string window;
    ASSERT_TRUE(testing::eventually(
        90s, [&] { return !(window = display.firstVisibleWindow("^Vantle Recovery$")).empty() || !script.isRunning(); }));
    if (window.empty() && noDaemon(said())) GTEST_SKIP() << "no private polkit daemon: " << said();
    ASSERT_FALSE(window.empty()) << "the restore helper did not show: " << said() << testing::readText(logs / "out")
                                 << testing::readText(logs / "err");
    // The person chooses the folder in the helper's panel and types the words, as in the restore
    // the app starts; a panel that comes up again from a key typed under load is cancelled.
    display.xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(400ms);
    display.xdotool({"key", "space"});
    std::string panel;
    ASSERT_TRUE(testing::eventually(15s, [&] { return !(panel = display.firstVisibleWindow("Choose Recovery Vault")).empty(); }));
    display.xdotool({"windowfocus", "--sync", panel});
    std::this_thread::sleep_for(300ms);
    display.xdotool({"type", "--delay", "2", vault.string()});
    display.xdotool({"key", "Return"});
    ASSERT_TRUE(testing::eventually(15s, [&] { return display.visibleWindows("Choose Recovery Vault").empty(); }));
    const auto closePanels = [this] {
        bool closed = false;
        for (int round = 0; round < 8; ++round) {
            std::string again;
            if (!testing::eventually(1500ms, [&] { return !(again = display.firstVisibleWindow("Choose Recovery Vault")).empty(); }))
                return closed;
            display.xdotool({"windowfocus", "--sync", again});
            display.xdotool({"key", "Escape"});
            closed = true;
            (void)testing::eventually(10s, [&] { return display.firstVisibleWindow("Choose Recovery Vault") != again; });
        }
        ADD_FAILURE() << "the helper's folder panels did not close";
        return closed;
    };
    closePanels();
    const auto stepEnded = [&] { return said().find("asked ") != std::string::npos; };
    for (int attempt = 0; attempt < 3; ++attempt) {
        display.xdotool({"windowfocus", "--sync", window});
        if (attempt == 0) display.xdotool({"key", "Tab"});
        display.xdotool({"key", "ctrl+a"});
        display.xdotool({"type", "--delay", "2", phrase});
        display.saveScreen("terminal-restore-typed", "VANTLE_RECOVERY_SCREENSHOTS");
        display.xdotool({"key", "Return"});
        if (display.endedAfterDone("^Vantle Recovery$", stepEnded, 30s,
                                   [&] { return !display.visibleWindows("Choose Recovery Vault").empty(); }))
            break;
        if (!closePanels()) break;
        display.xdotool({"windowfocus", "--sync", window});
        display.xdotool({"key", "Tab"});
    }
    const std::string ended = waitForScript(script);
    const std::string out = testing::readText(logs / "out");
    EXPECT_EQ(ended, "exit 0\nasked 1\n") << out << testing::readText(logs / "err") << polkitSaid();
    const std::string asked = testing::readText(logs / "agent.log");
    EXPECT_NE(asked.find("action: " + std::string(DeviceAuthenticator::deviceOwnerAction) + "\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("identities: unix-user:" + std::to_string(user->uid()) + "\n"), std::string::npos) << asked;
    const nlohmann::json receipt = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(receipt.is_discarded()) << out;
    EXPECT_EQ(receipt.value("status", ""), "restored") << out;
    EXPECT_EQ(out.find("termrestore-planted-registry"), std::string::npos) << "the lane's output holds a restored value";
    EXPECT_EQ(testing::readText(stateRoot() / std::to_string(user->uid()) / "Groups/v1/groups.json"), registry)
        << "the registry file is not back byte for byte";
}

// `vantle operator ingest --as <name> --from-stdin` from the terminal, the value on its standard
// input: the lane's check reaches the session's agent and the value is stored, as a read then
// shows.
TEST_F(TerminalStepOnPolkit, AnOperatorIngestReachesTheSessionsAgentAndStoresTheValue) {
    const std::string name = "hetzner-cloud-token";
    const std::string value = "terminal-ingest-value-0123456789abcdef";
    ChildProcess script = startTerminalStep({.arguments = {"operator", "ingest", "--as", name, "--from-stdin"}, .input = value + "\n"});
    const std::string ended = waitForScript(script);
    if (noDaemon(ended)) GTEST_SKIP() << "no private polkit daemon: " << ended;
    const std::string out = testing::readText(logs / "out");
    EXPECT_EQ(ended, "exit 0\nasked 1\n") << out << testing::readText(logs / "err") << polkitSaid();
    EXPECT_NE(out.find("\"status\":\"stored\""), std::string::npos) << out;
    EXPECT_EQ(out.find(value), std::string::npos) << "the receipt holds the value";
    const auto [status, read] = runAsPerson(app, {"--operator-read", name});
    EXPECT_EQ(status, 0) << read;
    EXPECT_EQ(read, value + "\n");
}

// The person has a second login beside the desktop's, a text console or a remote one ("c2"), where
// no agent runs. A step from its terminal is asked in that session: polkit finds no agent there and
// reaches the lane's own slot, and since the desktop's agent has answered (the first step, from
// the desktop's terminal), it is refused as BLK-16 allows, asking nobody and storing nothing, with
// a sentence that says where to run the step.
TEST_F(TerminalStepOnPolkit, AStepFromAnotherLoginsTerminalIsRefusedWithAdviceThatFitsIt) {
    const std::string name = "hetzner-cloud-token";
    const std::string first = "terminal-first-value-0123456789abcdef";
    ChildProcess desktop = startTerminalStep({.arguments = {"operator", "ingest", "--as", name, "--from-stdin"}, .input = first + "\n"});
    const std::string stored = waitForScript(desktop);
    if (noDaemon(stored)) GTEST_SKIP() << "no private polkit daemon: " << stored;
    ASSERT_EQ(stored, "exit 0\nasked 1\n") << testing::readText(logs / "out") << testing::readText(logs / "err");

    ChildProcess console = startTerminalStep(
        {.arguments = {"operator", "ingest", "--as", name, "--from-stdin"}, .input = "terminal-second-value\n", .terminalSession = "c2"});
    const std::string refused = waitForScript(console);
    const std::string out = testing::readText(logs / "out");
    EXPECT_EQ(refused, "exit 1\nasked 0\n") << out << testing::readText(logs / "err");
    const nlohmann::json error = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(error.is_discarded()) << out;
    EXPECT_EQ(error.value("message", ""), DeviceAuthenticator::noAgentInTerminalSessionSentence) << out;
    const auto [status, read] = runAsPerson(app, {"--operator-read", name});
    EXPECT_EQ(status, 0) << read;
    EXPECT_EQ(read, first + "\n") << "the refused step stored its value";
}

// `vantle operator set <name>` from the terminal, with the app running in the desktop session: the
// person types the value into the app's prompt, the app's check reaches the session's agent, and
// the value is stored, as a read then shows.
TEST_F(TerminalStepOnPolkit, AnOperatorSetReachesTheSessionsAgentThroughTheAppsPrompt) {
    const std::string name = "hetzner-cloud-token";
    const std::string value = "hz_terminal_set_0123456789abcdef";
    ChildProcess script = startTerminalStep({.arguments = {"operator", "set", name, "--reason", "terminal"}, .withApp = true});
    if (!appStarted(script)) {
        const std::string ended = waitForScript(script);
        if (noDaemon(ended)) GTEST_SKIP() << "no private polkit daemon: " << ended;
        FAIL() << "the app did not show itself: " << ended << testing::readText(logs / "app.log");
    }
    std::string prompt;
    ASSERT_TRUE(testing::eventually(60s, [&] {
        return !(prompt = display.firstVisibleWindow("^Operator Credential .+ hetzner.*token$")).empty() || !script.isRunning();
    }));
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared: " << said() << testing::readText(logs / "err")
                                 << testing::readText(logs / "app.log");
    display.xdotool({"windowfocus", "--sync", prompt});
    std::this_thread::sleep_for(300ms);
    display.xdotool({"type", "--delay", "30", value});
    std::this_thread::sleep_for(500ms);
    display.xdotool({"key", "Return"});
    const std::string ended = waitForScript(script);
    const std::string out = testing::readText(logs / "out");
    EXPECT_EQ(ended, "exit 0\nasked 1\n") << out << testing::readText(logs / "err") << testing::readText(logs / "app.log") << polkitSaid();
    EXPECT_NE(out.find("\"status\":\"completed\""), std::string::npos) << out;
    EXPECT_EQ(out.find(value), std::string::npos) << "the receipt holds the value";
    const auto [status, read] = runAsPerson(app, {"--operator-read", name});
    EXPECT_EQ(status, 0) << read;
    EXPECT_EQ(read, value + "\n");
}

// `vantle keys ingest --plan <file> --from-stdin` from the terminal, the values' envelope on its
// standard input: the person continues at the lane's review of the rows, the lane's check reaches
// the session's agent, and every row is stored.
TEST_F(TerminalStepOnPolkit, ABatchIngestReachesTheSessionsAgentAfterTheReviewAndStoresEveryRow) {
    const std::string plan =
        R"({"kind":"ingest","reason":"Rotate the test keys","requester":"codex","rows":[{"project":"demo","field":"A"},)"
        R"({"project":"demo","field":"B"}],"schemaVersion":"vantle.project-key-plan.v1"})";
    const std::string digest = ProjectKeyPlan::parse(bytesOf(plan)).digest();
    const fs::path keys = home() / ".local/share/Vantle/ProjectKeys/v1";
    fs::create_directories(keys);
    testing::writeText(keys / "projects.json", R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":"demo",)"
                                               R"("keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])");
    testing::writeText(home() / "plan.json", plan);
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user->uid(), user->gid()), 0);
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0700 : 0600);
    }
    const std::string envelope = R"({"planDigest":")" + digest +
                                 R"(","schemaVersion":"vantle.project-key-ingest-envelope.v1","values":{)"
                                 R"("row-001":"aaaaaaaaaa0123456789","row-002":"bbbbbbbbbb0123456789"}})";
    ChildProcess script = startTerminalStep(
        {.arguments = {"keys", "ingest", "--plan", (home() / "plan.json").string(), "--from-stdin", "--expected-digest", digest},
         .input = envelope});
    std::string window;
    ASSERT_TRUE(testing::eventually(
        60s, [&] { return !(window = display.firstVisibleWindow("^Vantle Project Key Ingest$")).empty() || !script.isRunning(); }));
    if (window.empty() && noDaemon(said())) GTEST_SKIP() << "no private polkit daemon: " << said();
    ASSERT_FALSE(window.empty()) << "no review window: " << said() << testing::readText(logs / "out") << testing::readText(logs / "err");
    display.xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(300ms);
    display.xdotool({"key", "Return"});
    const std::string ended = waitForScript(script);
    const std::string out = testing::readText(logs / "out");
    EXPECT_EQ(ended, "exit 0\nasked 1\n") << out << testing::readText(logs / "err") << polkitSaid();
    const nlohmann::json receipt = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(receipt.is_discarded()) << out;
    EXPECT_EQ(receipt.value("status", ""), "completed") << out;
    EXPECT_EQ(receipt.value("planDigest", ""), digest) << out;
    EXPECT_EQ(out.find("0123456789"), std::string::npos) << "the receipt holds a value";
    for (const auto& [field, value] : {std::pair<std::string, std::string>{"A", "aaaaaaaaaa0123456789"}, {"B", "bbbbbbbbbb0123456789"}}) {
        const auto [status, read] = runAsPerson(tool, {"keys", "read", "demo", field});
        EXPECT_EQ(status, 0) << field << ": " << read;
        EXPECT_EQ(read, value + "\n") << field;
    }
}

// With two desktop logins, the first ("c2", where no agent runs) elected as the display, a step
// from a terminal of the login whose agent runs is still asked there: the lane is the tool's child,
// in its terminal's session, and polkit takes that session, not the display's.
TEST_F(TerminalStepOnPolkit, AStepIsAskedInItsTerminalsSessionNotInTheElectedDisplay) {
    const std::string name = "hetzner-cloud-token";
    const std::string value = "terminal-two-logins-0123456789abcdef";
    ChildProcess script = startTerminalStep(
        {.arguments = {"operator", "ingest", "--as", name, "--from-stdin"}, .input = value + "\n", .displaySession = "c2"});
    const std::string ended = waitForScript(script);
    if (noDaemon(ended)) GTEST_SKIP() << "no private polkit daemon: " << ended;
    EXPECT_EQ(ended, "exit 0\nasked 1\n") << testing::readText(logs / "out") << testing::readText(logs / "err") << polkitSaid();
    const auto [status, read] = runAsPerson(app, {"--operator-read", name});
    EXPECT_EQ(status, 0) << read;
    EXPECT_EQ(read, value + "\n");
}

}  // namespace terminalstepsonpolkit
}  // namespace vantle
