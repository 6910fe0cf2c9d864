// The real staged app and `vantle recovery restore` of the real tool over a temporary home with a
// protected state stand-in: a restore run whose app is killed right after it opened the isolation
// lease, or right after the helper claimed it, leaves the lease on disk. The reconciliation status
// lane of the next start reports the isolation while the lease still belongs to its (dead) app, and
// a later start settles the lease and the lane reports the isolation over. Run as an ordinary user on a
// virtual display, the app starts the real confined helper, whose window shows before the app is killed;
// and a whole restore through that helper, driven with real X input, puts the state back.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "support/ByteSearch.h"
#include "support/FileContents.h"
#include "support/OtherUsers.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TestSession.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

namespace vantle {
namespace recoveryisolatione2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

struct LaneRun {
    int status = -1;
    std::string out;
    std::string err;
};

class RecoveryIsolationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        testing::writeText(home_.path() / "device-auth", "allow\n");
    }

    fs::path vault() const { return home_.path() / ".local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1"; }
    // The lease lives in the user's protected state folder.
    fs::path leaseFile() const { return state_->userFolder() / "RecoveryControl/v2/lease.json"; }

    LaneRun shell(const std::string& line, const std::vector<std::string>& extra = {}) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home_.path() / "device-auth").string(),
                               "PATH=/usr/bin:/bin",
                               "APP=" + app.string(),
                               "TOOL=" + tool.string(),
                               "VAULT=" + vault().string()};
        for (const std::string& variable : state_->environment()) options.environment.push_back(variable);
        for (const std::string& variable : extra) options.environment.push_back(variable);
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, ByteView{}, 120s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    // What the reconciliation status lane of a fresh start of the app says: isolation or not.
    std::optional<bool> isolationReported() {
        const LaneRun run = shell(R"("$APP" --recovery-reconciliation-status)");
        if (run.status != 0) {
            ADD_FAILURE() << "the lane ended " << run.status << ": " << run.out << run.err;
            return std::nullopt;
        }
        const nlohmann::json receipt = nlohmann::json::parse(run.out);
        EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-reconciliation-status.v1");
        return receipt.at("isolationActive").get<bool>();
    }

    // A personal recovery vault at the default place, enrolled and confirmed through the engine.
    void enroll() {
        using PersonalRecoveryFixture::TableResolver;
        const fs::path a = replicas_.path() / "a";
        const fs::path b = replicas_.path() / "b";
        fs::create_directories(a);
        fs::create_directories(b);
        auto coordinator = std::make_shared<const RecoveryReplicaCoordinator>(
            std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
                {a, {a, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|1"}},
                {b, {b, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|1"}}}));
        const RecoveryReplicaAdmission admission = coordinator->admit(vault(), {a, b});
        const PersonalRecoveryEngine engine(coordinator);
        std::vector<RecoveryVaultInventoryInput> inventory;
        inventory.push_back({"dynamic:device-identity", std::nullopt});
        inventory.push_back({"vt:release-signing", SecretBytes(ByteView(bytesOf(std::string(64, 'k'))))});
        const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(admission, inventory, 1800000000);
        auto session = engine.resumeEnrollment(prepared, admission, [](const std::string&) {});
        session->replicateAndVerify(1800000001);
        session->confirmWriteDown(exposedText(session->phraseForSingleDisplay()));
    }

    // `vantle recovery restore` whose app is killed at the crash point.
    void restoreKilledAt(const std::string& point) {
        const LaneRun run = shell(R"("$TOOL" recovery restore --vault "$VAULT")", {"VANTLE_TEST_CRASH_POINT=" + point});
        EXPECT_NE(run.status, 0) << run.out << run.err;
        killedRun_ = run.out + run.err;
    }
    std::string killedRun_;

    std::shared_ptr<testing::ProtectedStateStandIn> state_ = testing::sharedProtectedState();
    testing::TemporaryFolder home_{"vt-recovery-isolation-e2e"};
    testing::TemporaryFolder runtime_{"vt-recovery-isolation-run"};
    testing::TemporaryFolder replicas_{"vt-recovery-isolation-replicas"};
};

TEST_F(RecoveryIsolationEndToEnd, WithoutALeaseTheLaneReportsNoIsolation) {
    EXPECT_EQ(isolationReported(), std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(leaseFile()));
}

// Killed after the helper claimed the lease: the helper ends with its app, so the next start
// finds a lease whose helper is gone, settles and removes it, and its lane reports no isolation.
TEST_F(RecoveryIsolationEndToEnd, ALeaseWhoseAppAndHelperWereKilledIsSettledAtTheNextStart) {
    enroll();
    restoreKilledAt("recovery-launcher.after-claim");
    ASSERT_TRUE(fs::exists(leaseFile())) << "the killed run left no lease: " << killedRun_;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<bool> reported;
    while ((reported = isolationReported()) == std::optional<bool>(true) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);  // the helper may take a moment to see its app gone
    EXPECT_EQ(reported, std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(leaseFile()));
}

// Killed before any helper was started: the lease awaits a helper, and for a short while belongs to
// the app that opened it; starts in that while report the isolation and keep the lease, a start
// after it settles the lease.
TEST_F(RecoveryIsolationEndToEnd, ALeaseAKilledAppLeftIsReportedThenSettled) {
    enroll();
    restoreKilledAt("recovery-launcher.after-begin");
    ASSERT_TRUE(fs::exists(leaseFile())) << "the killed run left no lease: " << killedRun_;
    EXPECT_EQ(isolationReported(), std::optional<bool>(true));
    EXPECT_TRUE(fs::exists(leaseFile()));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<bool> reported;
    while ((reported = isolationReported()) == std::optional<bool>(true) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1s);  // the awaiting lease's grace runs out
    EXPECT_EQ(reported, std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(leaseFile()));
}

// The real confined helper of a restore run, started by the real app as an ordinary user on a
// virtual display: when the app is killed while the helper's window shows, the helper ends with it
// and the next start of the app settles the lease it left.
TEST(RecoveryIsolationOfAnOrdinaryUser, ALeaseWhoseAppWasKilledWhileItsHelperShowedIsSettledAtTheNextStart) {
    if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the app as an ordinary user";
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable() || !ChildProcess::canExecute("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs Xvfb, xdotool and setpriv";
    if (auto closed = testing::folderClosedToOthers(app.parent_path())) GTEST_SKIP() << *closed << " is closed to other users";
    constexpr uid_t nobody = 65534;
    testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    testing::TemporaryFolder home("vt-recovery-isolation-user"), runtime("vt-recovery-isolation-user-run"),
        state("vt-recovery-isolation-user-state");
    for (const fs::path& folder : {home.path(), runtime.path(), state.path()}) ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    const fs::path answers = home.path() / "device-auth";
    testing::writeText(answers, "allow\n");
    ASSERT_EQ(::chown(answers.c_str(), nobody, nobody), 0);
    const std::string group = testing::ProtectedStateStandIn::groupName(nobody);
    const fs::path lease = state.path() / std::to_string(nobody) / "RecoveryControl/v2/lease.json";
    const auto asTheUser = [&](std::vector<std::string> arguments) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        options.arguments = {"--reuid=65534", "--regid=65534", "--init-groups", app.string()};
        for (std::string& argument : arguments) options.arguments.push_back(std::move(argument));
        options.environment = {"VANTLE_TEST_HOME=" + home.path().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime.path().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers.string(),
                               "VANTLE_TEST_STATE_ROOT=" + state.path().string(),
                               "VANTLE_TEST_GROUP=" + group,
                               "PATH=/usr/bin:/bin",
                               "DISPLAY=" + display.name()};
        testing::addUsersSession(options.environment, runtime.path(), nobody, nobody);
        options.workingDirectory = "/";
        return options;
    };
    const auto isolationReported = [&]() -> std::optional<bool> {
        const ChildProcess::Result run = ChildProcess::run(asTheUser({"--recovery-reconciliation-status"}), ByteView{}, 120s);
        if (!run.status.exited || run.status.code != 0) return std::nullopt;
        return nlohmann::json::parse(stringOf(run.standardOutput)).at("isolationActive").get<bool>();
    };

    ChildProcessOptions restore = asTheUser({"--recovery-restore", "--vault", (home.path() / "vault").string()});
    restore.standardOutput = ChildStream::pipe();
    ChildProcess running = ChildProcess::spawn(restore);
    ASSERT_TRUE(testing::eventually(30s, [&] { return !display.firstVisibleWindow("Vantle Recovery").empty(); }))
        << "the helper showed no window";
    display.saveScreen("rece2e-restore-helper-before-kill", "VANTLE_RECOVERY_SCREENSHOTS");
    std::string helper;
    std::ifstream(fs::path("/proc") / std::to_string(running.pid()) / "task" / std::to_string(running.pid()) / "children") >> helper;
    ASSERT_FALSE(helper.empty()) << "the app has no helper child";
    ASSERT_TRUE(fs::exists(lease));
    ASSERT_EQ(::kill(running.pid(), SIGKILL), 0);
    (void)running.waitOrForceEnd(30s);
    // The helper sees its channel closed and ends; the lease stays until an app starts.
    EXPECT_TRUE(testing::eventually(30s, [&] { return display.visibleWindows("Vantle Recovery").empty(); }));
    EXPECT_TRUE(fs::exists(lease));
    EXPECT_EQ(isolationReported(), std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(lease));
}

// `Vantle --recovery-restore` as an ordinary user: the vault typed into the helper's panel and the
// words typed into its field with real X input; the lane ends 0 with a value-free receipt, the
// group registry is back byte for byte in the protected state and the lease is closed.
TEST(RecoveryIsolationOfAnOrdinaryUser, ARestoreThroughTheConfinedHelperPutsTheStateBack) {
    if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the app as an ordinary user";
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable() || !ChildProcess::canExecute("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs Xvfb, xdotool and setpriv";
    if (auto closed = testing::folderClosedToOthers(app.parent_path())) GTEST_SKIP() << *closed << " is closed to other users";
    constexpr uid_t nobody = 65534;
    testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    testing::TemporaryFolder home("vt-recovery-restore-user"), runtime("vt-recovery-restore-user-run"),
        state("vt-recovery-restore-user-state"), local("vt-recovery-restore-user-local");
    for (const fs::path& folder : {home.path(), runtime.path(), state.path()}) ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    const fs::path answers = home.path() / "device-auth";
    testing::writeText(answers, "allow\n");
    ASSERT_EQ(::chown(answers.c_str(), nobody, nobody), 0);
    // The vault, enrolled by the engine into a folder of /mnt the user owns.
    fs::create_directories("/mnt");
    std::string pattern = "/mnt/vt-rece2e-XXXXXX";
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
    const fs::path other = local.path() / "b";
    fs::create_directory(other);
    const std::string registry = R"({"groups":["rece2e-planted-registry"]})";
    const std::string credential = "rece2e-planted-operator-credential-0123456789";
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
        items.push_back(RecoveryVaultFixture::item("vt:release-signing", credential));
        phrase = PersonalRecoveryFixture::enrolledPhrase(engine, admission, items);
    }
    ::chown(owned.c_str(), nobody, nobody);
    for (const auto& entry : fs::recursive_directory_iterator(owned)) ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    const std::string group = testing::ProtectedStateStandIn::groupName(nobody);
    ChildProcessOptions options;
    options.executable = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--init-groups", app.string(), "--recovery-restore", "--vault", vault.string()};
    options.environment = {"VANTLE_TEST_HOME=" + home.path().string(),
                           "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                           "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime.path().string(),
                           "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers.string(),
                           "VANTLE_TEST_STATE_ROOT=" + state.path().string(),
                           "VANTLE_TEST_GROUP=" + group,
                           "PATH=/usr/bin:/bin",
                           "DISPLAY=" + display.name()};
    testing::addUsersSession(options.environment, runtime.path(), nobody, nobody);
    options.workingDirectory = "/";
    options.standardOutput = ChildStream::pipe();
    ChildProcess running = ChildProcess::spawn(options);
    std::string window;
    ASSERT_TRUE(testing::eventually(30s, [&] { return !(window = display.firstVisibleWindow("Vantle Recovery")).empty(); }));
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
    // Under load the Return that chose the folder can reach the window's own "Choose Vault…" once
    // the panel has gone and open it again, and a panel that comes up takes what is typed next. A
    // panel that shows is cancelled, which changes nothing; one is looked for over a second and a
    // half, as it may still come up from a key typed before. Whether there was one.
    const auto closePanels = [&display] {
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
    // Typed again while a panel that came up meanwhile took the words; the field is emptied
    // first, so that a part typed before is not kept in front of the words.
    for (int attempt = 0; attempt < 3; ++attempt) {
        display.xdotool({"windowfocus", "--sync", window});
        if (attempt == 0) display.xdotool({"key", "Tab"});
        display.xdotool({"key", "ctrl+a"});
        display.xdotool({"type", "--delay", "2", phrase});
        display.saveScreen("rece2e-restore-typed", "VANTLE_RECOVERY_SCREENSHOTS");
        display.xdotool({"key", "Return"});
        // The restore ends on the helper's screen that says the computer is restored; its Done
        // ends the run. A folder panel that shows took the words instead.
        if (display.endedAfterDone(
                "^Vantle Recovery$", [&] { return !running.isRunning(); }, 30s,
                [&] { return !display.visibleWindows("Choose Recovery Vault").empty(); }))
            break;
        if (!closePanels()) break;
        display.xdotool({"windowfocus", "--sync", window});
        display.xdotool({"key", "Tab"});
    }
    const ChildExitStatus status = running.waitOrForceEnd(90s);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(running.standardOutput(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    EXPECT_TRUE(status.exited && status.code == 0) << out;
    for (const std::string& value : {std::string("rece2e-planted-registry"), credential, phrase.substr(0, 20)})
        EXPECT_EQ(out.find(value), std::string::npos) << "the lane's output holds a restored value";
    const nlohmann::json receipt = nlohmann::json::parse(out);
    EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-restore.v1");
    EXPECT_EQ(receipt.at("status"), "restored");
    // The group registry lives in the protected state, where the app reads it.
    EXPECT_EQ(testing::readText(state.path() / std::to_string(nobody) / "Groups/v1/groups.json"), registry)
        << "the registry file is not back byte for byte";
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/Vantle/Groups/v1/groups.json")) << "the registry went to its old place";
    EXPECT_FALSE(fs::exists(state.path() / std::to_string(nobody) / "RecoveryControl/v2/lease.json")) << "the lease stayed";
}

}  // namespace recoveryisolatione2e
}  // namespace vantle
