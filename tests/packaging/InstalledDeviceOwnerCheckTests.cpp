// The device-owner check on a trial install made by the real install-bundle (a temporary root and
// a throw-away group, as root): the polkit action the install writes, asked through a real polkit
// daemon on a private system bus, with a stand-in authentication agent of the login session.
// Only the desktop agent's answer completes a step: a program that drives our own window (the
// probe's prompt types a password at once) completes nothing while an agent serves, and one that
// registers an agent for the asking process (pkttyagent --process) is refused or makes the check
// refuse. The uninstall takes the install's action and PAM service away and leaves another
// install's PAM service.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/TestHooks/PamError.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/LoginCgroups.h"
#include "support/PrivatePolkitBus.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using CheckRun = vantle::testing::PrivatePolkitBus::Run;
using vantle::testing::PrivatePolkitBus::runProgram;

constexpr const char* deviceOwnerActionMessage = "Vantle asks you to confirm it is you before the step you asked for in its window";

class InstalledDeviceOwnerCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a trial install with its group, as root (as CI does)";
        for (const char* tool : {"/usr/sbin/groupadd", "/usr/sbin/groupdel", "/usr/bin/setpriv"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        std::random_device random;
        group = "vantle-do-" + std::to_string(random() % 100000000);
        root = trial.path() / "root";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
        const CheckRun install =
            runProgram(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                       {"--bundle", (fs::path(VANTLE_BINARY_DIR) / "Vantle.app").string(), "--root", root.string(), "--group", group});
        ASSERT_EQ(install.code, 0) << install.err;
    }
    void TearDown() override {
        if (!group.empty() && ::getgrnam(group.c_str()) != nullptr) (void)runProgram("/usr/sbin/groupdel", {group});
        // The run group the install made beside it.
        if (!group.empty() && ::getgrnam((group + "-run").c_str()) != nullptr) (void)runProgram("/usr/sbin/groupdel", {group + "-run"});
    }

    fs::path action() const {
        return root / "usr/share/polkit-1/actions" / (std::string(DeviceAuthenticator::deviceOwnerAction) + ".policy");
    }
    fs::path pamService(const std::string& name) const { return root / "etc/pam.d" / name; }

    vantle::testing::BuildTreeTemporaryFolder trial;
    std::string group;
    fs::path root;
};

TEST_F(InstalledDeviceOwnerCheck, TheInstallWritesAnActionOfThePersonsOwnAuthenticationEachTime) {
    struct stat status {};
    ASSERT_EQ(::lstat(action().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    const std::string policy = vantle::testing::readText(action());
    EXPECT_NE(policy.find("<action id=\"" + std::string(DeviceAuthenticator::deviceOwnerAction) + "\">"), std::string::npos) << policy;
    for (const char* kind : {"allow_any", "allow_inactive", "allow_active"})
        EXPECT_NE(policy.find(std::string("<") + kind + ">auth_self</" + kind + ">"), std::string::npos) << kind << ": " << policy;
    EXPECT_EQ(policy.find("_keep"), std::string::npos) << "no authentication is kept for a later step: " << policy;
    EXPECT_NE(policy.find(deviceOwnerActionMessage), std::string::npos) << policy;
    ASSERT_EQ(::lstat(pamService(DeviceAuthenticator::serviceName).c_str(), &status), 0) << "the fallback's PAM service is this install's";
}

// Another install's PAM services (an earlier one's under the name all installs shared, and one of
// another place) stay when this install goes; this install's action and service go with it.
TEST_F(InstalledDeviceOwnerCheck, TheUninstallTakesOnlyThisInstallsActionAndPamService) {
    const std::string defaultStack = vantle::testing::readText(pamService(DeviceAuthenticator::serviceName));
    const std::string otherPlace = "vantle-0123456789ab";
    for (const std::string& other : {std::string("vantle"), otherPlace}) {
        vantle::testing::writeText(pamService(other), defaultStack);
        fs::permissions(pamService(other), fs::perms(0644), fs::perm_options::replace);
    }
    const CheckRun uninstall = runProgram(fs::path(VANTLE_BINARY_DIR) / "uninstall-bundle", {"--root", root.string(), "--group", group});
    ASSERT_EQ(uninstall.code, 0) << uninstall.out << uninstall.err;
    EXPECT_FALSE(fs::exists(action())) << uninstall.out;
    EXPECT_FALSE(fs::exists(pamService(DeviceAuthenticator::serviceName))) << uninstall.out;
    for (const std::string& other : {std::string("vantle"), otherPlace}) {
        ASSERT_TRUE(fs::exists(pamService(other))) << other << " is another install's: " << uninstall.out;
        EXPECT_EQ(vantle::testing::readText(pamService(other)), defaultStack) << other;
    }
}

// polkit needs its daemon on the system bus: each run starts its own in a private mount namespace,
// on a bus of its own at the system bus's address, with only the install's actions and the test's
// rules. A desktop's agent serves a login session, so polkitd is given one: the sd-login calls it
// makes answer from a preloaded stand-in (vt-login-session-standin) as logind does, from each
// process's cgroup, with logind's folders made for nobody (65534) below a cgroup of the test's own:
// session "c1", elected as nobody's display, whose scope holds the session agent's stand-in
// (root, as polkit's own helper must be to answer yes) and the app, and a unit of nobody's user
// manager, in no session, where a lane runs. Each step is one run of the probe as nobody, a
// program of the app's kind that holds its own agent slot at its start (the private bus is named
// as the system bus), with the session's agent answering as the step says or absent ("none").
// The probe's fallback runs PAM on a stack that takes any typed password, so that only the way
// through polkit keeps a step from completing; the fallback's record is kept in a stand-in
// protected state of nobody's.
class DeviceOwnerCheckOnPolkit : public InstalledDeviceOwnerCheck {
protected:
    void SetUp() override {
        InstalledDeviceOwnerCheck::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/unshare", "/usr/bin/pkttyagent",
                                 "/usr/bin/script", "/usr/bin/timeout"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool << " to start a polkit daemon on a private system bus";
        if (::getgrgid(65534) == nullptr) GTEST_SKIP() << "no group 65534 to stand in for the protected group";
        std::string why;
        cgroups = vantle::testing::LoginCgroups::make(65534, why);
        if (!cgroups) GTEST_SKIP() << "logind's cgroups cannot be made for the login session's stand-in: " << why;
        sessionScope = cgroups->session("c1");
        laneUnit = cgroups->managerUnit("vantle-lane-0123.service");
        busConfig = vantle::testing::PrivatePolkitBus::writeConfiguration(trial.path());
        // Readable by nobody: the PAM stack of the fallback and the folder of the logs.
        open = trial.path() / "open";
        fs::create_directories(open);
        fs::permissions(open, fs::perms(0777) | fs::perms::sticky_bit, fs::perm_options::replace);
        for (fs::path above = trial.path(); above != above.parent_path() && above != fs::path(VANTLE_BINARY_DIR);
             above = above.parent_path())
            fs::permissions(above, fs::perms::others_exec, fs::perm_options::add);
        // nobody's runtime folder for Qt, and a session bus where nothing listens: without them the
        // windows of the steps make /tmp/runtime-nobody and autolaunch a bus, and both outlive the test.
        fs::create_directory(open / "runtime-nobody");
        ASSERT_EQ(::chown((open / "runtime-nobody").c_str(), 65534, 65534), 0);
        fs::permissions(open / "runtime-nobody", fs::perms(0700), fs::perm_options::replace);
        // pam_exec asks the conversation for the password and hands it to a check that takes any.
        vantle::testing::writeText(open / "take-password", "#!/bin/sh\ncat >/dev/null\n");
        fs::permissions(open / "take-password", fs::perms(0755), fs::perm_options::replace);
        vantle::testing::writeText(open / DeviceAuthenticator::serviceName, "auth required pam_exec.so quiet expose_authtok /bin/sh " +
                                                                                (open / "take-password").string() +
                                                                                "\naccount required pam_permit.so\n");
        fs::permissions(open / DeviceAuthenticator::serviceName, fs::perms(0644), fs::perm_options::replace);
    }

    struct Steps {
        std::vector<std::string> steps;
        bool session = true;
        std::string rules;
        // The bus's limit of connections per user, or none.
        int connectionsPerUser = 0;
        // Filled by runSteps: the daemon's command, for a step that starts it again.
        std::string polkitCommand = {};
    };

    // Runs the steps on one polkit daemon, with a fresh protected state; what each step printed:
    //   <step> -> [pkttyagent refused|pkttyagent kept its registration] <the probe's lines> asked <n>
    // where n counts the requests the agents' stand-ins were asked during the step.
    CheckRun runSteps(Steps steps, const std::string& name) {
        const fs::path logs = open / name;
        fs::create_directory(logs);
        fs::permissions(logs, fs::perms(0777), fs::perm_options::replace);
        const fs::path state = trial.path() / (name + "-state");
        fs::create_directory(state);
        EXPECT_EQ(::chown(state.c_str(), 65534, 65534), 0);
        fs::permissions(state, fs::perms(0700), fs::perm_options::replace);
        const fs::path user = trial.path() / (name + "-user");
        vantle::testing::writeText(user, "DISPLAY=c1\n");
        vantle::testing::PrivatePolkitBus::Daemon daemon;
        daemon.tries = 100;
        daemon.rules = steps.rules;
        const std::string session = sessionEnvironment(user);
        if (steps.session) daemon.environment = "LD_PRELOAD=" + std::string(VANTLE_LOGIN_SESSION_STANDIN) + " " + session;
        steps.polkitCommand = daemon.environment + " /usr/lib/polkit-1/polkitd --no-debug";
        const std::string lines = R"SH(logs="$1"; agent="$2"; probe="$3"; session_cg="$4"; lane_cg="$5"; user="$6"; shift 6
export )SH" + session + R"SH(
reason="Reveal the value of the key"
)SH" + vantle::testing::LoginCgroups::inCgroupCommand(trial.path()) +
                                  R"SH(as_nobody() { /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# The app runs in the login session; a lane, in a unit of the user's manager.
as_app() { "$in_cgroup" "$session_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_lane() { "$in_cgroup" "$lane_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
start_agent() {
  "$in_cgroup" "$session_cg" "$agent" --session c1 "$1" "$log" >"$logs/ready" 2>&1 & session_agent=$!
  i=0; until grep -q '^ready ' "$logs/ready"; do
    i=$((i+1)); [ $i -lt 300 ] && kill -0 $session_agent 2>/dev/null || { echo "no session agent: $(cat "$logs/ready")"; exit 1; }; sleep 0.1
  done
  agent_name=$(sed -n 's/^ready //p' "$logs/ready")
}
# Once the bus has dropped the agent's name, polkit has the signal that removes it before any
# later question.
stop_agent() {
  kill $session_agent 2>/dev/null || true; wait $session_agent 2>/dev/null || true
  while dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -qF "\"$agent_name\""; do sleep 0.1; done
}
n=0
for step in "$@"; do
  n=$((n+1)); log="$logs/$n.log"; : >"$log"; chmod 666 "$log"
  printf '%s -> ' "$step"
  case "$step" in
  none) as_app "$probe" "$reason" 2>&1 || true ;;
  yes|cancel|fail|vanish) start_agent "$step"; as_app "$probe" "$reason" 2>&1 || true; stop_agent ;;
  lane-yes) start_agent yes; as_lane "$probe" "$reason" 2>&1 || true; stop_agent ;;
  # The app's step is cancelled while the agent asks: the check is withdrawn from polkit.
  withdraw)
    start_agent wait
    as_app env QT_QPA_PLATFORM=offscreen ")SH" +
                                  std::string(VANTLE_REASON_WINDOW_PROBE) + R"SH(" app-withdraw "$reason" 2>"$logs/reason-probe.err" || true
    i=0; until grep -q '^told to stop$' "$log" || [ $i -ge 50 ]; do i=$((i+1)); sleep 0.1; done
    grep -q '^told to stop$' "$log" && echo "the agent was told to stop"
    stop_agent ;;
  # Two prompts ask at once; one goes, then the app ends.
  withdraw-two)
    start_agent wait
    as_app env QT_QPA_PLATFORM=offscreen ")SH" +
                                  std::string(VANTLE_REASON_WINDOW_PROBE) + R"SH(" app-two "$reason" 2>"$logs/reason-probe.err" || true
    i=0; until grep -q '^told to stop$' "$log" || [ $i -ge 50 ]; do i=$((i+1)); sleep 0.1; done
    echo "the agent was told to stop $(grep -c '^told to stop$' "$log") times"
    stop_agent ;;
  # A lane is ended while the agent asks, as when its requester goes and the lane with it.
  lane-ended)
    start_agent wait
    # Not through as_lane: the lane's own pid is the one ended.
    "$in_cgroup" "$lane_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups env QT_QPA_PLATFORM=offscreen ")SH" +
                                  std::string(VANTLE_REASON_WINDOW_PROBE) + R"SH(" lane "$reason" >"$logs/lane" 2>&1 & lane=$!
    i=0; until grep -q '^action: ' "$log" || [ $i -ge 100 ]; do i=$((i+1)); sleep 0.1; done
    kill $lane; wait $lane 2>/dev/null || true
    i=0; until grep -q '^told to stop$' "$log" || [ $i -ge 50 ]; do i=$((i+1)); sleep 0.1; done
    grep -q '^told to stop$' "$log" && echo "the agent was told to stop"
    stop_agent ;;
  # No agent answers: the fallback's password window is up when its prompt goes.
  withdraw-password)
    as_app env QT_QPA_PLATFORM=offscreen ")SH" +
                                  std::string(VANTLE_REASON_WINDOW_PROBE) +
                                  R"SH(" app-password-withdraw "$reason" 2>"$logs/reason-probe.err" || true ;;
  # The user has no display session: polkit knows no session for the lane.
  lane-no-display) start_agent yes; : >"$user"; as_lane "$probe" "$reason" 2>&1 || true; echo DISPLAY=c1 >"$user"; stop_agent ;;
  pkttyagent-after)
    start_agent yes
    rm -f "$logs/go"; mkfifo -m 0666 "$logs/go"
    "$in_cgroup" "$session_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$probe" --wait "$reason" <"$logs/go" >"$logs/probe" 2>&1 & asking=$!
    exec 7>"$logs/go"
    until grep -q holding "$logs/probe"; do sleep 0.1; done
    as_nobody script -q -e -c "timeout 5 pkttyagent --process $asking" /dev/null >"$logs/pkttyagent" 2>&1 </dev/null || true
    if grep -q 'An authentication agent already exists for the given subject' "$logs/pkttyagent"; then printf 'pkttyagent refused\n'; else printf 'pkttyagent kept its registration: %s\n' "$(cat "$logs/pkttyagent")"; fi
    echo go >&7; exec 7>&-; wait $asking || true
    grep -v '^holding$' "$logs/probe" || true
    stop_agent ;;
  process-agent-first)
    start_agent yes
    "$in_cgroup" "$session_cg" "$agent" yes "$log" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c 'read go; exec "$0" "$1" 2>&1' "$probe" "$reason" || true
    stop_agent ;;
  polkit-restarted)
    # polkit starts again between the probe's registration and its question, forgetting every
    # agent, and pkttyagent registers for the probe in the gap.
    rm -f "$logs/go" "$logs/registered"; mkfifo -m 0666 "$logs/go" "$logs/registered"
    "$in_cgroup" "$session_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$probe" --wait "$reason" <"$logs/go" >"$logs/probe" 2>&1 & asking=$!
    exec 7>"$logs/go"
    until grep -q holding "$logs/probe"; do sleep 0.1; done
    kill $polkit; wait $polkit 2>/dev/null || true
    )SH" + steps.polkitCommand + R"SH( >/dev/null 2>&1 & polkit=$!
    until dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:org.freedesktop.PolicyKit1 >/dev/null 2>&1; do sleep 0.1; done
    as_nobody timeout 30 script -q -e -c "exec pkttyagent --process $asking --notify-fd 3 3>$logs/registered" /dev/null >/dev/null 2>&1 &
    cat "$logs/registered" >/dev/null
    echo go >&7; exec 7>&-; wait $asking || true
    grep -v '^holding$' "$logs/probe" || true ;;
  limit)
    # Between the probe's registration and its check nobody's connections fill the bus's limit
    # (the probe's kept one and a program's); they are freed before the probe asks again.
    start_agent yes
    rm -f "$logs/go"; mkfifo -m 0666 "$logs/go"
    "$in_cgroup" "$session_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$probe" --wait --again "$reason" <"$logs/go" >"$logs/probe" 2>&1 & asking=$!
    exec 7>"$logs/go"
    until grep -q holding "$logs/probe"; do sleep 0.1; done
    /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups dbus-monitor --system >"$logs/holder" 2>&1 & holder=$!
    i=0; until holder_name=$(sed -n 's/.*destination=\(:[0-9.]*\).*member=NameAcquired.*/\1/p' "$logs/holder" | head -n 1); [ -n "$holder_name" ]; do
      i=$((i+1)); [ $i -lt 300 ] && kill -0 $holder 2>/dev/null || { echo "the program did not connect: $(cat "$logs/holder")"; exit 1; }; sleep 0.1
    done
    echo go >&7
    i=0; until grep -q -E '^(completed|refused|failed|cancelled)' "$logs/probe"; do
      i=$((i+1)); [ $i -lt 600 ] || { echo "no answer: $(cat "$logs/probe")"; exit 1; }; sleep 0.1
    done
    kill $holder; wait $holder 2>/dev/null || true
    i=0; while dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -qF "\"$holder_name\""; do
      i=$((i+1)); [ $i -lt 300 ] || break; sleep 0.1
    done
    echo go >&7; exec 7>&-; wait $asking || true
    grep -v '^holding$' "$logs/probe" || true
    stop_agent ;;
  pkttyagent-first)
    start_agent yes
    rm -f "$logs/registered"; mkfifo -m 0666 "$logs/registered"
    as_app /bin/sh -c 'timeout 30 script -q -e -c "exec pkttyagent --process $$ --notify-fd 3 3>$0" /dev/null >/dev/null 2>&1 & cat "$0" >/dev/null; exec "$1" "$2" 2>&1' "$logs/registered" "$probe" "$reason" || true
    stop_agent ;;
  esac
  printf 'asked %s\n' "$(grep -c '^action: ' "$log" || true)"
done
)SH";
        const struct group* nobody = ::getgrgid(65534);
        const fs::path config = steps.connectionsPerUser > 0
                                    ? vantle::testing::PrivatePolkitBus::writeConfiguration(trial.path(), steps.connectionsPerUser)
                                    : busConfig;
        return vantle::testing::PrivatePolkitBus::run(
            vantle::testing::PrivatePolkitBus::script(lines, daemon), root / "usr/share/polkit-1/actions", config,
            [&] {
                std::vector<std::string> arguments{logs.string(),         VANTLE_POLKIT_AGENT_STANDIN, VANTLE_DEVICE_OWNER_PROBE,
                                                   sessionScope.string(), laneUnit.string(),           user.string()};
                arguments.insert(arguments.end(), steps.steps.begin(), steps.steps.end());
                return arguments;
            }(),
            {"VANTLE_TEST_PAM_CONFIGURATION=" + open.string(), "VANTLE_TEST_SYSTEM_BUS_SOCKET=/run/dbus/system_bus_socket",
             "VANTLE_TEST_STATE_ROOT=" + state.string(), std::string("VANTLE_TEST_GROUP=") + nobody->gr_name,
             "VANTLE_TEST_CGROUP_ROOT=" + cgroups->root()});
    }

    // A skip when the private daemon cannot be had; else the run's output.
    bool skipped(const CheckRun& run) {
        if (run.out == "no-polkit\n") return true;
        return run.out == "no-namespace\n";
    }

    // The login-session stand-in's environment entries, with the user's record at `user`.
    std::string sessionEnvironment(const fs::path& user) const {
        return "VANTLE_STANDIN_SESSION_UID=65534 VANTLE_STANDIN_USER_RECORD=" + user.string() + " " + cgroups->standinEnvironment() +
               " XDG_RUNTIME_DIR=" + (open / "runtime-nobody").string() +
               " DBUS_SESSION_BUS_ADDRESS=unix:path=" + (open / "no-session-bus").string();
    }

    fs::path busConfig, open;
    std::unique_ptr<vantle::testing::LoginCgroups> cgroups;
    fs::path sessionScope, laneUnit;
};

const std::string reasonInView = "the reason was in view\n";
const std::string ourWindow = "our window was asked\n";

// The desktop's agent answers each step for the app's process, and no program of the person's
// takes that place: after the start, pkttyagent --process <pid> is refused by polkit and the
// session's agent answers; an agent registered for the process before its start (between fork and
// exec, or for the pid before the exec) makes the check refuse with its sentence, asking nobody.
// Without a session agent polkit reaches our own slot and the fallback follows; an agent that ends
// in the middle of a request is no answer of the person's and leaves no record; once a desktop
// agent has answered, a missing one is refused rather than asked around. polkit forgets every
// agent when it starts again, so a program that registers for the process then takes the slot too.
TEST_F(DeviceOwnerCheckOnPolkit, TheDesktopsAgentAnswersAndNoOtherProgramTakesItsPlace) {
    const CheckRun run = runSteps(
        {{"none", "vanish", "none", "pkttyagent-after", "cancel", "process-agent-first", "pkttyagent-first", "polkit-restarted", "none"}},
        "slot");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string taken = std::string("refused: ") + DeviceAuthenticator::slotTakenSentence + "\n";
    EXPECT_EQ(run.out, "none -> " + reasonInView + ourWindow + "completed\nasked 0\n" + "vanish -> " + reasonInView +
                           "failed: " + PamError::notConfirmedSentence + "\nasked 1\n" + "none -> " + reasonInView + ourWindow +
                           "completed\nasked 0\n" + "pkttyagent-after -> pkttyagent refused\n" + reasonInView + "completed\nasked 1\n" +
                           "cancel -> " + reasonInView + "cancelled: Authentication was cancelled\nasked 1\n" + "process-agent-first -> " +
                           reasonInView + taken + "asked 0\n" + "pkttyagent-first -> " + reasonInView + taken + "asked 0\n" +
                           "polkit-restarted -> " + reasonInView + taken + "asked 0\n" + "none -> " + reasonInView +
                           "refused: " + DeviceAuthenticator::noAgentAnymoreSentence + "\nasked 0\n")
        << run.err;
    // What the session's agent was asked: this install's action, its message, the probe's own
    // process as subject and caller, the person's own identity.
    const std::string asked = vantle::testing::readText(open / "slot" / "4.log");
    std::cout << "the session's agent was asked:\n" << asked;
    EXPECT_NE(
        asked.find("action: " + std::string(DeviceAuthenticator::deviceOwnerAction) + "\nmessage: " + deviceOwnerActionMessage + "\n"),
        std::string::npos)
        << asked;
    EXPECT_NE(asked.find("identities: unix-user:65534\n"), std::string::npos) << asked;
    const auto subject = asked.find("subject pid: ");
    const auto caller = asked.find("caller pid: ");
    ASSERT_TRUE(subject != std::string::npos && caller != std::string::npos) << asked;
    EXPECT_EQ(asked.substr(subject + 13, asked.find('\n', subject) - subject - 13),
              asked.substr(caller + 12, asked.find('\n', caller) - caller - 12))
        << "the asking process is the subject";
    EXPECT_EQ(asked.find("response refused"), std::string::npos) << asked;
}

// A lane runs in a unit of the user's manager, in no login session: polkit takes such a process to
// the session logind elects as the user's display, so the lane's check reaches that session's
// agent, as the app's does. An agent's yes alone leaves the record that an agent has answered;
// where the user has no display session, polkit knows no session for the lane and asks no agent,
// and the fallback follows only until an agent has answered.
TEST_F(DeviceOwnerCheckOnPolkit, ALanesCheckReachesTheAgentOfTheUsersDisplaySession) {
    const CheckRun run = runSteps({{"lane-no-display", "lane-yes", "lane-no-display"}}, "lane");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "lane-no-display -> " + reasonInView + ourWindow + "completed\nasked 0\n" + "lane-yes -> " + reasonInView +
                           "completed\nasked 1\n" + "lane-no-display -> " + reasonInView +
                           "refused: " + DeviceAuthenticator::noAgentOutsideSessionSentence + "\nasked 0\n")
        << run.err;
}

// A step cancelled while the desktop's agent asks takes its check back: polkit is told over the
// check's own connection and tells the agent to stop, the step ends as cancelled, its reason
// window closes, and no agent's answer is recorded (the fallback still follows where none serves).
TEST_F(DeviceOwnerCheckOnPolkit, AWithdrawnStepTellsTheAgentToStopAndClosesItsReasonWindow) {
    const CheckRun run = runSteps({{"withdraw", "none"}}, "withdraw");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "withdraw -> the reason window is up\nrefused: Authentication was cancelled\nthe reason window closed\n"
              "the agent was told to stop\nasked 1\nnone -> " +
                  reasonInView + ourWindow + "completed\nasked 0\n")
        << run.err << vantle::testing::readText(open / "withdraw" / "reason-probe.err");
}

// Two steps ask at once, each from its own prompt, the second waiting for its turn while the
// first is with the agent: the one whose prompt goes is withdrawn alone, before it reaches the
// agent, and the other keeps its reason window and keeps asking; the app's end withdraws that one
// (polkit tells the agent to stop). Each ends as a cancel.
TEST_F(DeviceOwnerCheckOnPolkit, WithdrawingOneOfTwoStepsLeavesTheOtherAsking) {
    const CheckRun run = runSteps({{"withdraw-two"}}, "withdraw-two");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "withdraw-two -> both reason windows are up\nproject key: refused: Authentication was cancelled\n"
              "the access request still asks, its reason window up: 1\naccess request: refused: Authentication was cancelled\n"
              "the reason window closed\nthe agent was told to stop 1 times\nasked 1\n")
        << run.err << vantle::testing::readText(open / "withdraw-two" / "reason-probe.err");
}

// A process of ours that ends while the agent asks (a lane ended with its requester, the app
// quitting) needs no withdrawal of its own: polkit drops an ended caller's question and tells the
// agent to stop.
TEST_F(DeviceOwnerCheckOnPolkit, AnEndedLanesCheckIsDroppedByPolkit) {
    const CheckRun run = runSteps({{"lane-ended"}}, "lane-ended");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "lane-ended -> the agent was told to stop\nasked 1\n")
        << run.err << vantle::testing::readText(open / "lane-ended" / "lane");
}

// Where no agent answers, the fallback's password window goes with its step too, and the step
// ends as a cancel, not as a failed password.
TEST_F(DeviceOwnerCheckOnPolkit, AWithdrawnStepClosesTheFallbacksPasswordWindow) {
    const CheckRun run = runSteps({{"withdraw-password"}}, "withdraw-password");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "withdraw-password -> the password window is up\nrefused: Authentication was cancelled\n"
              "the password window closed\nasked 0\n")
        << run.err << vantle::testing::readText(open / "withdraw-password" / "reason-probe.err");
}

// A moment when the person's programs fill the bus's connections for the user refuses that check
// with its own sentence and leaves the process's agent slot as it was: once the connections are
// free, the next check asks the desktop's agent, not "another program has put itself in place".
TEST_F(DeviceOwnerCheckOnPolkit, AFullBusRefusesOneCheckAndTheSlotStandsAfterIt) {
    Steps limited{{"limit"}};
    limited.connectionsPerUser = 2;
    const CheckRun run = runSteps(limited, "limit");
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "limit -> " + reasonInView + "refused: " + DeviceAuthenticator::systemBusUnreachableSentence + "\n" + reasonInView +
                           "completed\nasked 1\n")
        << run.err;
}

// polkit's "no" that no agent gave (an administrator's rule) reads as such and writes no record, so
// the fallback stays open; where polkit knows no session for the process it asks no agent at all
// and its own answer that none serves opens the fallback.
TEST_F(DeviceOwnerCheckOnPolkit, ARuleThatSaysNoIsNotTheAgentsAnswerAndWithoutASessionTheFallbackFollows) {
    Steps refusing{{"yes", "none"}};
    refusing.rules = "polkit.addRule(function(action, subject) {\n  if (action.id == \"" +
                     std::string(DeviceAuthenticator::deviceOwnerAction) + "\") return polkit.Result.NO;\n});";
    const CheckRun ruled = runSteps(refusing, "rule");
    if (skipped(ruled)) GTEST_SKIP() << "no private polkit daemon: " << ruled.out << ruled.err;
    ASSERT_EQ(ruled.code, 0) << ruled.out << ruled.err;
    // With the rule, the "none" step is refused by it too, before any fallback.
    EXPECT_EQ(ruled.out, "yes -> " + reasonInView + "failed: " + PamError::notConfirmedSentence + "\nasked 0\n" + "none -> " +
                             reasonInView + "failed: " + PamError::notConfirmedSentence + "\nasked 0\n")
        << ruled.err;

    Steps sessionless{{"none", "none"}};
    sessionless.session = false;
    const CheckRun alone = runSteps(sessionless, "sessionless");
    ASSERT_EQ(alone.code, 0) << alone.out << alone.err;
    EXPECT_EQ(alone.out, "none -> " + reasonInView + ourWindow + "completed\nasked 0\n" + "none -> " + reasonInView + ourWindow +
                             "completed\nasked 0\n")
        << alone.err;
}

// Beside a real agent's dialog (lxpolkit, the session's agent, on a private X server with a window
// manager), the reason window of a lane and of the app's own check names the step, leaves the
// keyboard with the agent's dialog (the active window is the agent's) and stands beside it: it
// does not cover the centre of the agent's dialog, though the window manager puts it there. With
// VANTLE_PROMPT_SCREENSHOTS set to a folder, the screen is saved there for each.
TEST_F(DeviceOwnerCheckOnPolkit, TheReasonWindowStandsBesideTheAgentsDialogWithoutItsKeyboard) {
    for (const char* tool : {"/usr/bin/lxpolkit", "/usr/bin/openbox", "/usr/bin/Xvfb", "/usr/bin/xdotool"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool << " (scripts/install-deps)";
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x800x24"));
    // The window manager puts each new window under the pointer, which stands at the screen's
    // centre, where the agent's dialog goes: a reason window left where it is put covers the dialog.
    fs::create_directories(open / ".config" / "openbox");
    vantle::testing::writeText(open / ".config" / "openbox" / "rc.xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                               "  <placement><policy>UnderMouse</policy></placement>\n</openbox_config>\n");
    ChildProcessOptions manager;
    manager.executable = "/usr/bin/openbox";
    manager.environment = {"DISPLAY=" + display.name(), "PATH=/usr/bin:/bin", "HOME=" + open.string()};
    ChildProcess windowManager = ChildProcess::spawn(manager);
    const fs::path home = open / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const fs::path user = trial.path() / "window-user";
    vantle::testing::writeText(user, "DISPLAY=c1\n");
    const std::string session = sessionEnvironment(user);
    vantle::testing::PrivatePolkitBus::Daemon daemon;
    daemon.tries = 100;
    daemon.environment = "LD_PRELOAD=" + std::string(VANTLE_LOGIN_SESSION_STANDIN) + " " + session;
    daemon.log = (open / "polkitd.log").string();
    const char* shots = std::getenv("VANTLE_PROMPT_SCREENSHOTS");
    const std::string lines =
        R"SH(display="$1"; probe="$2"; home="$3"; shots="$4"; shim="$5"; session_cg="$6"; lane_cg="$7"; shift 7
export )SH" +
        session + R"SH( DISPLAY="$display" HOME="$home"
polkitlog=")SH" +
        daemon.log + R"SH("
)SH" + vantle::testing::LoginCgroups::inCgroupCommand(trial.path()) +
        R"SH("$in_cgroup" "$session_cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups env LD_PRELOAD="$shim" lxpolkit >"$home/lxpolkit.log" 2>&1 & agent=$!
trap 'kill $bus $polkit $agent ${asking:-} 2>/dev/null || true' EXIT
i=0; until grep -q 'Registered Authentication Agent for unix-session' "$polkitlog"; do
  i=$((i+1)); [ $i -lt 300 ] || { echo "lxpolkit did not register: $(cat "$home/lxpolkit.log")"; exit 1; }; sleep 0.1
done
shown() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
xdotool mousemove 640 400
# "x y width height" of a window as the X server has it.
geometry() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=//p' | tr '\n' ' '; }
for mode in lane app; do
  # The lane runs in a unit of the user's manager, the app in the login session.
  if [ "$mode" = lane ]; then cg="$lane_cg"; else cg="$session_cg"; fi
  "$in_cgroup" "$cg" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$probe" "$mode" "Turn on Recovery for this computer" >"$home/probe.log" 2>&1 & asking=$!
  i=0; until [ -n "$(shown '^Authentication$')" ] && [ -n "$(shown '^Vantle: Step Awaiting Your Confirmation$')" ]; do
    i=$((i+1)); [ $i -lt 300 ] || { echo "$mode: the windows did not show: $(cat "$home/probe.log")"; exit 1; }; sleep 0.1
  done
  sleep 1
  set -- $(geometry "$(shown '^Authentication$')") $(geometry "$(shown '^Vantle: Step Awaiting Your Confirmation$')")
  centre_x=$(($1 + $3 / 2)); centre_y=$(($2 + $4 / 2))
  if [ $centre_x -ge $5 ] && [ $centre_x -lt $(($5 + $7)) ] && [ $centre_y -ge $6 ] && [ $centre_y -lt $(($6 + $8)) ]; then
    place="over the centre of the agent's dialog ($*)"; else place=beside; fi
  printf '%s: active %s, %s\n' "$mode" "$(xdotool getwindowname "$(xdotool getactivewindow)")" "$place"
  [ -z "$shots" ] || import -display "$display" -window root "$shots/device-owner-reason-beside-lxpolkit-$mode.png"
  kill $asking; wait $asking 2>/dev/null || true
  i=0; while [ -n "$(shown '^Authentication$')" ] && [ $i -lt 100 ]; do i=$((i+1)); sleep 0.1; done
done
)SH";
    const auto run = vantle::testing::PrivatePolkitBus::run(
        vantle::testing::PrivatePolkitBus::script(lines, daemon), root / "usr/share/polkit-1/actions", busConfig,
        {display.name(), VANTLE_REASON_WINDOW_PROBE, home.string(), shots ? shots : "", VANTLE_LOGIN_SESSION_STANDIN, sessionScope.string(),
         laneUnit.string()},
        {"VANTLE_TEST_PAM_CONFIGURATION=" + open.string(), "VANTLE_TEST_SYSTEM_BUS_SOCKET=/run/dbus/system_bus_socket",
         "QT_QPA_PLATFORM=xcb"});
    windowManager.terminate();
    (void)windowManager.waitOrForceEnd(std::chrono::seconds(5));
    if (skipped(run)) GTEST_SKIP() << "no private polkit daemon: " << run.out << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "lane: active Authentication, beside\napp: active Authentication, beside\n") << run.err;
}

// The same road in a real login session: a Debian root booted in a container (systemd-nspawn -b,
// an overlay keeps it unchanged) runs systemd, logind, the system bus, polkit and, once the person
// has an x11 session, their user manager. A session agent's stand-in runs in the session's scope;
// the probe runs as the pairing lane does, a transient unit of the user's manager (systemd-run
// --user, in no session), and as every other lane does, a child of a terminal's shell in a login's
// scope. From the manager and from the desktop's terminal its check reaches the session's agent and
// completes; from the terminal of a second login (a text console's, no agent) it is refused with
// the sentence that says where to run the step, and from the manager, with the agent gone, with
// the one that names the display, since an agent has answered. The root is made by
// scripts/make-boot-root at <build>/boot-root.
TEST_F(InstalledDeviceOwnerCheck, InABootedLoginSessionALanesCheckReachesTheSessionsAgent) {
    const fs::path bootRoot = fs::path(VANTLE_BINARY_DIR) / "boot-root";
    if (::access("/usr/bin/systemd-nspawn", X_OK) != 0 || ::access("/usr/bin/nsenter", X_OK) != 0)
        GTEST_SKIP() << "needs systemd-nspawn and nsenter to boot a container (scripts/install-deps)";
    if (!fs::exists(bootRoot / "usr/lib/systemd/systemd") || !fs::exists(bootRoot / "usr/lib/polkit-1/polkitd"))
        GTEST_SKIP() << "no bootable Debian root at " << bootRoot.string() << ": make it with scripts/make-boot-root " << bootRoot.string()
                     << " (debootstrap, about 100 MB from Debian's mirror)";
    const fs::path bin = fs::path(VANTLE_POLKIT_AGENT_STANDIN).parent_path();
    const std::string actionName = std::string(DeviceAuthenticator::deviceOwnerAction) + ".policy";
    const std::string inside = R"SH(set -u
(XDG_SESSION_TYPE=x11 XDG_SESSION_CLASS=user su -l person -c 'exec sleep 600' </dev/null >/dev/null 2>&1 &)
i=0; session=""
until [ -n "$session" ] && [ "$(loginctl show-user person -p Display --value 2>/dev/null)" = "$session" ] && [ -S /run/user/1000/bus ] &&
  [ "$(systemctl show -p ActiveState --value "session-$session.scope" 2>/dev/null)" = active ]; do
  i=$((i+1)); [ $i -lt 300 ] || { echo "no display session for person: $(loginctl list-sessions --no-legend)"; exit 1; }; sleep 0.1
  session=$(loginctl list-sessions --no-legend | awk '$3 == "person" { print $1 }' | head -n 1)
done
: >/tmp/agent.log
sh -c 'for scope in $(find /sys/fs/cgroup -type d -name "session-$0.scope"); do echo $$ >"$scope/cgroup.procs"; done
  VANTLE_STANDIN_SESSION_UID=1000 exec /opt/vantle-test/vt-polkit-agent-standin --session "$0" yes /tmp/agent.log' "$session" >/tmp/agent.out 2>&1 & agent=$!
i=0; until grep -q '^ready ' /tmp/agent.out; do
  i=$((i+1)); [ $i -lt 300 ] && kill -0 $agent 2>/dev/null || { echo "no session agent: $(cat /tmp/agent.out)"; exit 1; }; sleep 0.1
done
install -d -o person -g person -m 0700 /home/person/state
lane() {
  printf '%s -> ' "$1"
  runuser -u person -- env XDG_RUNTIME_DIR=/run/user/1000 DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus \
    systemd-run --user --wait --pipe --quiet --setenv=VANTLE_TEST_SYSTEM_BUS_SOCKET=/run/dbus/system_bus_socket \
    --setenv=VANTLE_TEST_STATE_ROOT=/home/person/state --setenv=VANTLE_TEST_GROUP=person \
    /opt/vantle-test/vt-device-owner-probe "Restore the vault" 2>&1 </dev/null || true
  printf 'asked %s\n' "$(grep -c '^action: ' /tmp/agent.log)"
}
# A terminal of a login: the person's shell in that session's scope, as a terminal of the desktop
# (or of a text console) runs; the probe asks as a lane, the tool's child, does.
terminal() {
  printf '%s -> ' "$1"
  sh -c 'for scope in $(find /sys/fs/cgroup -type d -name "session-$0.scope"); do echo $$ >"$scope/cgroup.procs"; done
    exec setpriv --reuid=1000 --regid=1000 --init-groups env VANTLE_TEST_SYSTEM_BUS_SOCKET=/run/dbus/system_bus_socket \
      VANTLE_TEST_STATE_ROOT=/home/person/state VANTLE_TEST_GROUP=person /opt/vantle-test/vt-device-owner-probe --lane "Restore the vault"' \
    "$2" 2>&1 </dev/null || true
  printf 'asked %s\n' "$(grep -c '^action: ' /tmp/agent.log)"
}
lane with-agent
terminal desktop-terminal "$session"
# A second login of the person, a text console's, where no agent runs; the display stays the first.
(XDG_SESSION_TYPE=tty XDG_SESSION_CLASS=user su -l person -c 'exec sleep 600' </dev/null >/dev/null 2>&1 &)
i=0; console=""
until [ -n "$console" ]; do
  i=$((i+1)); [ $i -lt 300 ] || { echo "no second login for person: $(loginctl list-sessions --no-legend)"; exit 1; }; sleep 0.1
  console=$(loginctl list-sessions --no-legend | awk -v first="$session" '$3 == "person" && $1 != first { print $1 }' | head -n 1)
  [ -z "$console" ] || [ "$(systemctl show -p ActiveState --value "session-$console.scope" 2>/dev/null)" = active ] || console=""
done
terminal console-terminal "$console"
kill $agent; wait $agent 2>/dev/null
i=0; while busctl --system list --no-legend 2>/dev/null | grep -q vt-polkit-agent; do i=$((i+1)); [ $i -lt 100 ] || break; sleep 0.1; done
lane agent-gone
)SH";
    const std::string outside = R"SH(root="$1"; bin="$2"; action="$3"; name="$4"; inside="$5"
systemd-nspawn --quiet -D "$root" --volatile=overlay --register=no --keep-unit -b --console=passive \
  --bind-ro="$bin":/opt/vantle-test --bind-ro="$action":/usr/share/polkit-1/actions/"$name" >/dev/null 2>&1 & nspawn=$!
trap 'kill $nspawn 2>/dev/null; i=0; while kill -0 $nspawn 2>/dev/null && [ $i -lt 300 ]; do i=$((i+1)); sleep 0.1; done; kill -9 $nspawn 2>/dev/null || true' EXIT
leader=""; state=""; i=0
until [ "$state" = running ] || [ "$state" = degraded ]; do
  i=$((i+1)); if [ $i -gt 600 ] || ! kill -0 $nspawn 2>/dev/null; then echo "no-boot: ${state:-no init}"; exit 0; fi
  sleep 0.1
  [ -n "$leader" ] || leader=$(ps -o pid= --ppid $nspawn | tr -d ' ' | head -n 1)
  [ -z "$leader" ] || state=$(nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null || true)
done
nsenter -t "$leader" -a /bin/sh -c "$inside"
)SH";
    const CheckRun run =
        runProgram("/bin/sh", {"-c", outside, "sh", bootRoot.string(), bin.string(), action().string(), actionName, inside});
    if (run.out.rfind("no-boot: ", 0) == 0) GTEST_SKIP() << "the container did not boot here (" << run.out << ")";
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "with-agent -> " + reasonInView + "completed\nasked 1\n" + "desktop-terminal -> " + reasonInView +
                           "completed\nasked 2\n" + "console-terminal -> " + reasonInView +
                           "refused: " + DeviceAuthenticator::noAgentInTerminalSessionSentence + "\nasked 2\n" + "agent-gone -> " +
                           reasonInView + "refused: " + DeviceAuthenticator::noAgentOutsideSessionSentence + "\nasked 2\n")
        << run.err;
}

}  // namespace
}  // namespace vantle
