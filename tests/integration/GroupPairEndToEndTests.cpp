// The custody pairing window on computer A of the two-device harness, as its own user under its
// own X server: the group pair lane started as an agent would start it, with its offer on the
// stand-in relay and its window closed by the person (Escape); and the running app opening the
// same window for a `pair` command file.
//
// With VANTLE_PAIR_SHOTS set to a folder, the windows are saved there as PNGs.

#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// "Payments — Confirm devices": xdotool matches bytes, and the dash is three of them.
const std::string ceremonyWindow = "^Payments .* Confirm devices$";

class GroupPairEndToEnd : public testing::TwoDeviceTest {
protected:
    void shot(testing::Device& device, const std::string& name) {
        const char* folder = std::getenv("VANTLE_PAIR_SHOTS");
        if (folder == nullptr) return;
        ChildProcessOptions options;
        options.executable = "/usr/bin/import";
        options.arguments = {"-window", "root", std::string(folder) + "/" + name + ".png"};
        options.environment = {"DISPLAY=" + device.display().name(), "PATH=/usr/bin:/bin"};
        (void)ChildProcess::run(options, {}, 30s);
    }

    std::string firstWindow(testing::Device& device, const std::string& pattern) {
        std::istringstream ids(device.display().visibleWindows(pattern));
        std::string id;
        std::getline(ids, id);
        return id;
    }

    std::size_t relayPosts() {
        std::size_t count = 0;
        for (const std::string& line : relay().requestLines()) count += line.starts_with("POST ") ? 1 : 0;
        return count;
    }
};

TEST_F(GroupPairEndToEnd, TheLaneStartsPairingAndClosingItsWindowGivesACancelledReceipt) {
    ASSERT_TRUE(testing::XvfbDisplay::available() && testing::XvfbDisplay::xdotoolAvailable()) << "needs Xvfb and xdotool";
    seedOneGroupOfTwoParties();
    ASSERT_TRUE(a().display().start("1280x800x24"));
    // The person's password for Start pairing, scripted.
    writeAsOwn(a(), a().home() / "answers", "allow\n");
    ChildProcessOptions options =
        asDevice(a(), app, {"--group-pair", "--project", "payments"},
                 {"DISPLAY=" + a().display().name(), "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (a().home() / "answers").string()});
    options.standardOutput = ChildStream::pipe();
    ChildProcess lane = ChildProcess::spawn(options);

    ASSERT_TRUE(eventually(30s, [&] { return !firstWindow(a(), ceremonyWindow).empty(); })) << "the lane showed no ceremony window";
    EXPECT_TRUE(eventually(30s, [&] { return relayPosts() > 0; })) << "the lane did not post its offer";
    std::this_thread::sleep_for(1s);
    shot(a(), "group-pair-waiting");

    const std::string window = firstWindow(a(), ceremonyWindow);
    a().display().xdotool({"windowfocus", "--sync", window});
    a().display().xdotool({"key", "--window", window, "Escape"});
    const ChildExitStatus status = lane.waitOrForceEnd(20s);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(lane.standardOutput(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));

    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1) << out;
    const nlohmann::json receipt = nlohmann::json::parse(out);
    EXPECT_EQ(receipt.at("status"), "cancelled");
    EXPECT_EQ(receipt.at("project"), "payments");
    EXPECT_EQ(receipt.at("displayName"), "Payments");
    EXPECT_EQ(receipt.at("message"), "The ceremony ended without completing device confirmation.");
    EXPECT_EQ(receipt.at("nextAction"), "complete-in-place-two-sided-custody-upgrade");
    EXPECT_TRUE(firstWindow(a(), ceremonyWindow).empty());
}

TEST_F(GroupPairEndToEnd, APairCommandFileOpensTheCeremonyWindowInTheRunningApp) {
    seedOneGroupOfTwoParties();
    // The person's password for the start the command asks for, scripted.
    writeAsOwn(a(), a().home() / "answers", "allow\n");
    startApp(a(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (a().home() / "answers").string()});
    if (HasFatalFailure()) return;
    writeAsOwn(a(), a().home() / ".local/share/Vantle/commands/pair", "payments");
    EXPECT_TRUE(eventually(30s, [&] { return !firstWindow(a(), ceremonyWindow).empty(); }))
        << "no window titled Payments — Confirm devices\n"
        << contentsOf(a().appLog());
    std::this_thread::sleep_for(1s);
    shot(a(), "group-pair-from-command");
}

}  // namespace
}  // namespace vantle
