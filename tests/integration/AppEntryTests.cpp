// Runs the real app executable of the staged bundle against a temporary home.

#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistTunnelDaemon.h"
#include "Vantle/Diagnostics/DiagnosticsLane.h"
#include "Vantle/Entry/AppEntry.h"
#include "Vantle/Entry/CompanionCLIInstaller.h"
#include "Vantle/Entry/GUIInstanceOwnership.h"
#include "Vantle/Entry/LaneTable.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/UpdateLanes/BackgroundUpdateLane.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

const fs::path bundle = VANTLE_BUNDLE_DIR;
using testing::staged::app;

using testing::readText;

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

struct AppRun {
    ChildExitStatus status;
    std::string out;
    std::string err;
};

class AppEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Until main() hands the run to the entry, the staged executable is a stand-in.
        AppRun probe = run({"--no-such-lane"});
        if (probe.status.code == 78 && probe.err.find("not part of this build") != std::string::npos)
            GTEST_SKIP() << "the staged Vantle does not run the app entry yet";
        // Each test starts from an empty home.
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    AppRun run(const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = arguments;
        options.environment = {"VANTLE_TEST_HOME=" + home_.string(), "PATH=/usr/bin:/bin",
                               "SSH_AUTH_SOCK=/tmp/agent\nLD_PRELOAD=/tmp/x.so"};
        for (const auto& variable : state_.environment()) options.environment.push_back(variable);
        for (const auto& variable : extraEnvironment_) options.environment.push_back(variable);
        auto result = ChildProcess::run(options, {}, std::chrono::seconds(30));
        return {result.status, stringOf(result.standardOutput), stringOf(result.standardError)};
    }

    fs::path lockFile() const { return home_ / ".local/share/Vantle/Runtime/v1/gui-instance.lock"; }

    const vantle::testing::TemporaryFolder homeFolder_{"vantle-app-entry", "/tmp"};
    const fs::path home_ = homeFolder_.path();
    std::vector<std::string> extraEnvironment_;
    vantle::testing::ProtectedStateStandIn state_;
};

// Nothing at all below the home: no lock, no migration, no companion tool.
bool isEmptyFolder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

TEST_F(AppEntryTest, UnknownLaneIsAnsweredWithItsErrorDocumentAndStatus64) {
    AppRun result = run({"--no-such-lane", "--json"});
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 64);
    EXPECT_EQ(result.out, "{\"message\":\"This version of Vantle has no '--no-such-lane' command.\",\"status\":\"error\"}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(isEmptyFolder(home_)) << "an unknown lane is answered before the home is touched";
}

// The toolkit's options would configure the setgid app (a plugin to load, a style sheet that
// unmasks the password field), so they, and every other word that is neither a lane nor a GUI
// argument, end the run with the usage sentence before anything else, a display or not.
TEST_F(AppEntryTest, EveryOtherCommandLineIsRefusedBeforeTheHomeIsTouched) {
    const fs::path styleSheet = home_.parent_path() / (home_.filename().string() + ".qss");
    std::ofstream(styleSheet) << "QLineEdit { qproperty-echoMode: 0 }\n";
    const std::vector<std::vector<std::string>> refused = {
        {"-platformpluginpath", "/tmp", "-platform", "offscreen"},
        {"-stylesheet", styleSheet.string()},
        {"-style", "fusion"},
        {"-qwindowgeometry", "10x10+0+0"},
        {"plain-word"},
        {"--show-setup", "--json"},
        {"--show-secrets", "-stylesheet", styleSheet.string()},
    };
    for (const auto& arguments : refused) {
        for (bool display : {false, true}) {
            fs::remove_all(home_);
            fs::create_directories(home_);
            extraEnvironment_ = display ? std::vector<std::string>{"DISPLAY=:99"} : std::vector<std::string>{};
            AppRun result = run(arguments);
            EXPECT_TRUE(result.status.exited) << arguments.front();
            EXPECT_EQ(result.status.code, 64) << arguments.front();
            EXPECT_EQ(result.err, AppEntry::usageSentence) << arguments.front();
            EXPECT_EQ(result.out, "") << arguments.front();
            EXPECT_TRUE(isEmptyFolder(home_)) << arguments.front();
        }
    }
    fs::remove(styleSheet);
}

TEST_F(AppEntryTest, GUIRunsClaimTheLockAndLeaveAtOnceWhileAnotherProcessHoldsIt) {
    const std::vector<std::vector<std::string>> guiRuns = {{}, {"--show-secrets"}, {"--show-setup", "--show-secrets"}};
    // These runs have no display: past the lock, each says so in one sentence and fails.
    const std::string noDisplay =
        "Vantle needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set, so there is nowhere to show its menu.\n";
    for (const auto& arguments : guiRuns) {
        AppRun free = run(arguments);
        EXPECT_TRUE(free.status.exited);
        EXPECT_EQ(free.status.code, 69);
        EXPECT_EQ(free.err, noDisplay);
        EXPECT_TRUE(fs::exists(lockFile()));
    }

    TestHooks::setHomeOverride(home_);
    auto held = GUIInstanceOwnership::acquire(GUIInstanceOwnership::applicationLockFilePath());
    for (const auto& arguments : guiRuns) {
        auto started = std::chrono::steady_clock::now();
        AppRun busy = run(arguments);
        EXPECT_TRUE(busy.status.exited);
        EXPECT_EQ(busy.status.code, 0);
        EXPECT_EQ(busy.err.find("graphical session"), std::string::npos) << "the run went past the lock: " << busy.err;
        EXPECT_EQ(busy.out, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }

    // A lane run beside the GUI is not held up by the lock.
    EXPECT_EQ(run({"--no-such-lane"}).status.code, 64);
}

TEST_F(AppEntryTest, LaneRunInstallsTheCompanionAndThePathBlockOnceAndASecondRunChangesNothing) {
    fs::path payload = bundle / "Contents/MacOS/vantle";
    ASSERT_TRUE(fs::exists(payload)) << "build the vantle target too";
    struct passwd* account = ::getpwuid(::getuid());
    std::string shell = account != nullptr && account->pw_shell != nullptr && account->pw_shell[0] != '\0' ? account->pw_shell : "/bin/sh";
    auto profile = CompanionCLIInstaller::shellProfile(home_, shell);

    AppRun first = run({"--diagnostics", "--no-such-option"});
    ASSERT_EQ(first.status.code, 64);
    EXPECT_EQ(first.err, "");
    fs::path installed = home_ / ".local/bin/vantle";
    // A link to the bundle's own tool, which keeps its group; a copy would not.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(installed)));
    EXPECT_EQ(fs::read_symlink(installed), fs::canonical(payload));
    struct stat installedBefore {};
    ASSERT_EQ(::lstat(installed.c_str(), &installedBefore), 0);

    struct stat profileBefore {};
    if (profile) {
        std::string text = readText(*profile);
        EXPECT_EQ(occurrences(text, CompanionCLIInstaller::managedBlock), 1u);
        EXPECT_EQ(occurrences(text, CompanionCLIInstaller::beginMarker), 1u);
        ASSERT_EQ(::stat(profile->c_str(), &profileBefore), 0);
    }

    AppRun second = run({"--diagnostics", "--no-such-option"});
    ASSERT_EQ(second.status.code, 64);
    struct stat installedAfter {};
    ASSERT_EQ(::lstat(installed.c_str(), &installedAfter), 0);
    EXPECT_EQ(installedAfter.st_ino, installedBefore.st_ino);
    EXPECT_EQ(installedAfter.st_mtim.tv_sec, installedBefore.st_mtim.tv_sec);
    EXPECT_EQ(installedAfter.st_mtim.tv_nsec, installedBefore.st_mtim.tv_nsec);
    if (profile) {
        struct stat profileAfter {};
        ASSERT_EQ(::stat(profile->c_str(), &profileAfter), 0);
        EXPECT_EQ(profileAfter.st_ino, profileBefore.st_ino);
        EXPECT_EQ(profileAfter.st_mtim.tv_nsec, profileBefore.st_mtim.tv_nsec);
        EXPECT_EQ(occurrences(readText(*profile), CompanionCLIInstaller::managedBlock), 1u);
    }
}

TEST_F(AppEntryTest, EveryLaneOfTheTableRunsInItsPhase) {
    // The assist tunnel daemon and its fallback supervisor become long-running services whatever
    // follows their flag; their own tests run them. Here they only have to sit after the migrations.
    const std::set<std::string_view> services{AssistTunnelDaemonLane::flag, AssistLaunchAgent::supervisorFlag};
    for (const LaneRow& row : LaneTable::rows()) {
        for (std::string_view flag : row.flags) {
            if (services.contains(flag)) {
                EXPECT_EQ(row.phase, LanePhase::afterMigrations) << flag;
                continue;
            }
            fs::remove_all(home_);
            fs::create_directories(home_);
            AppRun result = run({std::string(flag), "--no-such-option"});
            EXPECT_TRUE(result.status.exited) << flag;
            EXPECT_EQ(result.out.find("This version of Vantle has no"), std::string::npos) << flag << ": " << result.out;
            // The background update holds the one GUI lock while it decides, so that a tray app
            // started meanwhile leaves the update to it (its own tests say when); no other lane takes it.
            if (flag != BackgroundUpdateLane::flag) {
                EXPECT_FALSE(fs::exists(lockFile())) << flag;
            }
            // The companion tool is refreshed after the migrations: only those lanes see it.
            EXPECT_EQ(fs::exists(home_ / ".local/bin/vantle"), row.phase == LanePhase::afterMigrations) << flag;
            if (!row.usage.empty()) {
                EXPECT_EQ(result.status.code, 64) << flag;
                EXPECT_EQ(result.out, stringOf(OperatorLaneOutput::encodedError(row.usage))) << flag;
            }
        }
    }
}

TEST_F(AppEntryTest, CompanionFailureIsReportedAndTheRunGoesOn) {
    // A folder where the companion must go: the copy cannot be put in place.
    fs::create_directories(home_ / ".local/bin/vantle/inside");
    AppRun result = run({"--diagnostics", "--no-such-option"});
    EXPECT_EQ(result.status.code, 64);
    EXPECT_TRUE(result.err.starts_with("Vantle companion update failed: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    EXPECT_EQ(result.out, stringOf(OperatorLaneOutput::encodedError(DiagnosticsLane::usageMessage)));
}

}  // namespace
}  // namespace vantle
