// `vantle recovery restore` as a person runs it on a desktop: the command asks the person's systemd
// user manager to start the app (the real systemd-run), and the app, a service of that manager,
// starts the confined recovery helper. The manager is a real `systemd --user` of a throw-away user,
// holding the display as a desktop's does, run in a mount namespace of its own (where it finds the
// system booted with systemd) and in a cgroup given to that user. The helper's window shows, and
// closing it ends the command with the sentence of a recovery closed by the person.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/OtherUsers.h"
#include "support/PrivateMountNamespace.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/ThrowAwayUser.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path userManagerProgram = "/lib/systemd/systemd";

// The statuses by which the manager's shell says the machine could not run a user manager.
constexpr int shellFoundNoMountNamespace = 75;
constexpr int shellFoundNoUserManager = 76;

// Why this machine cannot run the test, or nothing when it can.
std::optional<std::string> whyNoUserManagerHere() {
    if (::geteuid() != 0) return "makes a throw-away user and a cgroup for its user manager, so it runs as root (as CI does)";
    for (const fs::path& program : {userManagerProgram, fs::path("/usr/bin/systemd-run"), fs::path(testing::unshareProgram),
                                    fs::path("/usr/bin/setpriv"), fs::path("/usr/sbin/useradd"), fs::path("/usr/sbin/userdel")})
        if (!ChildProcess::canExecute(program)) return "needs " + program.string();
    if (!fs::is_directory("/run/systemd")) return "needs /run/systemd, where the manager's namespace marks the system booted";
    if (const auto why = testing::whyNoPrivateMountNamespace()) return *why;
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable()) return "needs Xvfb and xdotool";
    if (!fs::exists(testing::staged::tool)) return "the staged bundle is not built yet";
    if (const auto closed = testing::folderClosedToOthers(testing::staged::stagedBundle.parent_path()))
        return closed->string() + " is closed to other users, so the throw-away user cannot run the staged bundle";
    return std::nullopt;
}

// The cgroup folders below this process's own, one in each hierarchy the manager uses (the unified
// one, and the named systemd one of a hybrid layout), given to the user. Whatever still runs in
// them at the end is the user's and is ended; then they are removed, deepest first.
class DelegatedCgroups {
public:
    DelegatedCgroups(const std::string& name, uid_t user, gid_t group) {
        std::map<std::string, fs::path> mounts;  // "" for the unified hierarchy, else the named one
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point, options, field;
            fields >> id >> parent >> device >> root >> point >> options;
            while (fields >> field && field != "-") {
            }
            std::string type, source, superOptions;
            fields >> type >> source >> superOptions;
            if (type == "cgroup2") mounts[""] = point;
            if (type == "cgroup" && (superOptions.find("name=systemd") != std::string::npos)) mounts["name=systemd"] = point;
        }
        std::ifstream own("/proc/self/cgroup");
        for (std::string line; std::getline(own, line);) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const auto mount = mounts.find(controllers);
            if (mount == mounts.end()) continue;
            const fs::path folder = mount->second / fs::path(line.substr(second + 1)).relative_path() / name;
            std::error_code error;
            if (!fs::create_directory(folder, error) || error) {
                why_ = "cannot make the cgroup " + folder.string() + " for the user manager: " + error.message();
                return;
            }
            folders_.push_back(folder);
            for (const auto& entry : fs::recursive_directory_iterator(folder, error)) (void)::lchown(entry.path().c_str(), user, group);
            if (::chown(folder.c_str(), user, group) != 0) why_ = "cannot give the cgroup " + folder.string() + " to the user";
        }
        if (folders_.empty() && why_.empty()) why_ = "found no cgroup hierarchy for the user manager";
    }
    ~DelegatedCgroups() {
        for (const fs::path& folder : folders_) endAndRemove(folder);
    }
    DelegatedCgroups(const DelegatedCgroups&) = delete;
    DelegatedCgroups& operator=(const DelegatedCgroups&) = delete;

    const std::string& whyNot() const { return why_; }
    // The shell's line that moves the shell into each folder.
    std::string joining() const {
        std::string line;
        for (const fs::path& folder : folders_) line += "echo $$ > '" + (folder / "cgroup.procs").string() + "' || exit 76\n";
        return line;
    }

private:
    static void endAndRemove(const fs::path& folder) {
        std::error_code error;
        for (int round = 0; round < 50; ++round) {
            bool any = false;
            std::vector<fs::path> below{folder};
            for (const auto& entry : fs::recursive_directory_iterator(folder, error))
                if (entry.is_directory(error)) below.push_back(entry.path());
            for (const fs::path& group : below) {
                std::ifstream processes(group / "cgroup.procs");
                for (pid_t pid = 0; processes >> pid;) {
                    any = true;
                    (void)::kill(pid, SIGKILL);
                }
            }
            if (!any) break;
            std::this_thread::sleep_for(100ms);  // the killed processes leave their cgroups
        }
        std::vector<fs::path> below;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error))
            if (entry.is_directory(error)) below.push_back(entry.path());
        for (auto at = below.rbegin(); at != below.rend(); ++at) (void)::rmdir(at->c_str());
        (void)::rmdir(folder.c_str());
    }

    std::vector<fs::path> folders_;
    std::string why_;
};

TEST(RecoveryHelperUnderUserManager, TheCommandsAppStartsTheHelperAsAServiceOfTheManagerAndClosingItEndsTheCommand) {
    if (const auto reason = whyNoUserManagerHere()) GTEST_SKIP() << *reason;
    testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    const testing::ThrowAwayUser user("vt-um-");
    ASSERT_TRUE(user.made()) << "useradd did not make the throw-away user";
    testing::TemporaryFolder base("vt-user-manager", "/tmp");
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    const fs::path home = base.path() / "home", runtimeRoot = base.path() / "run", runtime = runtimeRoot / std::to_string(user.uid()),
                   state = base.path() / "state", answers = home / "device-auth";
    for (const fs::path& folder : {home, runtimeRoot, runtime, state}) fs::create_directories(folder);
    testing::writeText(answers, "allow\n");
    for (const fs::path& owned : {home, runtime, state, answers}) {
        ASSERT_EQ(::chown(owned.c_str(), user.uid(), user.gid()), 0);
        ASSERT_EQ(::chmod(owned.c_str(), owned == answers ? 0600 : 0700), 0);
    }
    const DelegatedCgroups cgroups(user.name(), user.uid(), user.gid());
    if (!cgroups.whyNot().empty()) GTEST_SKIP() << cgroups.whyNot();

    const std::string ids = "--reuid=" + std::to_string(user.uid()) + " --regid=" + std::to_string(user.gid()) + " --init-groups";
    // The manager holds the display, as a desktop hands it over at login; the command runs with
    // nothing of it, and the app gets it from the manager.
    const std::string script =
        "mount -t tmpfs -o mode=0755 tmpfs /run/systemd && mkdir /run/systemd/system || exit 75\n" + cgroups.joining() + "setpriv " + ids +
        " env -i HOME=\"$HOME_FOLDER\" XDG_RUNTIME_DIR=\"$RUNTIME\" DISPLAY=\"$SHOWN\" PATH=/usr/bin:/bin " + userManagerProgram.string() +
        " --user > \"$MANAGER_LOG\" 2>&1 &\n"
        "manager=$!\n"
        "trap 'kill $manager 2>/dev/null' EXIT\n"
        "trap 'exit 143' TERM\n"
        "waited=0\n"
        "while [ ! -S \"$RUNTIME/systemd/private\" ]; do\n"
        "  kill -0 $manager 2>/dev/null && [ $waited -lt 600 ] || exit 76\n"
        "  waited=$((waited + 1)); sleep 0.1\n"
        "done\n"
        "setpriv " +
        ids + " env -i $WORLD PATH=/usr/bin:/bin \"$TOOL\" recovery restore --vault \"$VAULT\"\n";
    const std::string world = "VANTLE_TEST_HOME=" + home.string() + " VANTLE_TEST_INSTALLED_APP=" + testing::staged::stagedBundle.string() +
                              " VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot.string() +
                              " VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers.string() + " VANTLE_TEST_STATE_ROOT=" + state.string() +
                              " VANTLE_TEST_GROUP=" + user.groupName();
    ASSERT_EQ(world.find_first_of("'\"$`\\"), std::string::npos) << "the test world's folders are given to the shell unquoted";
    ChildProcessOptions options;
    options.executable = testing::unshareProgram;
    options.arguments = {"--mount", "--propagation", "private", "/bin/sh", "-c", script};
    options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                           "HOME_FOLDER=" + home.string(),
                           "RUNTIME=" + runtime.string(),
                           "SHOWN=" + display.name(),
                           "MANAGER_LOG=" + (base.path() / "manager.log").string(),
                           "TOOL=" + testing::staged::tool.string(),
                           "VAULT=" + (home / "vault").string(),
                           "WORLD=" + world};
    options.workingDirectory = "/";
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    ChildProcess run = ChildProcess::spawn(options);

    std::string window;
    const bool shown =
        testing::eventually(90s, [&] { return !(window = display.firstVisibleWindow("Vantle Recovery")).empty() || !run.isRunning(); }) &&
        !window.empty();
    if (shown) {
        display.xdotool({"windowfocus", "--sync", window});
        display.xdotool({"key", "Escape"});
    }
    const ChildExitStatus status = run.waitOrForceEnd(60s);
    std::string out, err;
    char buffer[4096];
    for (ssize_t got; (got = ::read(run.standardOutput(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    for (ssize_t got; (got = ::read(run.standardError(), buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(got));
    const std::string said = out + err + "\nmanager: " + testing::readText(base.path() / "manager.log");
    if (status.exited && status.code == shellFoundNoMountNamespace) GTEST_SKIP() << "no private mount namespace here for the user manager";
    if (status.exited && status.code == shellFoundNoUserManager) GTEST_SKIP() << "systemd --user does not start here:\n" << said;

    ASSERT_TRUE(shown) << "the helper showed no window\n" << said;
    const std::size_t last = out.rfind('{');
    ASSERT_NE(last, std::string::npos) << "the command said nothing on its output\n" << said;
    const auto end = nlohmann::json::parse(out.substr(last), nullptr, false);
    ASSERT_FALSE(end.is_discarded()) << said;
    EXPECT_EQ(end.value("status", ""), "error") << said;
    EXPECT_EQ(end.value("message", ""), "Recovery was closed without restoring anything") << said;
    EXPECT_TRUE(status.exited && status.code != 0) << said;
}

}  // namespace
}  // namespace vantle
