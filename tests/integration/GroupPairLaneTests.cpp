// `Vantle --group-pair` of the real staged app: its grammar errors, its refusal without a
// display, and under a virtual X server of its own the ceremony window, the time-out receipt,
// a newer run ending an older one, and a pid file that names an unrelated process.

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TestSession.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

using testing::staged::app;
using testing::staged::stagedBundle;
// "Payments — Confirm devices": xdotool matches bytes, and the dash is three of them.
const std::string windowTitle = "^Payments .* Confirm devices$";

using testing::staged::LaneRun;

using testing::staged::errorDocument;

using testing::readText;

// The file's first line, without its line feed.
std::string SingleLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class GroupPairLane : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
        fs::create_directory(runtimeFolder());
        fs::permissions(runtimeFolder(), fs::perms::owner_all, fs::perm_options::replace);
    }

    // This user's folder below the runtime root, as the person's runtime folder.
    fs::path runtimeFolder() const { return runtime_.path() / std::to_string(::getuid()); }

    ChildProcessOptions options(std::vector<std::string> arguments, bool withDisplay) const {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(), "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(), "VANTLE_TEST_GROUP=" + state_.group(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               // Nothing listens there: the ceremony's relay calls fail at once.
                               "VANTLE_TEST_RELAY_BASE_URL=https://127.0.0.1:9", "PATH=/usr/bin:/bin"};
        if (withDisplay) options.environment.push_back("DISPLAY=" + display_.name());
        // A lane ended by the newer run's SIGKILL would leave a bus it autolaunched, and Qt
        // without a runtime folder makes /tmp/runtime-<user>: the test's runtime root holds both.
        testing::addNoSessionBus(options.environment, runtime_.path());
        options.environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder().string());
        options.workingDirectory = home_.path();
        options.standardOutput = ChildStream::pipe();
        // A lane that ends early (Qt cannot reach the display, an abort) says why in the test's log.
        options.standardError = ChildStream::inherit();
        return options;
    }

    LaneRun run(std::vector<std::string> arguments, bool withDisplay = false, std::chrono::seconds limit = 120s) const {
        ChildProcess::Result result = ChildProcess::run(options(std::move(arguments), withDisplay), {}, limit);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // The display, and the group "Payments" of project "payments" made by the app's own lane.
    void prepareCeremony() {
        ASSERT_TRUE(testing::XvfbDisplay::available() && testing::XvfbDisplay::xdotoolAvailable()) << "needs Xvfb and xdotool";
        ASSERT_TRUE(display_.start("1280x800x24"));
        const LaneRun created = run({"--group-create", "Payments"});
        ASSERT_EQ(created.status, 0) << created.out;
    }

    fs::path pidFile() const { return home_.path() / ".local/share/Vantle/group-pair.pid"; }

    static LaneRun finish(ChildProcess& process, std::chrono::seconds limit) {
        const ChildExitStatus status = process.waitOrForceEnd(limit);
        return {status.exited ? status.code : 128 + status.signal, stringOf(readAll(process.standardOutput()))};
    }

    static Bytes readAll(int descriptor) {
        Bytes bytes;
        std::uint8_t buffer[4096];
        for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
        return bytes;
    }

    testing::TemporaryFolder home_{"vt-pair-home"};
    testing::TemporaryFolder runtime_{"vt-pair-run"};
    testing::ProtectedStateStandIn state_;
    testing::XvfbDisplay display_;
};

TEST_F(GroupPairLane, RefusesABadCommandLineAndARunWithoutADisplay) {
    const std::string usage = "Usage: Vantle --group-pair --project <id> [--timeout <seconds>]";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
        int status;
    } cases[] = {
        {{"--group-pair"}, usage, 64},
        {{"--group-pair", "--project"}, "Missing argument after --project", 64},
        {{"--group-pair", "--project", "payments", "--wait", "5"}, "Unknown option: --wait", 64},
        {{"--group-pair", "--project", "pay/ments"}, usage, 64},
        {{"--group-pair", "--project", "payments"},
         "Device authentication needs a graphical session for its password dialog: neither DISPLAY nor WAYLAND_DISPLAY is set",
         1},
    };
    for (const auto& c : cases) {
        const LaneRun lane = run(c.arguments);
        EXPECT_EQ(lane.status, c.status) << c.arguments.back();
        EXPECT_EQ(lane.out, errorDocument(c.message)) << c.arguments.back();
    }
    EXPECT_FALSE(fs::exists(pidFile())) << "a refused run takes no lock";
}

TEST_F(GroupPairLane, WithNoPeerTheRunTimesOutAfterThirtySecondsWithTheGroupsNextStep) {
    prepareCeremony();
    if (HasFatalFailure()) return;
    const LaneRun status = run({"--group-status", "payments"});
    ASSERT_EQ(status.status, 0) << status.out;

    const auto started = std::chrono::steady_clock::now();
    ChildProcess lane = ChildProcess::spawn(options({"--group-pair", "--project", "payments", "--timeout", "1"}, true));
    EXPECT_TRUE(eventually(20s, [&] { return !display_.visibleWindows(windowTitle).empty(); })) << "the ceremony window never showed";
    EXPECT_EQ(SingleLine(readText(pidFile())), std::to_string(lane.pid()));
    const LaneRun ended = finish(lane, 60s);
    const auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(ended.status, 1) << ended.out;
    EXPECT_GE(waited, 30s);
    EXPECT_LT(waited, 34s);
    const nlohmann::json expected = {{"status", "timeout"},
                                     {"project", "payments"},
                                     {"displayName", "Payments"},
                                     {"nextAction", nlohmann::json::parse(status.out).at("nextAction")},
                                     {"message", "The pairing ceremony timed out before both people finished."}};
    EXPECT_EQ(ended.out, expected.dump() + "\n");
    EXPECT_FALSE(fs::exists(pidFile())) << "released before the receipt";
    EXPECT_TRUE(display_.visibleWindows(windowTitle).empty());
}

TEST_F(GroupPairLane, AGroupAlreadyConfirmedCompletesWithoutWaitingForAnyone) {
    prepareCeremony();
    if (HasFatalFailure()) return;
    // Every party's device custody-verified, as a finished ceremony leaves the registry.
    TestHooks::setHomeOverride(home_.path());
    {
        GroupRegistry registry;
        SecretGroup group = registry.groups().front();
        for (Party& party : group.parties)
            for (DeviceKeyReference& device : party.devices) device.custodyVerifiedAt = group.updatedAt;
        registry.upsert(group);
    }
    TestHooks::setHomeOverride(std::nullopt);
    // The status report derives the mark from stored pairing receipts, and this group has none.
    const LaneRun status = run({"--group-status", "payments"});
    ASSERT_EQ(nlohmann::json::parse(status.out).at("groupPairingReady"), false) << status.out;

    const auto started = std::chrono::steady_clock::now();
    const LaneRun lane = run({"--group-pair", "--project", "payments"}, true, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the run waited for its time-out";
    EXPECT_EQ(lane.status, 0) << lane.out;
    const nlohmann::json expected = {{"status", "completed"},
                                     {"project", "payments"},
                                     {"displayName", "Payments"},
                                     {"nextAction", "create-or-receive-group-root-capsule"},
                                     {"message", "Devices confirmed for this project."}};
    EXPECT_EQ(lane.out, expected.dump() + "\n");
    EXPECT_TRUE(display_.visibleWindows(windowTitle).empty());
}

TEST_F(GroupPairLane, ANewerRunEndsTheOlderAndAnUnrelatedProcessIsLeftRunning) {
    prepareCeremony();
    if (HasFatalFailure()) return;
    // A live process of this user that the pid file names, as a crash could leave it.
    ChildProcessOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"120"};
    ChildProcess bystander = ChildProcess::spawn(sleeper);
    fs::create_directories(pidFile().parent_path());
    std::ofstream(pidFile()) << bystander.pid() << "\n";

    ChildProcess first = ChildProcess::spawn(options({"--group-pair", "--project", "payments"}, true));
    ASSERT_TRUE(eventually(20s, [&] { return SingleLine(readText(pidFile())) == std::to_string(first.pid()); }))
        << "the first run never took the pid file";
    EXPECT_TRUE(eventually(20s, [&] { return !display_.visibleWindows(windowTitle).empty(); }));
    EXPECT_FALSE(!bystander.isRunning()) << "the process the stale pid file named was signalled";

    ChildProcess second = ChildProcess::spawn(options({"--group-pair", "--project", "payments"}, true));
    const LaneRun ended = finish(first, 20s);
    EXPECT_EQ(ended.status, 143);
    EXPECT_EQ(ended.out, "") << "an ended run prints no receipt";
    EXPECT_TRUE(eventually(10s, [&] { return SingleLine(readText(pidFile())) == std::to_string(second.pid()); }));

    second.terminate();
    const LaneRun stopped = finish(second, 20s);
    EXPECT_EQ(stopped.status, 143);
    EXPECT_EQ(stopped.out, "");
    EXPECT_FALSE(fs::exists(pidFile()));
    EXPECT_FALSE(!bystander.isRunning());
    bystander.terminate();
    bystander.waitOrForceEnd(5s);
}

}  // namespace
}  // namespace vantle
