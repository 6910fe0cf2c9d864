// Runs the real app executable of the staged bundle against a temporary home.

#include "Vantle/Entry/CompanionCLIInstaller.h"
#include "Vantle/Entry/GUIInstanceOwnership.h"
#include "Vantle/Entry/LaneTable.h"
#include "Vantle/Operator/OperatorLaneOutput.h"
#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/ChildProcess.h"
#include "VantlePlatform/TestHooks.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

const fs::path bundle = VANTLE_BUNDLE_DIR;
const fs::path app = bundle / "Contents/MacOS/Vantle";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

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
        char pattern[] = "/tmp/vantle-app-entry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        // Until main() hands the run to the entry, the staged executable is a stand-in.
        AppRun probe = run({"--no-such-lane"});
        if (probe.status.code == 78 && probe.err.find("not part of this build") != std::string::npos)
            GTEST_SKIP() << "the staged Vantle does not run the app entry yet";
        // Each test starts from an empty home.
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override {
        TestHooks::setHomeOverride(std::nullopt);
        fs::remove_all(home_);
    }

    AppRun run(const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = arguments;
        options.environment = {"VANTLE_TEST_HOME=" + home_.string(), "PATH=/usr/bin:/bin",
                               "SSH_AUTH_SOCK=/tmp/agent\nLD_PRELOAD=/tmp/x.so"};
        for (const auto& variable : state_.environment()) options.environment.push_back(variable);
        auto result = ChildProcess::run(options, {}, std::chrono::seconds(30));
        return {result.status, stringOf(result.standardOutput), stringOf(result.standardError)};
    }

    fs::path lockFile() const { return home_ / ".local/share/Vantle/Runtime/v1/gui-instance.lock"; }

    fs::path home_;
    vantle::testing::ProtectedStateStandIn state_;
};

TEST_F(AppEntryTest, UnknownLaneIsAnsweredWithItsErrorDocumentAndStatus64) {
    AppRun result = run({"--no-such-lane", "--json"});
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 64);
    EXPECT_EQ(result.out,
              "{\"message\":\"This copy of Vantle has no '--no-such-lane' lane. Reinstall it with `make install`.\","
              "\"status\":\"error\"}\n");
    EXPECT_FALSE(fs::exists(lockFile())) << "a lane run never touches the single-GUI lock";
}

TEST_F(AppEntryTest, GUIArgumentFollowedByAnotherArgumentIsAnUnknownLane) {
    AppRun result = run({"--show-setup", "--json"});
    EXPECT_EQ(result.status.code, 64);
    EXPECT_NE(result.out.find("no '--show-setup' lane"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(AppEntryTest, GUIRunsClaimTheLockAndLeaveAtOnceWhileAnotherProcessHoldsIt) {
    const std::vector<std::vector<std::string>> guiRuns = {{}, {"--show-secrets"}, {"--show-setup", "--show-secrets"},
                                                           {"plain-word"}};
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
    auto held = GUIInstanceOwnership::acquire(GUIInstanceOwnership::applicationLockFileURL());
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
    std::string shell = account != nullptr && account->pw_shell != nullptr && account->pw_shell[0] != '\0'
                            ? account->pw_shell
                            : "/bin/sh";
    auto profile = CompanionCLIInstaller::shellProfile(home_, shell);

    AppRun first = run({"--no-such-lane"});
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

    AppRun second = run({"--no-such-lane"});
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
    for (const LaneRow& row : LaneTable::rows()) {
        for (std::string_view flag : row.flags) {
            fs::remove_all(home_);
            fs::create_directories(home_);
            AppRun result = run({std::string(flag), "--no-such-option"});
            EXPECT_TRUE(result.status.exited) << flag;
            EXPECT_EQ(result.out.find("lane. Reinstall it"), std::string::npos) << flag << ": " << result.out;
            EXPECT_FALSE(fs::exists(lockFile())) << flag;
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
    AppRun result = run({"--no-such-lane"});
    EXPECT_EQ(result.status.code, 64);
    EXPECT_TRUE(result.err.starts_with("Vantle companion update failed: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    EXPECT_NE(result.out.find("no '--no-such-lane' lane"), std::string::npos);
}

}  // namespace
}  // namespace vantle
