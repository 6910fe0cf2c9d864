// The installed vt-update-install on a trial install made by the real install-bundle (a temporary
// root and a throw-away group, as root): called directly, as an administrator's own run or the
// supervisor of a root session calls it, it swaps a verified candidate in and back and refuses
// every tampered candidate on its own; and through the real pkexec, when a polkit daemon can be
// started on a private system bus, under the action file the install put in place.

#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/PrivatePolkitBus.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using StepRun = vantle::testing::PrivatePolkitBus::Run;
using vantle::testing::PrivatePolkitBus::runProgram;

class InstalledUpdateStep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        candidateFolder = new vantle::testing::BuildTreeTemporaryFolder();
        const fs::path candidate = vantle::testing::copyStagedBundle(candidateFolder->path());
        vantle::testing::setVersion(candidate, vantle::testing::bumped(vantle::testing::versionOf(candidate)));
        vantle::testing::signBundle(candidate);
    }
    static void TearDownTestSuite() {
        delete candidateFolder;
        candidateFolder = nullptr;
    }
    static fs::path candidate() { return candidateFolder->path() / "Vantle.app"; }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a trial install with its group, as root (as CI does)";
        for (const char* tool : {"/usr/sbin/groupadd", "/usr/sbin/groupdel", "/usr/bin/setpriv"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        std::random_device random;
        group = "vantle-up-" + std::to_string(random() % 100000000);
        root = trial.path() / "root";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
        const StepRun install =
            runProgram(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                       {"--bundle", (fs::path(VANTLE_BINARY_DIR) / "Vantle.app").string(), "--root", root.string(), "--group", group});
        ASSERT_EQ(install.code, 0) << install.err;
        installed = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        step = installed / std::string(BundleLayout::updateInstallStep);
        oldVersion = vantle::testing::versionOf(installed);
        newVersion = vantle::testing::versionOf(candidate());
        transaction = "upd_" + Uuid::randomDigits();
    }
    void TearDown() override {
        if (!group.empty() && ::getgrnam(group.c_str()) != nullptr) (void)runProgram("/usr/sbin/groupdel", {group});
        // The run group the install made beside it.
        if (!group.empty() && ::getgrnam((group + "-run").c_str()) != nullptr) (void)runProgram("/usr/sbin/groupdel", {group + "-run"});
    }

    // A root-owned private work folder holding this archive and a manifest of that version and
    // digest, as the user side leaves it.
    fs::path workWith(const std::vector<vantle::testing::ZipEntry>& entries, std::optional<std::string> version = {},
                      std::optional<std::string> digest = {}) {
        const fs::path work = trial.path() / ("vt-update-" + Uuid::random());
        fs::create_directory(work);
        fs::permissions(work, fs::perms(0700), fs::perm_options::replace);
        vantle::testing::writeZip(work / "artifact.zip", entries);
        vantle::testing::writeText(
            work / "release-manifest.json",
            vantle::testing::manifestText(version.value_or(newVersion), digest.value_or(vantle::testing::digestOf(work / "artifact.zip"))));
        return work;
    }

    // Beside the installed app only the step's journal may stand: no kept copy, no staging.
    void expectOnlyTheInstalledApp(const std::string& situation, const std::optional<std::string>& version = std::nullopt) {
        EXPECT_EQ(vantle::testing::versionOf(installed), version.value_or(oldVersion)) << situation;
        for (const auto& entry : fs::directory_iterator(installed.parent_path()))
            if (entry.path() != journal()) {
                EXPECT_EQ(entry.path(), installed) << situation << ": left " << entry.path();
            }
    }
    fs::path kept() const { return installed.parent_path() / ("." + installed.stem().string() + "-" + transaction); }
    fs::path journal() const { return installed.parent_path() / ("." + installed.stem().string() + "-update-journal"); }

    static inline vantle::testing::BuildTreeTemporaryFolder* candidateFolder = nullptr;
    vantle::testing::BuildTreeTemporaryFolder trial;
    std::string group;
    fs::path root;
    fs::path installed;
    fs::path step;
    std::string oldVersion;
    std::string newVersion;
    std::string transaction;
};

TEST_F(InstalledUpdateStep, SwapsAVerifiedCandidateInAndBackKeepingTheInstalledForm) {
    struct stat status {};
    ASSERT_EQ(::lstat(step.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << "the step is no setuid program: only pkexec or root run it as root";
    const fs::path action = root / "usr/share/polkit-1/actions" / (std::string(VANTLE_POLKIT_ACTION) + ".policy");
    ASSERT_EQ(::lstat(action.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    const std::string policy = vantle::testing::readText(action);
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + step.string() + "</annotate>"), std::string::npos);
    EXPECT_NE(policy.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos) << policy;

    const fs::path work = workWith(vantle::testing::entriesOfBundle(candidate(), "Vantle.app"));
    const StepRun install = runProgram(step, {"install", transaction, work.string()});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    EXPECT_EQ(install.out, "installed " + transaction + "\n");
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
    const gid_t protectedGroup = ::getgrnam(group.c_str())->gr_gid;
    for (const auto& [executable, mode, inGroup] :
         {std::tuple{"Contents/MacOS/Vantle", 02755u, true}, std::tuple{"Contents/MacOS/vantle", 02755u, true},
          std::tuple{"Contents/MacOS/vt-custody-broker", 0750u, true}, std::tuple{"Contents/MacOS/vt-update-install", 0755u, false}}) {
        ASSERT_EQ(::lstat((installed / executable).c_str(), &status), 0) << executable;
        EXPECT_EQ(status.st_uid, 0u) << executable;
        EXPECT_EQ(status.st_gid, inGroup ? protectedGroup : 0u) << executable;
        EXPECT_EQ(status.st_mode & 07777, mode) << executable;
    }
    // The previous app is kept in a folder only root may enter: the person cannot start its
    // set-group-ID programs, not even by their full path.
    EXPECT_EQ(vantle::testing::versionOf(kept() / "Vantle.app"), oldVersion);
    ASSERT_EQ(::lstat(kept().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const StepRun person =
        runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", "exec \"$1\" --version", "sh",
                                        (kept() / "Vantle.app/Contents/MacOS/vantle").string()});
    EXPECT_EQ(person.code, 126) << person.out << person.err;
    EXPECT_NE(person.err.find("Permission denied"), std::string::npos) << person.err;

    // Only the user who opened a transaction (or root) closes it.
    EXPECT_EQ(runProgram(step, {"rollback", transaction}, {"PKEXEC_UID=65534"}).out, "refused invalid-arguments\n");
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);

    const StepRun back = runProgram(step, {"rollback", transaction});
    ASSERT_EQ(back.code, 0) << back.out;
    EXPECT_EQ(back.out, "rolled-back " + transaction + "\n");
    expectOnlyTheInstalledApp("after a rollback");
    EXPECT_EQ(runProgram(step, {"rollback", transaction}).out, "rolled-back " + transaction + "\n") << "a rollback done is done";
    EXPECT_EQ(runProgram(step, {"finish", transaction}).out, "refused transaction-closed\n");
    EXPECT_EQ(runProgram(step, {"install", transaction, work.string()}).out, "refused invalid-arguments\n") << "no replay";
    expectOnlyTheInstalledApp("after a refused replay");
}

TEST_F(InstalledUpdateStep, AFinishedUpdateKeepsNoEarlierBuildAndRefusesItsRollback) {
    const StepRun install =
        runProgram(step, {"install", transaction, workWith(vantle::testing::entriesOfBundle(candidate(), "Vantle.app")).string()});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    const StepRun finish = runProgram(step, {"finish", transaction});
    ASSERT_EQ(finish.code, 0) << finish.out << finish.err;
    EXPECT_EQ(finish.out, "finished " + transaction + "\n");
    expectOnlyTheInstalledApp("a finished update", newVersion);
    const StepRun back = runProgram(step, {"rollback", transaction});
    EXPECT_EQ(back.code, 1);
    EXPECT_EQ(back.out, "refused transaction-closed\n");
    expectOnlyTheInstalledApp("a refused rollback", newVersion);
    // The journal, readable by the person's side, says so.
    const std::string entry = vantle::testing::readText(journal() / transaction);
    EXPECT_EQ(entry.rfind("vantle.update-journal.v1 final 0 ", 0), 0u) << entry;
    struct stat status {};
    ASSERT_EQ(::lstat((journal() / transaction).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(InstalledUpdateStep, ARollbackRefusesAKeptCopyThatIsNotInItsInstalledForm) {
    struct Case {
        const char* situation;
        std::function<void(const fs::path& app)> damage;
    };
    const gid_t protectedGroup = ::getgrnam(group.c_str())->gr_gid;
    const std::vector<Case> cases{
        {"the app without its set-group-ID bit",
         [](const fs::path& app) { fs::permissions(app / "Contents/MacOS/Vantle", fs::perms(0755), fs::perm_options::replace); }},
        {"the broker open to all",
         [](const fs::path& app) {
             fs::permissions(app / "Contents/MacOS/vt-custody-broker", fs::perms(0755), fs::perm_options::replace);
         }},
        {"the tool of another group",
         [protectedGroup](const fs::path& app) {
             ASSERT_EQ(::chown((app / "Contents/MacOS/vantle").c_str(), 0, protectedGroup + 1), 0);
             fs::permissions(app / "Contents/MacOS/vantle", fs::perms(02755), fs::perm_options::replace);
         }},
        {"an executable changed", [](const fs::path& app) { std::ofstream(app / "Contents/MacOS/vt-assistd", std::ios::app) << "x"; }},
    };
    for (const Case& c : cases) {
        transaction = "upd_" + Uuid::randomDigits();
        ASSERT_EQ(
            runProgram(step, {"install", transaction, workWith(vantle::testing::entriesOfBundle(candidate(), "Vantle.app")).string()}).code,
            0)
            << c.situation;
        c.damage(kept() / "Vantle.app");
        const StepRun back = runProgram(step, {"rollback", transaction});
        EXPECT_EQ(back.out, "refused candidate-rejected\n") << c.situation;
        EXPECT_EQ(vantle::testing::versionOf(installed), newVersion) << c.situation << ": the damaged copy stays aside";
        // Put right for the next case: the candidate is finished.
        ASSERT_EQ(runProgram(step, {"finish", transaction}).code, 0) << c.situation;
        // The next case updates from a fresh trial of the old version.
        fs::remove_all(installed);
        fs::remove_all(journal());
        ASSERT_EQ(runProgram(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                             {"--bundle", (fs::path(VANTLE_BINARY_DIR) / "Vantle.app").string(), "--root", root.string(), "--group", group})
                      .code,
                  0);
    }
}

TEST_F(InstalledUpdateStep, RefusesEveryTamperedCandidateOnItsOwn) {
    using vantle::testing::ZipEntry;
    const auto bundle = vantle::testing::entriesOfBundle(candidate(), "Vantle.app");
    auto changed = [&](const std::string& name, const std::function<void(ZipEntry&)>& change) {
        auto entries = bundle;
        for (auto& entry : entries)
            if (entry.name == name) change(entry);
        return entries;
    };
    auto plus = [&](const ZipEntry& more) {
        auto entries = bundle;
        entries.push_back(more);
        return entries;
    };
    struct Case {
        const char* situation;
        fs::path work;
        std::vector<std::string> environment;
        const char* line;
    };
    const std::vector<Case> cases{
        {"archive digest differs from the manifest",
         workWith(bundle, std::nullopt, std::string(64, '0')),
         {},
         "refused artifact-integrity-rejected\n"},
        {"a second app", workWith(plus({"Other.app/", "", AE_IFDIR, 0755, ""})), {}, "refused candidate-rejected\n"},
        {"a link out of the tree",
         workWith(plus({"Vantle.app/Contents/escape", "", AE_IFLNK, 0777, "/etc"})),
         {},
         "refused candidate-rejected\n"},
        {"a setuid file",
         workWith(changed("Vantle.app/Contents/MacOS/vt-assistd", [](ZipEntry& entry) { entry.permissions = 04755; })),
         {},
         "refused candidate-rejected\n"},
        {"an executable not matching the code-signing policy",
         workWith(changed("Vantle.app/Contents/MacOS/vantle", [](ZipEntry& entry) { entry.contents[200] ^= 1; })),
         {},
         "refused candidate-rejected\n"},
        {"a version that does not match the manifest",
         workWith(bundle, vantle::testing::bumped(newVersion)),
         {},
         "refused candidate-rejected\n"},
        {"a work folder that is not the asking user's", workWith(bundle), {"PKEXEC_UID=65534"}, "refused unsafe-work-directory\n"},
    };
    for (const auto& c : cases) {
        // Each attempt is a transaction of its own: a refused one stays closed in the journal.
        transaction = "upd_" + Uuid::randomDigits();
        const StepRun run = runProgram(step, {"install", transaction, c.work.string()}, c.environment);
        EXPECT_EQ(run.code, 1) << c.situation;
        EXPECT_EQ(run.out, c.line) << c.situation;
        expectOnlyTheInstalledApp(c.situation);
    }

    // A person's own run of the step holds no privilege: it refuses before it reads anything.
    const fs::path work = workWith(bundle);
    const StepRun unprivileged = runProgram(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", step.string(), "install", transaction, work.string()});
    EXPECT_EQ(unprivileged.out, "refused not-privileged\n") << unprivileged.err;
    EXPECT_EQ(unprivileged.code, 1);
    expectOnlyTheInstalledApp("an unprivileged run");
}

TEST_F(InstalledUpdateStep, AStepKilledAtAnyPointLeavesAWholeAppThatTheRollbackRestores) {
    const auto bundle = vantle::testing::entriesOfBundle(candidate(), "Vantle.app");
    auto killedAt = [&](const char* point, const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = step;
        options.arguments = arguments;
        options.environment = {"PATH=/usr/bin:/bin", std::string("VANTLE_TEST_CRASH_POINT=") + point};
        const auto result = ChildProcess::run(options, {}, 180s);
        EXPECT_TRUE(!result.status.exited && result.status.signal == SIGKILL) << point << ": " << stringOf(result.standardOutput);
    };
    struct Case {
        const char* point;
        bool swapped;
    };
    for (const Case& c : {Case{"update-install-archive-copied", false}, Case{"update-install-before-exchange", false},
                          Case{"update-install-after-exchange", true}}) {
        transaction = "upd_" + Uuid::randomDigits();
        killedAt(c.point, {"install", transaction, workWith(bundle).string()});
        EXPECT_EQ(vantle::testing::versionOf(installed), c.swapped ? newVersion : oldVersion) << c.point;
        // What the supervisor does next: the rollback leaves the old app, and nothing else, there.
        (void)runProgram(step, {"rollback", transaction});
        expectOnlyTheInstalledApp(c.point);
    }
    // A rollback killed before its exchange leaves the new app whole; run again, it restores.
    transaction = "upd_" + Uuid::randomDigits();
    ASSERT_EQ(runProgram(step, {"install", transaction, workWith(bundle).string()}).code, 0);
    killedAt("update-rollback-before-exchange", {"rollback", transaction});
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
    EXPECT_EQ(runProgram(step, {"rollback", transaction}).out, "rolled-back " + transaction + "\n");
    expectOnlyTheInstalledApp("a rollback run again");
    // Killed after its exchange: the old app stands; run again, it clears the refused candidate.
    transaction = "upd_" + Uuid::randomDigits();
    ASSERT_EQ(runProgram(step, {"install", transaction, workWith(bundle).string()}).code, 0);
    killedAt("update-rollback-after-exchange", {"rollback", transaction});
    EXPECT_EQ(vantle::testing::versionOf(installed), oldVersion);
    EXPECT_EQ(runProgram(step, {"rollback", transaction}).out, "rolled-back " + transaction + "\n");
    expectOnlyTheInstalledApp("a rollback stopped after its exchange, run again");
    // A finish killed before the kept copy went leaves the new app and the open transaction; the
    // supervisor's second request finishes it.
    transaction = "upd_" + Uuid::randomDigits();
    ASSERT_EQ(runProgram(step, {"install", transaction, workWith(bundle).string()}).code, 0);
    killedAt("update-finish-before-removal", {"finish", transaction});
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
    EXPECT_EQ(runProgram(step, {"finish", transaction}).out, "finished " + transaction + "\n");
    expectOnlyTheInstalledApp("a finish run again", newVersion);
    EXPECT_EQ(runProgram(step, {"rollback", transaction}).out, "refused transaction-closed\n");
}

// Real pkexec needs a polkit daemon on the system bus. The test starts its own in a private mount
// namespace (root is always authorized; a person with no administrator to ask is not), where a bus of its own stands at the system bus's
// address and the actions folder holds only the action the install wrote, so the machine's own bus and policies stay untouched.
TEST_F(InstalledUpdateStep, RunsThroughPkexecUnderTheInstalledAction) {
    for (const char* tool : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/unshare"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool << " to start a polkit daemon on a private system bus";
    const fs::path busConfig = vantle::testing::PrivatePolkitBus::writeConfiguration(trial.path());
    const fs::path work = workWith(vantle::testing::entriesOfBundle(candidate(), "Vantle.app"));
    // The script's output is pkexec's answer; "no-namespace" or "no-polkit" when the private bus
    // or its polkit daemon could not be set up.
    const std::string script = vantle::testing::PrivatePolkitBus::script(R"(pkexec "$@"
# A person's own pkexec with no administrator to ask: refused before the step runs.
code=0
setpriv --reuid=65534 --regid=65534 --clear-groups pkexec "$1" rollback "$3" >/dev/null 2>&1 || code=$?
echo "unprivileged:$code"
)");
    const auto run = vantle::testing::PrivatePolkitBus::run(script, root / "usr/share/polkit-1/actions", busConfig,
                                                            {step.string(), "install", transaction, work.string()});
    if (run.out == "no-polkit\n") GTEST_SKIP() << "the polkit daemon did not start on the private system bus";
    if (run.out == "no-namespace\n") GTEST_SKIP() << "no private mount namespace for a system bus of its own: " << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "installed " + transaction + "\nunprivileged:127\n");
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion) << "the unauthorized rollback did not run";
}

}  // namespace
}  // namespace vantle
