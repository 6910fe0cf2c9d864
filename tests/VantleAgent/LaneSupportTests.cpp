// The pieces around app lanes: the environment the app is started with, the GUI lock probe, the
// installed app's version, misplaced copies, and the promptless reads' choice of channel.

#include "VantleAgent/AppLaneSentences.h"
#include "VantleAgent/GUIInstanceProbe.h"
#include "VantleAgent/InfoPropertyList.h"
#include "VantleAgent/LaneEnvironment.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/SocketFiles.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Points the test hooks at a throwaway home. The hooks hold for the whole process, not for one
// object, so each test must set them before it calls the code and clear them afterwards.
class TemporaryHome : public ::testing::Test {
protected:
    void SetUp() override {
        TestHooks::setHomeOverride(home_);
        // The system-wide copy lives in its own folder, apart from the home's Applications, so
        // that a test can have either copy or both.
        TestHooks::setInstalledAppOverride(home_ / "system" / "Vantle.app");
    }
    // Overrides left in place would send later tests to a folder that is deleted with this
    // fixture. Only these two are cleared here; a test that sets another hook has to clear it
    // itself.
    void TearDown() override {
        TestHooks::setHomeOverride(std::nullopt);
        TestHooks::setInstalledAppOverride(std::nullopt);
    }

    // Writes only the executable, a script that exits with 0, and no Info.plist. With `executable`
    // false the file is there but has mode 0644, which lets a test tell "missing" from "cannot be
    // run".
    static void makeBundle(const fs::path& bundle, bool executable = true) {
        fs::create_directories(bundle / "Contents/MacOS");
        std::ofstream(bundle / "Contents/MacOS/Vantle") << "#!/bin/sh\nexit 0\n";
        fs::permissions(bundle / "Contents/MacOS/Vantle", executable ? fs::perms(0755) : fs::perms(0644));
    }

    // Runs the body with standard output sent to a file; gives what was written.
    static std::string capturingStandardOutput(const std::function<void()>& body) {
        // mkstemp writes the real name over the X's, so this has to be a writable array.
        // Afterwards it holds the path that is read and removed below.
        char pattern[] = "/tmp/vantle-agent-out-XXXXXX";
        int file = ::mkstemp(pattern);
        // The redirection is done on the descriptor, so it also catches what child processes write
        // to the standard output they inherit. The duplicate is the only way back to the real
        // output.
        int saved = ::dup(STDOUT_FILENO);
        ::dup2(file, STDOUT_FILENO);
        // The body must not throw, since the lines that restore standard output would then be
        // skipped. It must also have flushed what it wrote, because the file is read right after.
        body();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(file);
        std::string text = testing::readText(pattern);
        ::unlink(pattern);
        return text;
    }

    // The short root matters for the sockets bound beneath it: a Unix socket address has room for
    // only 108 bytes of path on Linux. It is declared before home_ because members are initialised
    // in that order and home_ takes its path from here.
    const vantle::testing::TemporaryFolder homeFolder_{"vantle-agent", "/tmp"};
    const fs::path home_ = homeFolder_.path();
};

// The comparison is of whole lists, so the order of the variables is fixed too. The tests below
// build their expected environments on top of this list.
TEST(LaneEnvironment, ChildGetsTheThreeFixedVariablesAndNoAccountOfTheCallers) {
    // HOME, LOGNAME and USER are the app's to rebuild from the user database.
    EXPECT_EQ(LaneEnvironment::sanitizedEnvironment(),
              (std::vector<std::string>{"LC_ALL=en_US.UTF-8", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/tmp"}));
}

TEST_F(TemporaryHome, ChildEnvironmentCarriesTheTestWorldAndNothingInherited) {
    // The caller's window and session-bus variables, well formed, stay behind like any other.
    const std::vector<std::pair<const char*, std::string>> inherited = {
        {"VANTLE_LEAK_CHECK", "leaked"},
        {"DISPLAY", ":99"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"XAUTHORITY", "/tmp/agent/.Xauthority"},
        {"XDG_RUNTIME_DIR", "/run/user/" + std::to_string(::getuid())},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/agent/bus"},
    };
    // These go into the test's own environment, since that is what a child would inherit if
    // nothing were filtered.
    for (const auto& [name, value] : inherited) ::setenv(name, value.c_str(), 1);
    auto account = LaneEnvironment::currentAccount();
    ASSERT_TRUE(account);
    // The account's home follows the override and not the user database, which keeps the lane
    // inside the temporary home.
    EXPECT_EQ(account->home, home_.string());
    // These two overrides are needed only while the child environment is made. TearDown does not
    // clear them, so it is done by hand, before the comparison that may fail.
    TestHooks::setStateRootOverride(home_ / "state");
    TestHooks::setGroupOverride("stand-in-group");
    auto environment = LaneEnvironment::childEnvironment();
    TestHooks::setStateRootOverride(std::nullopt);
    TestHooks::setGroupOverride(std::nullopt);
    for (const auto& [name, value] : inherited) ::unsetenv(name);
    // Expected order: the fixed variables first, then home, installed app, state root and group.
    // None of the inherited names may turn up, and an extra entry anywhere fails the comparison.
    std::vector<std::string> expected = LaneEnvironment::sanitizedEnvironment();
    expected.push_back("VANTLE_TEST_HOME=" + home_.string());
    expected.push_back("VANTLE_TEST_INSTALLED_APP=" + (home_ / "system" / "Vantle.app").string());
    expected.push_back("VANTLE_TEST_STATE_ROOT=" + (home_ / "state").string());
    expected.push_back("VANTLE_TEST_GROUP=stand-in-group");
    EXPECT_EQ(environment, expected);
}

TEST_F(TemporaryHome, ALaneThatAsksThePersonGetsTheUserManagersDisplayNeverTheCallers) {
    // The person's user manager, with the display the desktop gave it at login.
    const fs::path runtimeRoot = home_ / "run";
    // Laid out as the system does it, with one folder per user named by the numeric user id.
    const fs::path folder = runtimeRoot / std::to_string(::getuid());
    fs::create_directories(folder / "systemd");
    // Mode 0700, as a user's runtime folder has it: open to the owner and nobody else.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(testing::makeSocketFile(folder / "systemd/private"));
    // The manager offers three variables and only DISPLAY may come through. HOME and LD_PRELOAD
    // would change whose files the app uses and which code it loads, so they must be dropped.
    std::ofstream(folder / "manager.environment") << "DISPLAY=:0\nHOME=/elsewhere\nLD_PRELOAD=/tmp/x.so\n";
    TestHooks::setUserRuntimeRootOverride(runtimeRoot);
    TestHooks::setServiceControlOverride(fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl");
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-agent", 1);
    auto account = LaneEnvironment::currentAccount();
    ASSERT_TRUE(account);
    // Both environments are made while the caller's DISPLAY is :99 and the manager's is :0, so the
    // value that arrives tells which of the two was used.
    const auto asking = LaneEnvironment::childEnvironment(LaneEnvironment::Display::fromUserManager);
    const auto other = LaneEnvironment::childEnvironment();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    TestHooks::setUserRuntimeRootOverride(std::nullopt);
    TestHooks::setServiceControlOverride(std::nullopt);

    std::vector<std::string> expected = LaneEnvironment::sanitizedEnvironment();
    // The test world goes on, the stand-in manager's runtime root with it.
    const auto world = std::vector<std::string>{"VANTLE_TEST_HOME=" + home_.string(),
                                                "VANTLE_TEST_INSTALLED_APP=" + (home_ / "system" / "Vantle.app").string(),
                                                "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot.string()};
    // The lambda works on a copy because `expected` is still needed without the test world: the
    // display has to be put in before it.
    EXPECT_EQ(other, [&] {
        auto all = expected;
        all.insert(all.end(), world.begin(), world.end());
        return all;
    }()) << "a lane that shows no window gets no display";
    // The display comes after the fixed variables and before the test world. There is no
    // WAYLAND_DISPLAY, since the manager has none and the caller's does not count.
    expected.push_back("DISPLAY=:0");
    expected.insert(expected.end(), world.begin(), world.end());
    EXPECT_EQ(asking, expected);
}

TEST_F(TemporaryHome, GUIProbeSeesAHeldLockAndLeavesAFreeOne) {
    // The path is worked out from the home override, so the lock of a Vantle that is really
    // running is not touched.
    const fs::path lock = GUIInstanceProbe::lockFilePath();
    EXPECT_EQ(lock, home_ / ".local/share/Vantle/Runtime/v1/gui-instance.lock");
    EXPECT_FALSE(GUIInstanceProbe::isHeld(lock));  // no file: free, and none is made
    EXPECT_FALSE(fs::exists(lock));

    fs::create_directories(lock.parent_path());
    // A flock belongs to the open file and not to the process. The probe opens the file for
    // itself, so it meets this lock as a stranger would, even though both are in one process.
    int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    // The file alone means nothing: it exists but nobody has locked it, so the GUI counts as not
    // running.
    EXPECT_FALSE(GUIInstanceProbe::isHeld(lock));
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(GUIInstanceProbe::isHeld(lock));
    ::flock(holder, LOCK_UN);
    EXPECT_FALSE(GUIInstanceProbe::isHeld(lock));
    // The probe must not keep the lock: the GUI can take it right after.
    EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    ::close(holder);

    // A link in the lock's place is not followed.
    fs::remove(lock);
    // The link points to a file that exists, so the answer is about the link itself and not about
    // a missing target.
    fs::create_symlink("/etc/passwd", lock);
    EXPECT_FALSE(GUIInstanceProbe::isHeld(lock));
}

TEST(InfoPropertyList, ReadsTheTopLevelVersionOnly) {
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
    struct Row {
        const char* situation;
        std::string document;
        // Empty when the reader must find nothing, whether the key is absent, its value is not a
        // string or the document is malformed.
        std::optional<std::string> version;
    };
    // A fault anywhere spoils the whole document: in "trailing garbage" the key and its value are
    // complete, yet nothing is returned. "among other values" checks that comments, arrays and
    // empty elements are stepped over and that &amp; is turned into &.
    const std::vector<Row> rows = {
        {"plain", header + "<dict><key>CFBundleShortVersionString</key><string>0.9.107</string></dict></plist>", "0.9.107"},
        {"among other values",
         header + "<dict>\n <!-- build -->\n <key>A</key><array><string>x</string><dict/></array>\n <key>B</key><true/>\n"
                  " <key>CFBundleShortVersionString</key>\n <string>1.0 &amp; more</string>\n</dict>\n</plist>\n",
         "1.0 & more"},
        {"nested only", header + "<dict><key>X</key><dict><key>CFBundleShortVersionString</key><string>9</string></dict></dict></plist>",
         std::nullopt},
        {"not text", header + "<dict><key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>", std::nullopt},
        {"top level array", header + "<array><string>0.9.107</string></array></plist>", std::nullopt},
        {"broken", header + "<dict><key>CFBundleShortVersionString</key><string>0.9.107</dict></plist>", std::nullopt},
        {"trailing garbage", header + "<dict><key>CFBundleShortVersionString</key><string>1</string></dict></plist>junk", std::nullopt},
        {"binary", "bplist00\x01\x02", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(InfoPropertyList::topLevelString(row.document, "CFBundleShortVersionString"), row.version) << row.situation;
}

// Grows the folders step by step to show the order of preference: the system copy comes before the
// one in the home's Applications, but only once it can be run.
TEST_F(TemporaryHome, InstalledAppIsTheFirstCanonicalBundleWithAnExecutable) {
    using VantleAgentCommand::installedAppBundlePath;
    const std::string home = home_.string();
    EXPECT_EQ(installedAppBundlePath(home), std::nullopt);
    makeBundle(home_ / "Applications/Vantle.app");
    EXPECT_EQ(installedAppBundlePath(home), home + "/Applications/Vantle.app");
    makeBundle(home_ / "system/Vantle.app", false);  // not executable: skipped
    EXPECT_EQ(installedAppBundlePath(home), home + "/Applications/Vantle.app");
    // Nothing changes but the mode, and the answer moves from the home's copy to the system one.
    fs::permissions(home_ / "system/Vantle.app/Contents/MacOS/Vantle", fs::perms(0755));
    EXPECT_EQ(installedAppBundlePath(home), home + "/system/Vantle.app");

    // The system copy is now the first choice, so its version is the one reported. This list has
    // no XML header, which the reader accepts.
    std::ofstream(home_ / "system/Vantle.app/Contents/Info.plist")
        << "<plist><dict><key>CFBundleShortVersionString</key><string>2.0.0</string></dict></plist>";
    EXPECT_EQ(VantleAgentCommand::installedAppVersion(), "2.0.0");
}

// The copies are made in Downloads before Desktop, so the expected order cannot come from the
// order of creation. A bundle counts by its runnable Contents/MacOS/Vantle, whatever the bundle
// itself is called: Empty.app lacks the execute bit and NoExecutable.app lacks the file.
TEST_F(TemporaryHome, MisplacedCopiesAreNamedInTextOrder) {
    makeBundle(home_ / "Downloads/Vantle copy.app");
    makeBundle(home_ / "Desktop/A Vantle.app");
    makeBundle(home_ / "Downloads/Empty.app", false);
    fs::create_directories(home_ / "Downloads/NoExecutable.app/Contents");
    makeBundle(home_ / "Applications/Vantle.app");  // canonical, never misplaced
    EXPECT_EQ(VantleAgentCommand::misplacedAppBundlePaths(home_.string()),
              (std::vector<std::string>{home_.string() + "/Desktop/A Vantle.app", home_.string() + "/Downloads/Vantle copy.app"}));
}

TEST_F(TemporaryHome, LaneWithoutAnInstalledAppNamesTheMisplacedCopy) {
    makeBundle(home_ / "Downloads/Vantle 2.app");
    makeBundle(home_ / "Desktop/Vantle 3.app");
    VantleAgentCommand::AppLane lane;
    lane.arguments = {"--fleet-status"};
    lane.notInstalledMessage = "Vantle is not installed; cannot report fleet convergence";
    lane.launchFailureMessage = "Could not launch Vantle for fleet status";
    std::int32_t status = 0;
    std::string out = capturingStandardOutput([&] { status = VantleAgentCommand::runAppLane(lane); });
    EXPECT_EQ(status, 1);
    auto document = BridgeJSON::decode(out);
    EXPECT_EQ(document.at("status"), "error");
    // The lane's own sentence comes first, then the first misplaced copy in text order. Two copies
    // exist, so one is named and the other becomes "(and 1 more)". The place to move it to is the
    // installed-app override.
    EXPECT_EQ(document.at("message"),
              "Vantle is not installed; cannot report fleet convergence. A Vantle bundle is installed at " + home_.string() +
                  "/Desktop/Vantle 3.app, which is not a location this CLI drives (and 1 more). Presence, group custody and "
                  "auto-update stay disabled until it is moved to " +
                  home_.string() + "/system/Vantle.app.");
}

// The sentences an agent reads when a command's lane cannot run, through the real dispatcher:
// first with no installed app, then with one whose executable cannot start.
TEST_F(TemporaryHome, EachLaneCommandSaysWhatItCouldNotDo) {
    struct Case {
        std::vector<std::string> words;
        std::string notInstalled;
        std::string launchFailure;
    };
    const std::string keyId(43, 'A');
    // Each row's words must get through the real parser, as an exception fails the case. Some
    // sentences repeat a word of the command, such as API_TOKEN or cloudflare-api-token, which
    // shows that the argument reaches the message.
    const std::vector<Case> cases = {
        {{"infrastructure-control", "authorize", "--stdin"},
         "Vantle is not installed; cannot authorize an infrastructure signer",
         "Could not launch Vantle for infrastructure-control authorization"},
        {{"infrastructure-control", "recovery-plan", "--current-pinned-root-key-id", keyId},
         "Vantle is not installed; cannot plan infrastructure-control recovery",
         "Could not launch Vantle for infrastructure-control recovery planning"},
        {{"infrastructure-control", "identity", "initialize"},
         "Vantle is not installed; cannot initialize the infrastructure-control identity",
         "Could not launch Vantle for infrastructure-control identity initialization"},
        {{"infrastructure-control", "identity", "public-key"},
         "Vantle is not installed; cannot read the infrastructure-control public root",
         "Could not launch Vantle for the infrastructure-control public root"},
        {{"infrastructure-control", "identity", "prove-non-exportable"},
         "Vantle is not installed; cannot prove infrastructure-control non-exportability",
         "Could not launch Vantle for infrastructure-control non-exportability proof"},
        {{"infrastructure-control", "status"},
         "Vantle is not installed; cannot inspect the infrastructure-control identity",
         "Could not launch Vantle for infrastructure-control status"},
        {{"keys", "browser-capture-issuer", "--namespace", "billing"},
         "Vantle is not installed; cannot read its public browser capture issuer",
         "Could not launch Vantle for the browser capture issuer"},
        {{"keys", "browser-envelope", "billing", "API_TOKEN", "--request-stdin"},
         "Vantle is not installed; cannot deliver the API_TOKEN project key to the browser",
         "Could not launch Vantle for the browser credential envelope"},
        {{"keys", "browser-connectors", "revoke", "acme"},
         "Vantle is not installed; cannot revoke the browser credential connector",
         "Could not launch Vantle to revoke the browser credential connector"},
        {{"operator", "exec", "cloudflare-api-token", "--", "true"},
         "Vantle is not installed; cannot deliver the cloudflare-api-token operator credential",
         "Could not launch Vantle for the operator exec"},
        {{"operator", "sign-release", "--platform", "linux", "--version", "1.2.3", "--artifact", "/a.zip"},
         "Vantle is not installed; cannot sign the release manifest",
         "Could not launch Vantle for release-manifest signing"},
        {{"assist", "key"},
         "Vantle is not installed; this computer has no tunnel key yet",
         "Could not launch Vantle to print this computer's tunnel key"},
        {{"group", "list"}, "Vantle is not installed; cannot list groups", "Could not launch Vantle to list groups"},
    };
    // Runs one command and gives the message it printed. Exceptions are caught inside the captured
    // body, so that standard output is restored in any case. Empty output is returned as an empty
    // string rather than decoded, and the caller's comparison then fails under the case's own
    // trace.
    const auto messageOf = [&](const std::vector<std::string>& words, std::int32_t& status) {
        std::string thrown;
        const std::string out = capturingStandardOutput([&] {
            try {
                status = VantleAgentCommand::run(VantleAgentCommand::parse(words));
            } catch (const std::exception& error) {
                thrown = error.what();
            }
        });
        EXPECT_EQ(thrown, "");
        if (out.empty()) return std::string();
        return BridgeJSON::decode(out).at("message").get<std::string>();
    };
    // This round must come before the bundle is made, since both rounds share one home.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::int32_t status = 0;
        EXPECT_EQ(messageOf(c.words, status), c.notInstalled);
        EXPECT_EQ(status, 1);
    }
    // An installed copy whose executable names an interpreter that is not there.
    const fs::path bundle = home_ / "system/Vantle.app";
    fs::create_directories(bundle / "Contents/MacOS");
    // The file exists and may be executed, so the app counts as installed. The system still cannot
    // start it, because the interpreter named on its first line is missing, and that leads to the
    // launch sentence.
    std::ofstream(bundle / "Contents/MacOS/Vantle") << "#!/nonexistent/vantle-interpreter\n";
    fs::permissions(bundle / "Contents/MacOS/Vantle", fs::perms(0755));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::int32_t status = 0;
        EXPECT_EQ(messageOf(c.words, status), c.launchFailure);
        EXPECT_EQ(status, 1);
    }
}

// Every row of the sentence table is one lane flag, and every sentence has the shape agents read.
TEST(AppLaneSentences, OneRowPerFlagAndEverySentenceInItsForm) {
    std::set<std::string_view> flags;
    for (const auto& row : VantleAgentCommand::AppLaneSentences::table()) {
        SCOPED_TRACE(std::string(row.flag));
        // insert gives false in `second` when the flag is already in the set, so a repeated row
        // fails at its own trace.
        EXPECT_TRUE(flags.insert(row.flag).second) << "a flag twice";
        EXPECT_TRUE(row.flag.starts_with("--"));
        EXPECT_TRUE(row.notInstalled.starts_with("Vantle is not installed; "));
        EXPECT_TRUE(row.launchFailure.starts_with("Could not launch Vantle "));
        EXPECT_EQ(row.notInstalled.find("Mac"), std::string_view::npos);
        EXPECT_EQ(row.launchFailure.find("Mac"), std::string_view::npos);
    }
    // The flag is taken from the lane's arguments, and the second parameter is the name that the
    // sentence mentions.
    EXPECT_EQ(VantleAgentCommand::AppLaneSentences::lane({"--operator-transfer", "deploy"}, "deploy").notInstalledMessage,
              "Vantle is not installed; cannot transfer the deploy operator credential");
    // A flag without a row is a mistake in the program and not in the user's input, hence a
    // logic_error.
    EXPECT_THROW((void)VantleAgentCommand::AppLaneSentences::forFlag("--no-such-lane"), std::logic_error);
}

TEST_F(TemporaryHome, PromptlessReadFallsBackToTheLaneOnlyWhenNobodyListens) {
    // No socket: the fallback lane runs (and finds no app).
    std::int32_t status = 0;
    // Nothing is installed in this home, so the "not installed" sentence is the sign that the
    // fallback lane ran. The check after the listener depends on the same sign.
    std::string out = capturingStandardOutput([&] { status = VantleAgentCommand::runOperatorRead("deploy"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "{\"message\":\"Vantle is not installed; cannot read the deploy operator credential\",\"status\":\"error\"}\n");

    // A listener that is not the app: refused, and the lane is not tried.
    const fs::path socketPath = Locations::residentReadSocket(home_);
    fs::create_directories(socketPath.parent_path());
    const int listener = vantle::testing::bindUnixSocket(socketPath);
    ASSERT_GE(listener, 0);
    // Listening before the read starts means that its connection finds somebody there, even if the
    // thread has not reached accept yet.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread server([listener] {
        // Takes one connection and closes it without a word. If none comes, the shutdown below
        // makes accept fail on Linux, so the thread ends and the join does not hang.
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) ::close(connection);
    });
    out = capturingStandardOutput([&] { status = VantleAgentCommand::runKeysList(std::string("web")); });
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("\"status\":\"error\""), std::string::npos) << out;
    // There is still no app, so a fallback to the lane would have printed these words. Their
    // absence shows that the failed read was final.
    EXPECT_EQ(out.find("not installed"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantle
