// A trial install of this build, made by the real install-bundle as root, updates itself in an
// administrator's own session: its background lane, with no tray app running, finds a newer
// release signed by the test release key on the stand-in release server, downloads and verifies
// it and hands it to the supervisor of the installed app, which runs the installed privileged step
// (directly, as root), starts the new version from the install location and keeps it once that
// version has proven its start. The whole run stands in a private mount namespace whose /root is
// a fresh folder, so root's home on this machine is never written.

#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/PrivatePolkitBus.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/OtherUsers.h"
#include "support/PrivateMountNamespace.h"
#include "support/TestSession.h"
#include "support/TwoDeviceHarness.h"
#include "support/UpdateCandidates.h"
#include "support/XvfbDisplay.h"
#include "support/ReleaseManifestText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RootRun {
    int code = -1;
    std::string out;
    std::string err;
};

RootRun runAsRoot(const fs::path& executable, const std::vector<std::string>& arguments) {
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    options.workingDirectory = "/";
    const auto result = ChildProcess::run(options, {}, 300s);
    return {result.status.exited ? result.status.code : -1, stringOf(result.standardOutput), stringOf(result.standardError)};
}

// The processes that run `executable`, as the kernel names their executables (root reads them all).
std::vector<pid_t> processesOf(const fs::path& executable) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) == executable) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

std::size_t processesRunning(const fs::path& executable) { return processesOf(executable).size(); }

fs::path privateFolder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0700), fs::perm_options::replace);
    return path;
}

// Where a user's update failure record lies in a trial's protected state.
fs::path failureRecordOf(const fs::path& stateRoot, uid_t user) {
    return stateRoot / std::to_string(user) / "LocalPrivateUpdates/v1/last-update-failure.json";
}

class InstalledSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a trial install with its group and updates it as root (as CI does)";
        for (const char* tool : {"/usr/sbin/groupadd", "/usr/sbin/groupdel", "/usr/bin/unshare", "/usr/bin/env"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        // The new version proves its start as the app does, once its window's event loop runs.
        if (!testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb (scripts/install-deps)";
        ASSERT_TRUE(display.start("1280x800x24")) << "Xvfb did not start";
        std::random_device random;
        group = "vantle-up-" + std::to_string(random() % 100000000);
        fs::permissions(trial.path(), fs::perms(0755), fs::perm_options::replace);
        const fs::path root = trial.path() / "root";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
        const RootRun install = runAsRoot(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                                          {"--bundle", VANTLE_BUNDLE_DIR, "--root", root.string(), "--group", group});
        ASSERT_EQ(install.code, 0) << install.err;
        installed = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        oldVersion = testing::versionOf(installed);

        // Version 2: the test build's bundle with the next version, signed by the test build's
        // code-signing identity, zipped, and published with a manifest signed by the test release key.
        const fs::path candidate = testing::copyStagedBundle(candidateFolder.path());
        newVersion = testing::bumped(oldVersion);
        testing::setVersion(candidate, newVersion);
        testing::signBundle(candidate);
        const fs::path zip = candidateFolder.path() / "Vantle.zip";
        testing::writeZip(zip, testing::entriesOfBundle(candidate, "Vantle.app"));
        relay.emplace(privateFolder(trial.path() / "relay"));
        const auto key = ReleaseTrust::builtInKey();
        const auto manifest = testing::signedManifest(ReleaseTrust::publicKeyId(key->x963Representation()), testing::testReleaseKeyPath(),
                                                      "linux", newVersion, testing::digestOf(zip), relay->baseURL() + "download");
        manifestDocument = testing::manifestDocumentText(manifest);
        artifact = testing::readText(zip);
        relay->publishRelease(manifestDocument, artifact);
    }

    // Whether this machine lets root make a private mount namespace with a folder of its own bound
    // over /root, as the menu's test runs the app; where it cannot (a chroot, a container without
    // the right), unshare fails at once or the probe ends by its deadline.
    static bool privateRootCanBeBound(const fs::path& folder, std::string& why) {
        if (const auto none = testing::whyNoPrivateMountNamespace()) {
            why = *none;
            return false;
        }
        ChildProcessOptions options;
        options.executable = testing::unshareProgram;
        options.arguments = {"--mount", "--propagation", "private", "/bin/sh", "-c", "mount --bind \"$1\" /root", "sh", folder.string()};
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        options.workingDirectory = "/";
        try {
            const auto result = ChildProcess::run(options, {}, 120s);
            why = stringOf(result.standardError);
            return result.status.exited && result.status.code == 0;
        } catch (const std::exception& error) {
            why = error.what();
            return false;
        }
    }

    void TearDown() override {
        relay.reset();
        if (!group.empty() && ::getgrnam(group.c_str()) != nullptr) (void)runAsRoot("/usr/sbin/groupdel", {group});
        // The run group the install made beside it.
        if (!group.empty() && ::getgrnam((group + "-run").c_str()) != nullptr) (void)runAsRoot("/usr/sbin/groupdel", {group + "-run"});
    }

    // The trial's protected state root, made as the install makes it: root's, of the trial's
    // group, 1770.
    fs::path stateRoot() const {
        const fs::path root = trial.path() / "state";
        fs::create_directories(root);
        if (const struct group* entry = ::getgrnam(group.c_str()); entry != nullptr) {
            EXPECT_EQ(::chown(root.c_str(), 0, entry->gr_gid), 0);
        }
        fs::permissions(root, fs::perms(01770), fs::perm_options::replace);
        return root;
    }

    // The settings of root's runs of the trial install: its place, group, state, settings and
    // runtime folders, the stand-in service starter, and the release server with its certificate.
    std::vector<std::string> trialEnvironment() const {
        const fs::path runtimeRoot = privateFolder(trial.path() / "run");
        std::vector<std::string> variables{"VANTLE_TEST_INSTALLED_APP=" + installed.string(),
                                           "VANTLE_TEST_GROUP=" + group,
                                           "VANTLE_TEST_STATE_ROOT=" + stateRoot().string(),
                                           "VANTLE_TEST_INSTALL_ROOT=" + privateFolder(trial.path() / "install").string(),
                                           "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot.string(),
                                           "VANTLE_TEST_SERVICE_STARTER=" +
                                               (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run").string(),
                                           "VANTLE_TEST_RELAY_BASE_URL=" + relay->baseURL(),
                                           "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay->certificate().string()};
        // The root runs name a display: their session is one of the test's.
        testing::addUsersSession(variables, runtimeRoot, ::getuid(), ::getgid());
        return variables;
    }

    // A person's folders in the trial: home, state and runtime folders of the person's own, and the
    // release server's certificate where the person can read it.
    struct PersonFolders {
        fs::path own;
        fs::path home;
        fs::path anchors;
    };
    PersonFolders personFolders(const testing::ThrowAwayUser& person) const {
        PersonFolders folders{trial.path() / "person", trial.path() / "person" / "home", trial.path() / "person" / "relay.pem"};
        fs::create_directories(folders.own);
        fs::permissions(folders.own, fs::perms(0755), fs::perm_options::replace);
        for (const char* name : {"home", "state", "run"}) {
            const fs::path folder = folders.own / name;
            fs::create_directory(folder);
            EXPECT_EQ(::chown(folder.c_str(), person.uid(), person.gid()), 0);
            fs::permissions(folder, fs::perms(0700), fs::perm_options::replace);
        }
        fs::copy_file(relay->certificate(), folders.anchors);
        fs::permissions(folders.anchors, fs::perms(0644), fs::perm_options::replace);
        return folders;
    }

    // The installed app's background lane run as the person, from a root shell: setpriv to the
    // person and a clean environment naming the trial and the person's folders.
    std::vector<std::string> personsBackgroundLane(const testing::ThrowAwayUser& person, const PersonFolders& folders,
                                                   std::vector<std::string> extra = {}) const {
        std::vector<std::string> command{"/usr/bin/setpriv",
                                         "--reuid=" + std::to_string(person.uid()),
                                         "--regid=" + std::to_string(person.gid()),
                                         "--clear-groups",
                                         "--",
                                         "/usr/bin/env",
                                         "-i",
                                         "VANTLE_TEST_HOME=" + folders.home.string(),
                                         "VANTLE_TEST_INSTALLED_APP=" + installed.string(),
                                         "VANTLE_TEST_GROUP=" + group,
                                         "VANTLE_TEST_STATE_ROOT=" + (folders.own / "state").string(),
                                         "VANTLE_TEST_USER_RUNTIME_ROOT=" + (folders.own / "run").string(),
                                         "VANTLE_TEST_SERVICE_STARTER=" +
                                             (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run").string(),
                                         "VANTLE_TEST_RELAY_BASE_URL=" + relay->baseURL(),
                                         "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + folders.anchors.string(),
                                         "HOME=" + folders.home.string(),
                                         "PATH=/usr/bin:/bin"};
        command.insert(command.end(), extra.begin(), extra.end());
        command.insert(command.end(), {(installed / std::string(BundleLayout::appExecutable)).string(), "--background-update"});
        return command;
    }

    // What the person's runs left running (the previous version reopened without a display ends by
    // itself) is ended before the user goes.
    static void endProcessesOf(uid_t user) {
        const auto endedBy = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::vector<pid_t> left;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/proc", error)) {
                struct stat status {};
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") == std::string::npos && ::stat(entry.path().c_str(), &status) == 0 &&
                    status.st_uid == user)
                    left.push_back(static_cast<pid_t>(std::stoi(name)));
            }
            if (left.empty()) break;
            if (std::chrono::steady_clock::now() >= endedBy)
                for (const pid_t pid : left) (void)::kill(pid, SIGKILL);
            std::this_thread::sleep_for(50ms);
        }
    }

    testing::BuildTreeTemporaryFolder trial;
    testing::BuildTreeTemporaryFolder candidateFolder;
    std::optional<standins::RelayStandIn> relay;
    testing::XvfbDisplay display;
    std::string group;
    fs::path installed;
    std::string oldVersion;
    std::string newVersion;
    // Version 2's signed manifest and its archive, as the release server publishes them.
    std::string manifestDocument;
    std::string artifact;
};

TEST_F(InstalledSelfUpdate, TheBackgroundLaneInstallsASignedNewerReleaseAndKeepsItOnceItProvesItsStart) {
    const fs::path kept = privateFolder(trial.path() / "kept");
    // The lane, then a wait for the supervisor's receipt, which is copied out of the namespace's
    // /root before it goes. Its output: "lane:<status>", then "receipt" or "no-receipt"; or
    // "no-namespace" when there is no private mount namespace here.
    const std::string script = R"script(set -eu
kept="$1"; shift
mount -t tmpfs -o mode=0700 tmpfs /root 2>/dev/null || { echo no-namespace; exit 0; }
receipts=/root/.local/share/Vantle/PrivateUpdateReceipts/v1
recorded() { [ -n "$(ls -A "$receipts" 2>/dev/null || true)" ]; }
code=0
"$@" > "$kept/lane.json" || code=$?
echo "lane:$code"
i=0; while [ $code -eq 0 ] && ! recorded && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
if recorded; then cp -- "$receipts"/* "$kept/"; echo receipt; else echo no-receipt; fi
)script";
    std::vector<std::string> arguments{"--mount", "--propagation", "private",      "/bin/sh", "-c", script,
                                       "sh",      kept.string(),   "/usr/bin/env", "-i"};
    for (std::string variable : trialEnvironment()) arguments.push_back(std::move(variable));
    arguments.insert(arguments.end(), {"HOME=/root", "DISPLAY=" + display.name(), "PATH=/usr/bin:/bin",
                                       (installed / std::string(BundleLayout::appExecutable)).string(), "--background-update"});
    // The release stays published: a launch-health run looks for no update, so the new version
    // asks the release server nothing before it quits.
    if (const auto why = testing::whyNoPrivateMountNamespace()) GTEST_SKIP() << *why;
    const RootRun run = runAsRoot(testing::unshareProgram, arguments);
    if (run.out == "no-namespace\n") GTEST_SKIP() << "no private mount namespace for a /root of its own: " << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string laneText = testing::readText(kept / "lane.json");
    const fs::path failure = failureRecordOf(trial.path() / "state", 0);
    EXPECT_EQ(run.out, "lane:0\nreceipt\n") << laneText << run.err << (fs::exists(failure) ? testing::readText(failure) : "");
    const nlohmann::json receipt = nlohmann::json::parse(laneText.empty() ? "{}" : laneText);
    EXPECT_EQ(receipt.value("decision", ""), "install") << laneText;
    EXPECT_EQ(receipt.value("offeredVersion", ""), newVersion) << laneText;
    ASSERT_TRUE(receipt.contains("transactionId")) << laneText;
    const std::string transaction = receipt["transactionId"];
    // The new version was started by a background update: once the supervisor has kept it, it
    // quits again (and asked the release server nothing meanwhile).
    const fs::path runningNew = installed / std::string(BundleLayout::appExecutable);
    const auto quitBy = std::chrono::steady_clock::now() + 180s;
    while (processesRunning(runningNew) > 0 && std::chrono::steady_clock::now() < quitBy) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(processesRunning(runningNew), 0u) << "the new version stayed running after a background update";
    {
        std::string lines;
        for (const auto& line : relay->requestLines()) lines += line + "\n";
        EXPECT_EQ(relay->requestsStartingWith("GET /download"), 1u) << lines;
        EXPECT_EQ(relay->requestsStartingWith("GET /version"), 1u) << "only the lane's own check: " << lines;
    }

    // The supervisor's own record: the new version acknowledged its start and was kept.
    const fs::path recorded = kept / (transaction + ".json");
    // The folder showed an entry; the receipt itself is renamed into place a moment later.
    ASSERT_TRUE(testing::eventually(30s, [&] { return fs::exists(recorded); })) << run.out;
    const nlohmann::json supervised = nlohmann::json::parse(testing::readText(recorded));
    EXPECT_EQ(supervised.value("result", ""), "success") << supervised.dump() << run.err;
    EXPECT_EQ(supervised.value("previousVersion", ""), oldVersion) << supervised.dump();
    EXPECT_EQ(supervised.value("candidateVersion", ""), newVersion) << supervised.dump();
    EXPECT_FALSE(supervised.contains("failureCode")) << supervised.dump();

    // Version 2 stands at the install location in the installed form.
    EXPECT_EQ(testing::versionOf(installed), newVersion);
    const gid_t protectedGroup = ::getgrnam(group.c_str())->gr_gid;
    struct stat status {};
    ASSERT_EQ(::lstat(installed.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    for (const auto& [executable, mode, inGroup] :
         {std::tuple{"Contents/MacOS/Vantle", 02755u, true}, std::tuple{"Contents/MacOS/vantle", 02755u, true},
          std::tuple{"Contents/MacOS/vt-custody-broker", 0750u, true}, std::tuple{"Contents/MacOS/vt-update-install", 0755u, false}}) {
        ASSERT_EQ(::lstat((installed / executable).c_str(), &status), 0) << executable;
        EXPECT_EQ(status.st_uid, 0u) << executable;
        EXPECT_EQ(status.st_gid, inGroup ? protectedGroup : 0u) << executable;
        EXPECT_EQ(status.st_mode & 07777, mode) << executable;
    }
    // No earlier build is left beside it, and the finished transaction cannot be rolled back.
    const fs::path journal = installed.parent_path() / ("." + installed.stem().string() + "-update-journal");
    for (const auto& entry : fs::directory_iterator(installed.parent_path()))
        if (entry.path() != journal) {
            EXPECT_EQ(entry.path(), installed) << "left beside the app: " << entry.path();
        }
    const RootRun rollback = runAsRoot(installed / std::string(BundleLayout::updateInstallStep), {"rollback", transaction});
    EXPECT_EQ(rollback.out, "refused transaction-closed\n") << rollback.err;
    EXPECT_EQ(testing::versionOf(installed), newVersion);
}

// A person's update: the installed app runs as a throw-away user, who holds no administrator's
// rights, and its background lane hands the release to the supervisor. The installed app holds
// the protected group, so the kernel hides its executable from that user's own processes; the
// supervisor's check of its parent must pass all the same and go on to pkexec. In a private mount
// namespace pkcheck and pkexec are stand-ins: pkcheck says this user may run the step without a
// password (as an administrator's polkit rule would), pkexec records how it was called and answers
// as an unauthorized pkexec does (127), and the supervisor rolls back and records why.
TEST_F(InstalledSelfUpdate, APersonsSupervisorPassesItsParentCheckAndAsksPkexecForTheStep) {
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv", "/usr/bin/pkexec", "/usr/bin/pkcheck"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    if (const auto closed = testing::folderClosedToOthers(trial.path()))
        GTEST_SKIP() << *closed << " cannot be passed through by other users";
    testing::ThrowAwayUser person("vtf04-");
    ASSERT_TRUE(person.made());
    const PersonFolders folders = personFolders(person);
    const fs::path& own = folders.own;
    const fs::path& home = folders.home;
    const fs::path standIns = own / "stand-ins";
    fs::create_directory(standIns);
    fs::permissions(standIns, fs::perms(0755), fs::perm_options::replace);
    testing::writeText(standIns / "pkcheck",
                       "#!/bin/sh\necho \"$(id -u) $*\" >> \"$HOME/pkcheck-calls\"\n"
                       "[ \"$1 $2 $3\" = \"--action-id " VANTLE_POLKIT_ACTION " --process\" ]\n");
    testing::writeText(standIns / "pkexec", "#!/bin/sh\necho \"$(id -u) $*\" >> \"$HOME/pkexec-calls\"\nexit 127\n");
    for (const char* name : {"pkcheck", "pkexec"}) fs::permissions(standIns / name, fs::perms(0755), fs::perm_options::replace);

    const std::string script = R"script(set -eu
standins="$1"; shift
mount --bind "$standins/pkcheck" /usr/bin/pkcheck 2>/dev/null || { echo no-namespace; exit 0; }
mount --bind "$standins/pkexec" /usr/bin/pkexec
exec "$@"
)script";
    const fs::path step = installed / std::string(BundleLayout::updateInstallStep);
    std::vector<std::string> arguments{"--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", standIns.string()};
    for (std::string part : personsBackgroundLane(person, folders)) arguments.push_back(std::move(part));
    if (const auto why = testing::whyNoPrivateMountNamespace()) GTEST_SKIP() << *why;
    const RootRun run = runAsRoot(testing::unshareProgram, arguments);
    if (run.out == "no-namespace\n") GTEST_SKIP() << "no private mount namespace for stand-ins of pkcheck and pkexec: " << run.err;
    const fs::path failure = failureRecordOf(folders.own / "state", person.uid());
    ASSERT_EQ(run.code, 0) << run.out << run.err << (fs::exists(failure) ? testing::readText(failure) : "");
    const nlohmann::json receipt = nlohmann::json::parse(run.out);
    EXPECT_EQ(receipt.value("decision", ""), "install") << run.out;
    ASSERT_TRUE(receipt.contains("transactionId")) << run.out;
    const std::string transaction = receipt["transactionId"];
    // The lane asked polkit whether its user may run the step without a password.
    const std::string asked = testing::readText(home / "pkcheck-calls");
    EXPECT_EQ(asked.rfind(std::to_string(person.uid()) + " --action-id " VANTLE_POLKIT_ACTION " --process ", 0), 0u) << asked;

    // The supervisor's record: the step was asked for through pkexec, which refused, and the
    // previous version stayed.
    const fs::path recorded = home / ".local/share/Vantle/PrivateUpdateReceipts/v1" / (transaction + ".json");
    const auto recordedBy = std::chrono::steady_clock::now() + 300s;
    while (!fs::exists(recorded) && std::chrono::steady_clock::now() < recordedBy) std::this_thread::sleep_for(50ms);
    // The folder showed an entry; the receipt itself is renamed into place a moment later.
    ASSERT_TRUE(testing::eventually(30s, [&] { return fs::exists(recorded); })) << "the supervisor recorded nothing";
    const nlohmann::json supervised = nlohmann::json::parse(testing::readText(recorded));
    EXPECT_EQ(supervised.value("result", ""), "rollback-complete") << supervised.dump();
    const std::string calls = fs::exists(home / "pkexec-calls") ? testing::readText(home / "pkexec-calls") : "";
    EXPECT_EQ(calls.rfind(std::to_string(person.uid()) + " " + step.string() + " install " + transaction + " ", 0), 0u) << calls;
    EXPECT_EQ(testing::versionOf(installed), oldVersion);

    endProcessesOf(person.uid());
}

// A person's update that goes through: the real pkexec, under a polkit daemon of the test's own on
// a private system bus in a private mount namespace, whose one rule lets this throw-away user run
// the installed step without a password (as an administrator's rule would). The step moves the
// earlier build into its root-only kept folder, which the person cannot look into; the new build,
// started by the supervisor as the person, must trust its supervisor all the same (through the
// step's journal and the kernel's record of the supervisor) and prove its start, and the
// supervisor finishes the transaction: no earlier build is left and its rollback is refused.
TEST_F(InstalledSelfUpdate, APersonsUpdateThroughPkexecStartsTheNewBuildWhichTrustsItsSupervisorAndIsKept) {
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv", "/usr/bin/pkexec", "/usr/bin/pkcheck",
                             "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    if (const auto closed = testing::folderClosedToOthers(trial.path()))
        GTEST_SKIP() << *closed << " cannot be passed through by other users";
    testing::ThrowAwayUser person("vtf04-");
    ASSERT_TRUE(person.made());
    struct EndPersonsProcesses {
        uid_t user;
        ~EndPersonsProcesses() { endProcessesOf(user); }
    } endPersonsProcesses{person.uid()};
    const PersonFolders folders = personFolders(person);
    const fs::path busConfig = testing::PrivatePolkitBus::writeConfiguration(folders.own);
    const fs::path rule = folders.own / "50-person.rules";
    testing::writeText(rule, "polkit.addRule(function(action, subject) {\n  if (action.id == \"" VANTLE_POLKIT_ACTION
                             "\" && subject.user == \"" +
                                 person.name() + "\") return polkit.Result.YES;\n});\n");
    fs::permissions(rule, fs::perms(0644), fs::perm_options::replace);
    const fs::path receipts = folders.home / ".local/share/Vantle/PrivateUpdateReceipts/v1";
    // The lane runs as the person; the bus and the polkit daemon stay until the supervisor has
    // recorded its outcome (its finish asks pkexec too). Output: "lane:<status>", then "receipt"
    // or "no-receipt"; "no-namespace" or "no-polkit" when the private bus could not be set up.
    const std::string script = R"script(set -eu
actions="$1"; config="$2"; rule="$3"; receipts="$4"; lane="$5"; shift 5
mkdir -p /run/dbus /usr/share/polkit-1/actions /usr/share/polkit-1/rules.d /etc/polkit-1/rules.d 2>/dev/null || true
mount -t tmpfs -o mode=0755 tmpfs /run/dbus 2>/dev/null || { echo no-namespace; exit 0; }
for folder in /usr/share/polkit-1/actions /usr/share/polkit-1/rules.d /etc/polkit-1/rules.d; do
  mount -t tmpfs -o mode=0755 tmpfs "$folder" || { echo no-namespace; exit 0; }
done
cp -- "$actions"/*.policy /usr/share/polkit-1/actions/
cp -- "$rule" /etc/polkit-1/rules.d/
dbus-daemon --config-file="$config" --nofork >/dev/null 2>&1 & bus=$!
trap 'kill $bus ${polkit:-} 2>/dev/null || true' EXIT
i=0; while [ ! -S /run/dbus/system_bus_socket ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 & polkit=$!
i=0; while ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:org.freedesktop.PolicyKit1 >/dev/null 2>&1; do
  i=$((i+1)); [ $i -lt 50 ] || { echo no-polkit; exit 0; }; sleep 0.1
done
recorded() { [ -n "$(ls -A "$receipts" 2>/dev/null || true)" ]; }
code=0
"$@" > "$lane" || code=$?
echo "lane:$code"
i=0; while [ $code -eq 0 ] && ! recorded && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done
if recorded; then echo receipt; else echo no-receipt; fi
)script";
    const fs::path lane = folders.own / "lane.json";
    std::vector<std::string> arguments{"--mount",
                                       "--propagation",
                                       "private",
                                       "/bin/sh",
                                       "-c",
                                       script,
                                       "sh",
                                       (trial.path() / "root/usr/share/polkit-1/actions").string(),
                                       busConfig.string(),
                                       rule.string(),
                                       receipts.string(),
                                       lane.string()};
    for (std::string part : personsBackgroundLane(person, folders, {"DISPLAY=" + display.name()})) arguments.push_back(std::move(part));
    if (const auto why = testing::whyNoPrivateMountNamespace()) GTEST_SKIP() << *why;
    const RootRun run = runAsRoot(testing::unshareProgram, arguments);
    if (run.out == "no-polkit\n") GTEST_SKIP() << "the polkit daemon did not start on the private system bus";
    if (run.out == "no-namespace\n") GTEST_SKIP() << "no private mount namespace for a system bus of its own: " << run.err;
    const fs::path failure = failureRecordOf(folders.own / "state", person.uid());
    const std::string laneText = fs::exists(lane) ? testing::readText(lane) : "";
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "lane:0\nreceipt\n") << laneText << run.err << (fs::exists(failure) ? testing::readText(failure) : "");
    const nlohmann::json receipt = nlohmann::json::parse(laneText.empty() ? "{}" : laneText);
    EXPECT_EQ(receipt.value("decision", ""), "install") << laneText;
    ASSERT_TRUE(receipt.contains("transactionId")) << laneText;
    const std::string transaction = receipt["transactionId"];

    // The supervisor's record: the new build acknowledged its start (it trusted its supervisor)
    // and was kept.
    const fs::path recorded = receipts / (transaction + ".json");
    // The folder showed an entry; the receipt itself is renamed into place a moment later.
    ASSERT_TRUE(testing::eventually(30s, [&] { return fs::exists(recorded); }))
        << run.out << (fs::exists(failure) ? testing::readText(failure) : "");
    const nlohmann::json supervised = nlohmann::json::parse(testing::readText(recorded));
    EXPECT_EQ(supervised.value("result", ""), "success") << supervised.dump();
    EXPECT_FALSE(supervised.contains("failureCode")) << supervised.dump();
    EXPECT_EQ(supervised.value("previousVersion", ""), oldVersion) << supervised.dump();
    EXPECT_EQ(testing::versionOf(installed), newVersion);
    // No earlier build is left beside it, its journal entry is final and its rollback is refused.
    const fs::path journal = installed.parent_path() / ("." + installed.stem().string() + "-update-journal");
    for (const auto& entry : fs::directory_iterator(installed.parent_path()))
        if (entry.path() != journal) {
            EXPECT_EQ(entry.path(), installed) << "left beside the app: " << entry.path();
        }
    const std::string entry = testing::readText(journal / transaction);
    EXPECT_EQ(entry.rfind("vantle.update-journal.v1 final " + std::to_string(person.uid()) + " ", 0), 0u) << entry;
    const RootRun rollback = runAsRoot(installed / std::string(BundleLayout::updateInstallStep), {"rollback", transaction});
    EXPECT_EQ(rollback.out, "refused transaction-closed\n") << rollback.err;
    EXPECT_EQ(testing::versionOf(installed), newVersion);
}

// The menu of a person's running app: version 1 of the trial install runs as the tray app (on a
// bare X server, its fallback window) in a private mount namespace whose /root is a folder of the
// test. Its first check finds version 2 and, on a tenant build with no assist session open, tries
// it at once; the release server has no archive yet and answers 404 with a page, so the attempt is
// rejected, the menu offers version 2 with the rejection, and the installed app stays version 1.
// Once the archive is published the person opens the menu and chooses the update with the
// keyboard; the supervisor installs it, starts version 2 from the install location and keeps it,
// and version 2 goes on running as the person's app.
TEST_F(InstalledSelfUpdate, TheMenuOffersANewerReleaseAfterARejectedAttemptAndInstallsItWhenChosen) {
    if (!testing::XvfbDisplay::xdotoolAvailable()) GTEST_SKIP() << "needs xdotool (scripts/install-deps)";
    const fs::path home = privateFolder(trial.path() / "home");
    if (std::string why; !privateRootCanBeBound(home, why)) GTEST_SKIP() << "no private mount namespace for a /root of its own: " << why;
    // The person has chosen what this computer is for: no onboarding window opens beside the app's.
    TestHooks::setHomeOverride(home);
    {
        UserDefaults defaults = UserDefaults::standard();
        UseProfileStore::save(UseProfile::assistOnly(), defaults);
    }
    TestHooks::setHomeOverride(std::nullopt);
    relay->publishRelease(manifestDocument, std::nullopt);

    const fs::path executable = installed / std::string(BundleLayout::appExecutable);
    const fs::path errors = trial.path() / "app-errors";
    const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFile, 0);
    ChildProcessOptions options;
    options.executable = testing::unshareProgram;
    options.arguments = {
        "--mount", "--propagation", "private",      "/bin/sh", "-c", "mount --bind \"$1\" /root 2>/dev/null || exit 75\nshift\nexec \"$@\"",
        "sh",      home.string(),   "/usr/bin/env", "-i"};
    for (std::string variable : trialEnvironment()) options.arguments.push_back(std::move(variable));
    options.arguments.insert(options.arguments.end(),
                             {"HOME=/root", "DISPLAY=" + display.name(), "PATH=/usr/bin:/bin", executable.string()});
    options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    options.workingDirectory = "/";
    options.standardError = ChildStream::fromDescriptor(errorFile);
    ChildProcess app = ChildProcess::spawn(options);
    ::close(errorFile);
    // Whatever runs the installed app when the test ends (version 2, started by the supervisor, is
    // not this test's child) is ended by its process id.
    struct EndRunning {
        fs::path executable;
        ChildProcess& app;
        ~EndRunning() {
            for (const pid_t pid : processesOf(executable)) (void)::kill(pid, SIGTERM);
            if (!testing::eventually(20s, [&] { return processesOf(executable).empty(); }))
                for (const pid_t pid : processesOf(executable)) (void)::kill(pid, SIGKILL);
            if (app.isRunning()) app.waitOrForceEnd(5s);
        }
    } endRunning{executable, app};
    const auto appErrors = [&] { return "app: " + testing::readText(errors); };

    // The first attempt: the archive's address answers 404, and the digest rejects the page.
    const fs::path vantleData = home / ".local/share/Vantle";
    const fs::path failure = failureRecordOf(trial.path() / "state", 0);
    ASSERT_TRUE(testing::eventually(180s, [&] { return fs::exists(failure) || !app.isRunning(); })) << appErrors();
    if (!app.isRunning()) {
        const ChildExitStatus status = app.wait();
        if (status.exited && status.code == 75) GTEST_SKIP() << "no private mount namespace for a /root of its own";
        FAIL() << "the app ended (" << status.code << ") " << appErrors();
    }
    EXPECT_NE(testing::readText(failure).find(newVersion), std::string::npos) << testing::readText(failure);
    EXPECT_EQ(relay->requestsStartingWith("GET /download"), 1u);
    EXPECT_EQ(testing::versionOf(installed), oldVersion) << "a rejected attempt changed the installed app";
    EXPECT_EQ(processesOf(executable), std::vector<pid_t>{app.pid()});

    // The app's own windows (the fallback window and, while it shows, the menu), by its process.
    const auto windowsOf = [&](pid_t pid) {
        std::vector<std::string> ids;
        std::istringstream lines(stringOf(display.xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).standardOutput));
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    };
    // Opens the menu with the fallback window's Menu button, at its right edge half-way down, as a
    // person would; once the menu shows, how many windows the app shows without it.
    const auto openMenu = [&](pid_t pid) -> std::optional<std::size_t> {
        std::string window;
        if (!testing::eventually(120s, [&] {
                window = stringOf(display.xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Vantle$"})
                                      .standardOutput);
                return !window.empty();
            }))
            return std::nullopt;
        window = window.substr(0, window.find('\n'));
        const std::size_t before = windowsOf(pid).size();
        const auto frame = display.geometry(window);
        if (frame.count("WIDTH") == 0 || frame.at("WIDTH") < 100) return std::nullopt;
        display.xdotool({"mousemove", "--window", window, std::to_string(frame.at("WIDTH") - 45), std::to_string(frame.at("HEIGHT") / 2)});
        display.xdotool({"click", "1"});
        if (!testing::eventually(60s, [&] { return windowsOf(pid).size() > before; })) return std::nullopt;
        return before;
    };

    relay->publishRelease(manifestDocument, artifact);
    const auto withoutMenu = openMenu(app.pid());
    ASSERT_TRUE(withoutMenu.has_value()) << "the menu did not open " << appErrors();
    display.saveScreen("update-offered-after-a-rejected-attempt");
    // "Update to v<version>" is the menu's first entry that can be chosen: it carries the U. A key
    // that reaches the server before the menu holds the keyboard is typed again while it shows.
    EXPECT_TRUE(testing::eventually(180s,
                                    [&] {
                                        if (relay->requestsStartingWith("GET /download") > 1) return true;
                                        if (windowsOf(app.pid()).size() > *withoutMenu) display.xdotool({"key", "u"});
                                        return false;
                                    }))
        << "choosing the update downloaded nothing " << appErrors();

    const fs::path receipts = vantleData / "PrivateUpdateReceipts/v1";
    const auto recorded = [&] {
        std::error_code error;
        return fs::exists(receipts, error) && !fs::is_empty(receipts, error);
    };
    const auto whatHappened = [&] {
        std::string text = appErrors() + (app.isRunning() ? "version 1 runs\n" : "version 1 ended\n");
        for (const auto& line : relay->requestLines()) text += line + "\n";
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(vantleData, error); !error && entry != fs::recursive_directory_iterator();
             entry.increment(error))
            text += entry->path().string() + "\n";
        return text;
    };
    ASSERT_TRUE(testing::eventually(300s, recorded)) << "the supervisor recorded nothing " << whatHappened();
    // Version 1 handed over and quit.
    ASSERT_TRUE(testing::eventually(120s, [&] { return !app.isRunning(); })) << "version 1 kept running";
    const ChildExitStatus ended = app.wait();
    EXPECT_TRUE(ended.exited && ended.code == 0) << ended.code << appErrors();

    fs::path receipt;
    for (const auto& entry : fs::directory_iterator(receipts)) receipt = entry.path();
    const nlohmann::json supervised = nlohmann::json::parse(testing::readText(receipt));
    EXPECT_EQ(supervised.value("result", ""), "success") << supervised.dump() << appErrors();
    EXPECT_EQ(supervised.value("previousVersion", ""), oldVersion) << supervised.dump();
    EXPECT_EQ(supervised.value("candidateVersion", ""), newVersion) << supervised.dump();
    EXPECT_EQ(relay->requestsStartingWith("GET /download"), 2u);
    EXPECT_EQ(testing::versionOf(installed), newVersion);

    // Version 2 proved its start to the supervisor (its bundle's version against the one it was
    // installed as) and runs on from the install location: a person's update, not a background one.
    std::vector<pid_t> running;
    ASSERT_TRUE(testing::eventually(120s, [&] { return (running = processesOf(executable)).size() == 1; }))
        << running.size() << " processes run the installed app";
    EXPECT_NE(running.front(), app.pid());
    ASSERT_TRUE(openMenu(running.front()).has_value()) << "version 2 shows no menu";
    display.saveScreen("menu-of-the-installed-update");
    display.xdotool({"key", "Escape"});
    EXPECT_EQ(processesOf(executable), running) << "version 2 did not stay running";
}

}  // namespace
}  // namespace vantle
