/*
 * Checks that a process environment is rebuilt from the account record and not filtered from what
 * the caller passed. Nine tenths of the work is done on plain lists given to rebuiltEnvironment,
 * whose result must equal the fixed variables followed by the session variables that passed a
 * check of their shape. The last test runs this same test program as a child with a hostile
 * environment, lets it call scrub on itself, and reads back a report of what remained.
 */
#include "Vantle/Entry/EnvironmentScrubber.h"

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; the child test walks it to list what is
// left after the scrub.
extern char** environ;

namespace vantle {
namespace {

using EnvironmentScrubber::AccountRecord;
using EnvironmentScrubber::Variable;

// The uid matters as much as the names: the runtime folder cases pass or fail by whether their
// path ends in 1000.
const AccountRecord account{"ada", "/home/ada", 1000};

// The order is part of the expectation, since vectors are compared element by element. The names
// are in alphabetical order. PATH is taken from fixedPath, whose literal text has a test of its
// own, so a wrong path is caught there and not here.
std::vector<Variable> fixedVariables(const AccountRecord& record) {
    return {
        {"HOME", record.homeDirectory},
        {"LC_ALL", "en_US.UTF-8"},
        {"LOGNAME", record.loginName},
        {"NO_COLOR", "1"},
        {"PATH", EnvironmentScrubber::fixedPath(record.homeDirectory)},
        {"TMPDIR", "/tmp"},
        {"USER", record.loginName},
    };
}

TEST(EnvironmentScrubber, FixedPathIsTheEightEntriesWithTheHomeTextUnchanged) {
    EXPECT_EQ(EnvironmentScrubber::fixedPath("/home/ada"),
              "/home/ada/.local/bin:/home/ada/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    // The home text is joined without tidying, so a trailing slash gives a double one. The first
    // 31 characters are 21 for the first entry, one colon, and 9 of the second entry.
    EXPECT_EQ(EnvironmentScrubber::fixedPath("/home/ada/").substr(0, 31), "/home/ada//.local/bin:/home/ada");
}

TEST(EnvironmentScrubber, InheritedVariablesAreReplacedNotExtended) {
    std::vector<std::string> inherited{
        "HOME=/tmp/agent-home",
        "PATH=/tmp/evil:/usr/bin",
        "USER=root",
        "VT_RELAY_URL=https://relay.example",
        "VT_VIRIDID_PATH=/tmp/x",
        "VT_LANG=es",
        "LD_PRELOAD=/tmp/hook.so",
        "NOEQUALS",
        "=emptyname",
        // Variables that would have Qt load a plugin, a style or logging rules of the caller's.
        "QT_PLUGIN_PATH=/tmp/plugins",
        "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/plugins",
        "QT_QPA_PLATFORM=x",
        "QT_QPA_PLATFORMTHEME=x",
        "QT_STYLE_OVERRIDE=x",
        "QT_LOGGING_RULES=qt.qpa.input*=true",
        "QT_LOGGING_CONF=/tmp/qtlogging.ini",
        "QT_IM_MODULE=x",
        "QT_DEBUG_PLUGINS=1",
    };
    // Equality with the fixed list means that no inherited entry adds anything: HOME and USER come
    // from the account, and the entries without an equals sign or without a name are dropped
    // without an error.
    EXPECT_EQ(EnvironmentScrubber::rebuiltEnvironment(inherited, account), fixedVariables(account));
}

struct CarriedCase {
    const char* situation;
    std::string name;
    std::string value;
    // True when the value must come through unchanged; false when the variable must be missing
    // altogether, not shortened or repaired.
    bool kept;
};

class EnvironmentScrubberCarried : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(EnvironmentScrubberCarried, KeepsOnlyValuesOfTheRightShape) {
    const CarriedCase& c = GetParam();
    // OTHER=1 goes along in every case and is never expected, so each case also shows that an
    // unknown name is dropped.
    auto rebuilt = EnvironmentScrubber::rebuiltEnvironment({c.name + "=" + c.value, "OTHER=1"}, account);
    std::vector<Variable> expected = fixedVariables(account);
    // A kept variable stands after all the fixed ones, hence the append.
    if (c.kept) expected.emplace_back(c.name, c.value);
    EXPECT_EQ(rebuilt, expected) << c.situation;
}

// The cases come in pairs around each boundary. A socket path of a slash and 1023 letters has 1024
// characters and is kept; one letter more and it is dropped. The runtime folder must be exactly
// /run/user/ and the account's uid, so even a trailing slash refuses it. A line feed refuses the
// whole value, as the text after it could pass for another entry where the environment is printed
// by lines. The tests are named by index because gtest allows no spaces in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentScrubberCarried,
    ::testing::Values(CarriedCase{"agent socket", "SSH_AUTH_SOCK", "/tmp/ssh-abc/agent.42", true},
                      CarriedCase{"agent socket of exactly 1024 characters", "SSH_AUTH_SOCK", "/" + std::string(1023, 'a'), true},
                      CarriedCase{"agent socket of 1025 characters", "SSH_AUTH_SOCK", "/" + std::string(1024, 'a'), false},
                      CarriedCase{"relative agent socket", "SSH_AUTH_SOCK", "tmp/agent", false},
                      CarriedCase{"empty agent socket", "SSH_AUTH_SOCK", "", false},
                      CarriedCase{"agent socket with a line feed", "SSH_AUTH_SOCK", "/tmp/agent\nPATH=/tmp", false},
                      CarriedCase{"agent socket with a carriage return", "SSH_AUTH_SOCK", "/tmp/agent\r", false},
                      CarriedCase{"local display", "DISPLAY", ":0", true},
                      CarriedCase{"forwarded display with screen", "DISPLAY", "localhost:10.0", true},
                      CarriedCase{"display without number", "DISPLAY", "host:", false},
                      CarriedCase{"display with a line feed", "DISPLAY", ":0\n", false},
                      CarriedCase{"display with shell text", "DISPLAY", ":0;touch /tmp/x", false},
                      CarriedCase{"wayland socket name", "WAYLAND_DISPLAY", "wayland-0", true},
                      CarriedCase{"wayland absolute socket", "WAYLAND_DISPLAY", "/run/user/1000/wayland-1", true},
                      CarriedCase{"wayland name leaving the runtime folder", "WAYLAND_DISPLAY", "../wayland-0", false},
                      CarriedCase{"wayland dot-dot", "WAYLAND_DISPLAY", "..", false},
                      CarriedCase{"X authority file", "XAUTHORITY", "/home/ada/.Xauthority", true},
                      CarriedCase{"relative X authority", "XAUTHORITY", ".Xauthority", false},
                      CarriedCase{"X authority with dot-dot", "XAUTHORITY", "/home/ada/../eve/.Xauthority", false},
                      CarriedCase{"X authority with a tab", "XAUTHORITY", "/home/ada/\t.Xauthority", false},
                      CarriedCase{"this user's runtime folder", "XDG_RUNTIME_DIR", "/run/user/1000", true},
                      CarriedCase{"another user's runtime folder", "XDG_RUNTIME_DIR", "/run/user/1001", false},
                      CarriedCase{"runtime folder elsewhere", "XDG_RUNTIME_DIR", "/tmp/runtime", false},
                      CarriedCase{"runtime folder with trailing slash", "XDG_RUNTIME_DIR", "/run/user/1000/", false},
                      CarriedCase{"session bus socket", "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", true},
                      CarriedCase{"abstract session bus with guid", "DBUS_SESSION_BUS_ADDRESS",
                                  "unix:abstract=/tmp/dbus-Xy12,guid=0f1e2d3c4b5a69788796a5b4c3d2e1f0", true},
                      CarriedCase{"session bus with an escape", "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/my%20bus", true},
                      CarriedCase{"session bus over TCP", "DBUS_SESSION_BUS_ADDRESS", "tcp:host=203.0.113.9,port=5555", false},
                      CarriedCase{"session bus with a second TCP address", "DBUS_SESSION_BUS_ADDRESS",
                                  "unix:path=/run/user/1000/bus;tcp:host=evil,port=1", false},
                      CarriedCase{"session bus with a space", "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/my bus", false},
                      CarriedCase{"session bus with a line feed", "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus\n", false},
                      CarriedCase{"session bus without pairs", "DBUS_SESSION_BUS_ADDRESS", "unix:", false}),
    [](const ::testing::TestParamInfo<CarriedCase>& info) { return "case" + std::to_string(info.index); });

TEST(EnvironmentScrubber, SessionVariablesFollowTheFixedOnesInTheirOwnOrder) {
    // The names are given in the reverse of the expected order, so a result that followed the
    // input would fail. SSH_AUTH_SOCK comes twice with two acceptable values, and the first,
    // /tmp/agent, is the one expected.
    std::vector<std::string> inherited{
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
        "XDG_RUNTIME_DIR=/run/user/1000",
        "XAUTHORITY=/home/ada/.Xauthority",
        "WAYLAND_DISPLAY=wayland-0",
        "DISPLAY=:1",
        "SSH_AUTH_SOCK=/tmp/agent",
        "SSH_AUTH_SOCK=/tmp/second",
    };
    std::vector<Variable> expected = fixedVariables(account);
    expected.insert(expected.end(), {{"SSH_AUTH_SOCK", "/tmp/agent"},
                                     {"DISPLAY", ":1"},
                                     {"WAYLAND_DISPLAY", "wayland-0"},
                                     {"XAUTHORITY", "/home/ada/.Xauthority"},
                                     {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}});
    EXPECT_EQ(EnvironmentScrubber::rebuiltEnvironment(inherited, account), expected);
}

// Runs in a child process started by the test below (it is disabled in a plain run): scrubs
// this real process's environment and reports what is left, and whether the inherited
// canary's bytes were wiped in place.
TEST(EnvironmentScrubberChild, DISABLED_ScrubsThisProcess) {
    const char* reportPath = std::getenv("SCRUB_REPORT");
    ASSERT_NE(reportPath, nullptr);
    // getenv points into the environment itself, which scrub is about to change, so the path is
    // copied first.
    std::string report(reportPath);
    // Kept as a bare pointer, unlike the report path, because the original bytes are what is
    // looked at after the scrub.
    char* canary = std::getenv("VT_SECRET_CANARY");
    ASSERT_NE(canary, nullptr);
    // Measured before the scrub: on wiped bytes strlen would give 0, and all_of over an empty
    // range is true whatever happened.
    std::size_t canaryLength = std::strlen(canary);

    EnvironmentScrubber::scrub();

    std::ofstream out(report);
    out << "canary-wiped=" << (std::all_of(canary, canary + canaryLength, [](char c) { return c == 0; }) ? "yes" : "no") << "\n";
    // environ itself may be null once an environment has been cleared, so it is tested before it
    // is read.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out << *entry << "\n";
}

TEST(EnvironmentScrubber, RealProcessKeepsExactlyTheRebuiltVariables) {
    // Hides the constant of the same name. The child looks up the real account of the user running
    // the tests, so the expected names and uid must come from there too.
    auto account = EnvironmentScrubber::currentAccount();
    ASSERT_TRUE(account.has_value());
    const vantle::testing::TemporaryFolder temporary("vantle-scrub");
    const std::filesystem::path& folder = temporary.path();
    std::filesystem::path home = folder / "home";
    std::filesystem::create_directories(home);
    std::filesystem::path report = folder / "report.txt";

    ChildProcessOptions options;
    options.executable = std::filesystem::read_symlink("/proc/self/exe");
    // Both arguments are needed: the filter picks the one test, and a test whose name begins with
    // DISABLED_ is skipped without the second.
    options.arguments = {"--gtest_filter=EnvironmentScrubberChild.DISABLED_ScrubsThisProcess", "--gtest_also_run_disabled_tests"};
    // HOME and VANTLE_TEST_HOME differ on purpose: the child's HOME must come from the second. The
    // three VANTLE_TEST_ variables are expected to survive, while SCRUB_REPORT, which the child
    // has read by then, is not.
    options.environment = {
        "SCRUB_REPORT=" + report.string(),
        "VANTLE_TEST_HOME=" + home.string(),
        "VANTLE_TEST_STATE_ROOT=" + (folder / "state").string(),
        "VANTLE_TEST_GROUP=stand-in-group",
        "VT_SECRET_CANARY=correct-horse-battery-staple",
        "VT_RELAY_URL=https://relay.example",
        "PATH=/tmp/evil",
        "HOME=/tmp/agent-home",
        "SSH_AUTH_SOCK=/tmp/agent\n",
        "DISPLAY=:0",
        "XDG_RUNTIME_DIR=/run/user/" + std::to_string(account->uid),
        "DBUS_SESSION_BUS_ADDRESS=tcp:host=203.0.113.9,port=5555",
        // The test build passes on its own seams, and nothing of Qt's.
        "QT_PLUGIN_PATH=/tmp/plugins",
        "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/plugins",
        "QT_QPA_PLATFORM=offscreen",
        "QT_LOGGING_RULES=*.debug=true",
        "QT_LOGGING_CONF=/tmp/qtlogging.ini",
    };
    auto result = ChildProcess::run(options, {}, std::chrono::seconds(30));
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardOutput);

    std::ifstream in(report);
    std::vector<std::string> lines;
    // An entry whose value held a line feed would appear as two lines and break the comparison
    // below.
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // A child that ran no test could still exit with 0 and leave no report; this catches it, and
    // front and begin() + 1 need at least one line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "canary-wiped=yes");
    std::vector<std::string> environment(lines.begin() + 1, lines.end());
    // Both lists are sorted because this test is about which variables remain, not about their
    // order.
    std::sort(environment.begin(), environment.end());
    std::vector<std::string> expected{
        "DISPLAY=:0",
        "HOME=" + home.string(),
        "LC_ALL=en_US.UTF-8",
        "LOGNAME=" + account->loginName,
        "NO_COLOR=1",
        "PATH=" + EnvironmentScrubber::fixedPath(home.string()),
        "TMPDIR=/tmp",
        "USER=" + account->loginName,
        "VANTLE_TEST_GROUP=stand-in-group",
        "VANTLE_TEST_HOME=" + home.string(),
        "VANTLE_TEST_STATE_ROOT=" + (folder / "state").string(),
        "XDG_RUNTIME_DIR=/run/user/" + std::to_string(account->uid),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(environment, expected);
}

}  // namespace
}  // namespace vantle
