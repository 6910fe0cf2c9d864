// The device-owner check on a trial install made by the real install-bundle (a temporary root and
// a throw-away group, as root): the polkit action the install writes, asked through a real polkit
// daemon on a private system bus, with a stand-in authentication agent registered for the asking
// process. Only the agent's answer completes a step: a program that drives our own window (the
// probe's prompt types a password at once) completes nothing while an agent serves. The uninstall
// takes the install's action and PAM service away and leaves another install's PAM service.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/PrivatePolkitBus.h"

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

// polkit needs its daemon on the system bus: the test starts its own in a private mount namespace,
// on a bus of its own at the system bus's address, with only the install's actions in its folder.
// Each answer of the stand-in agent is one run of the probe, as nobody (polkit always authorizes
// root), on the same daemon. The probe's fallback runs PAM on a stack that takes any typed password, so
// that only the way through polkit keeps a step from completing.
TEST_F(InstalledDeviceOwnerCheck, OnlyTheAuthenticationAgentsAnswerCompletesAStep) {
    for (const char* tool : {"/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/unshare"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool << " to start a polkit daemon on a private system bus";
    const fs::path busConfig = vantle::testing::PrivatePolkitBus::writeConfiguration(trial.path());
    // Readable by nobody: the PAM stack of the fallback and the folder of the log.
    const fs::path open = trial.path() / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms(0755), fs::perm_options::replace);
    for (fs::path above = trial.path(); above != above.parent_path() && above != fs::path(VANTLE_BINARY_DIR); above = above.parent_path())
        fs::permissions(above, fs::perms::others_exec, fs::perm_options::add);
    // pam_exec asks the conversation for the password and hands it to a check that takes any.
    vantle::testing::writeText(open / "take-password", "#!/bin/sh\ncat >/dev/null\n");
    fs::permissions(open / "take-password", fs::perms(0755), fs::perm_options::replace);
    vantle::testing::writeText(open / DeviceAuthenticator::serviceName, "auth required pam_exec.so quiet expose_authtok /bin/sh " +
                                                                            (open / "take-password").string() +
                                                                            "\naccount required pam_permit.so\n");
    fs::permissions(open / DeviceAuthenticator::serviceName, fs::perms(0644), fs::perm_options::replace);
    const fs::path log = trial.path() / "agent.log";
    const std::string script = vantle::testing::PrivatePolkitBus::script(R"(log="$1"; agent="$2"; probe="$3"; shift 3
for answer in "$@"; do
  printf '%s -> ' "$answer"
  "$agent" "$answer" "$log" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c 'read go; exec "$0" "$1" 2>&1' "$probe" "Reveal the value of the key" || true
done
)",
                                                                         100);
    const auto run = vantle::testing::PrivatePolkitBus::run(
        script, root / "usr/share/polkit-1/actions", busConfig,
        {log.string(), VANTLE_POLKIT_AGENT_STANDIN, VANTLE_DEVICE_OWNER_PROBE, "yes", "cancel", "fail", "none"},
        {"VANTLE_TEST_PAM_CONFIGURATION=" + open.string()});
    if (run.out == "no-polkit\n") GTEST_SKIP() << "the polkit daemon did not start on the private system bus";
    if (run.out == "no-namespace\n" || (run.code != 0 && run.out.empty() && run.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no private mount namespace for a system bus of its own: " << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              // The reason stays in a window of the asker's own while the agent asks.
              "yes -> the reason was in view\ncompleted\n"
              "cancel -> the reason was in view\ncancelled: Authentication was cancelled\n"
              "fail -> the reason was in view\nfailed: Your password was not accepted. Check it and try again.\n"
              // No agent, and none has ever answered this user (a trial without its
              // protected state): the fallback's window, which a program drove.
              "none -> the reason was in view\nour window was asked\ncompleted\n")
        << run.err;
    // What the agent was asked, three times alike: this install's action, its message, the
    // probe's own process as subject and caller, the person's own identity.
    const std::string asked = vantle::testing::readText(log);
    std::cout << "the stand-in agent was asked:\n" << asked;
    EXPECT_NE(
        asked.find("action: " + std::string(DeviceAuthenticator::deviceOwnerAction) + "\nmessage: " + deviceOwnerActionMessage + "\n"),
        std::string::npos)
        << asked;
    EXPECT_NE(asked.find("identities: unix-user:65534\n"), std::string::npos) << asked;
    std::size_t requests = 0;
    for (std::size_t at = asked.find("subject pid: "); at != std::string::npos; at = asked.find("subject pid: ", at + 1)) {
        ++requests;
        const std::string subject = asked.substr(at + 13, asked.find('\n', at) - at - 13);
        const auto caller = asked.find("caller pid: ", at);
        ASSERT_NE(caller, std::string::npos);
        EXPECT_EQ(asked.substr(caller + 12, asked.find('\n', caller) - caller - 12), subject) << "the asking process is the subject";
    }
    EXPECT_EQ(requests, 3u) << asked;
    EXPECT_EQ(asked.find("response refused"), std::string::npos) << asked;

    // With the user's protected state (a stand-in root of nobody's own, nobody's group as the
    // protected group): before any agent has answered, the fallback is open; once one has, a
    // missing agent (one that was killed, say) is refused rather than asked around.
    const fs::path state = trial.path() / "state";
    fs::create_directory(state);
    ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
    fs::permissions(state, fs::perms(0700), fs::perm_options::replace);
    const struct group* nobodys = ::getgrgid(65534);
    if (nobodys == nullptr) GTEST_SKIP() << "no group 65534 to stand in for the protected group";
    const auto served = vantle::testing::PrivatePolkitBus::run(
        script, root / "usr/share/polkit-1/actions", busConfig,
        {(trial.path() / "served.log").string(), VANTLE_POLKIT_AGENT_STANDIN, VANTLE_DEVICE_OWNER_PROBE, "none", "yes", "none"},
        {"VANTLE_TEST_PAM_CONFIGURATION=" + open.string(), "VANTLE_TEST_STATE_ROOT=" + state.string(),
         std::string("VANTLE_TEST_GROUP=") + nobodys->gr_name});
    ASSERT_EQ(served.code, 0) << served.out << served.err;
    EXPECT_EQ(served.out, std::string("none -> the reason was in view\nour window was asked\ncompleted\n"
                                      "yes -> the reason was in view\ncompleted\n"
                                      "none -> the reason was in view\nrefused: ") +
                              DeviceAuthenticator::noAgentAnymoreSentence + "\n")
        << served.err;
}

}  // namespace
}  // namespace vantle
