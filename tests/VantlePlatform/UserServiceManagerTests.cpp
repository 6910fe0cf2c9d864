// The person's user manager, asked through a stand-in systemd-run (tests/standins/) that records
// its arguments, its environment and its ids in the runtime folder it is handed.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Session/UserServiceManager.h"

#include "support/FileContents.h"
#include "support/SocketFiles.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// These replace systemd-run and systemctl through the test hooks: one takes start requests, the
// other answers the query for the manager's environment.
const fs::path standInStarter = fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run";
const fs::path standInControl = fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl";
// An absolute path without a dollar sign, percent sign or line break, so the checks on a program
// path accept it.
const std::string appExecutable = "/opt/Vantle.app/Contents/MacOS/Vantle";

using testing::readText;

// A final line break adds no empty last line: "a\nb\n" gives two lines. That lets a record's line
// count stand for its number of arguments, as long as no argument contains a line break itself.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A socket file left at `path`, as a listening manager leaves one.
void makeSocketFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The qualified name reaches the support helper; without it this function would call itself.
    // The assertion returns from this helper alone, so a caller carries on after a failure.
    ASSERT_TRUE(vantle::testing::makeSocketFile(path)) << path;
}

class UserServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeRoot_ = scratch_.path() / "run";
        // The override names the root, and the user's folder is the uid below it: for uid 1000
        // that is run/1000 inside the scratch folder. Both paths must be set before
        // makeSoundManager uses them.
        folder_ = runtimeRoot_ / std::to_string(::getuid());
        makeSoundManager();
        TestHooks::setUserRuntimeRootOverride(runtimeRoot_);
        TestHooks::setServiceStarterOverride(standInStarter);
        TestHooks::setServiceControlOverride(standInControl);
    }
    // A leftover override would steer later tests to a scratch folder that is gone, including the
    // one at the end that wants the real manager.
    void TearDown() override {
        TestHooks::setUserRuntimeRootOverride(std::nullopt);
        TestHooks::setServiceStarterOverride(std::nullopt);
        TestHooks::setServiceControlOverride(std::nullopt);
    }

    // The runtime folder as logind makes it (0700, the user's), with the manager's socket.
    void makeSoundManager() {
        // Clearing the whole root, not just the user's folder, also removes what a table row put
        // beside it, such as a renamed folder, and any request for a failing exit.
        fs::remove_all(runtimeRoot_);
        fs::create_directories(folder_);
        // create_directories leaves the mode to the umask, often 0755, so the private mode is set
        // explicitly.
        fs::permissions(folder_, fs::perms::owner_all);
        makeSocketFile(folder_ / "systemd/private");
    }

    fs::path record(const std::string& what) const { return folder_ / ("service-starter." + what); }
    fs::path controlRecord(const std::string& what) const { return folder_ / ("service-control." + what); }
    void setManagerEnvironment(const std::string& lines) const { std::ofstream(folder_ / "manager.environment") << lines; }
    void forgetRecord() const {
        // Removing a file that does not exist is no error here, so this may be called before the
        // first start.
        for (const char* what : {"arguments", "environment", "ids"}) fs::remove(record(what));
    }

    vantle::testing::TemporaryFolder scratch_{"vt-user-manager"};
    fs::path runtimeRoot_;
    fs::path folder_;
};

// Two answers are checked for each situation. runtimeFolder judges the folder alone: a real
// directory, owned by the user and writable by nobody else. isAvailable needs that and a socket at
// systemd/private as well, which is why the last two rows expect true and then false.
TEST_F(UserServiceManagerTest, OnlyTheUsersOwnPlainRuntimeFolderWithAManagerSocketCounts) {
    struct Row {
        const char* situation;
        std::function<void(const fs::path& folder)> change;
        bool runtimeFolder;
        bool available;
    };
    const std::vector<Row> rows = {
        {"as logind makes it", [](const fs::path&) {}, true, true},
        {"readable by others", [](const fs::path& f) { fs::permissions(f, fs::perms(0755)); }, true, true},
        {"no runtime folder", [](const fs::path& f) { fs::remove_all(f); }, false, false},
        {"writable by the group", [](const fs::path& f) { fs::permissions(f, fs::perms(0770)); }, false, false},
        {"writable by everyone", [](const fs::path& f) { fs::permissions(f, fs::perms(01777)); }, false, false},
        {"a link to a sound folder",
         [](const fs::path& f) {
             // The folder behind the link keeps its owner, mode and socket, so the link itself is
             // the one thing wrong. A check that followed links would accept it.
             fs::rename(f, f.parent_path() / "elsewhere");
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         },
         false, false},
        {"a file",
         [](const fs::path& f) {
             fs::remove_all(f);
             std::ofstream(f) << "x";
         },
         false, false},
        {"no manager socket", [](const fs::path& f) { fs::remove(f / "systemd/private"); }, true, false},
        {"a file in the socket's place",
         [](const fs::path& f) {
             // The name exists but is a regular file, so testing for existence alone would give
             // the wrong answer.
             fs::remove(f / "systemd/private");
             std::ofstream(f / "systemd/private") << "x";
         },
         true, false},
    };
    for (const Row& row : rows) {
        // Rows delete, rename or replace the folder, so each one starts from a freshly built
        // manager.
        makeSoundManager();
        row.change(folder_);
        EXPECT_EQ(UserServiceManager::runtimeFolder(::getuid()).has_value(), row.runtimeFolder) << row.situation;
        EXPECT_EQ(UserServiceManager::isAvailable(::getuid()), row.available) << row.situation;
    }
    if (::getuid() == 0) {
        // Root can hand the folder to someone else: then it is not this user's.
        makeSoundManager();
        // Mode and socket stay as they were built, so the changed owner alone decides the result.
        ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(UserServiceManager::runtimeFolder(0));
        EXPECT_FALSE(UserServiceManager::isAvailable(0));
    }
}

// Fills the caller's environment with values that must not travel, starts the program twice, and
// compares the recorded arguments and environment as whole lists. An exact comparison also catches
// an extra entry, which a search for the expected ones would miss.
TEST_F(UserServiceManagerTest, TheManagerGetsOnlyTheUsersOwnAddressesAndTheProgramAlone) {
    // What an agent would set to point the woken app at a display and bus of its own.
    const std::vector<std::pair<const char*, const char*>> callerSession = {
        {"DISPLAY", ":99"},
        {"WAYLAND_DISPLAY", "wayland-agent"},
        {"XAUTHORITY", "/tmp/agent/.Xauthority"},
        {"XDG_RUNTIME_DIR", "/tmp/agent"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/agent/bus"},
        {"SECRET_TOKEN", "must-not-pass"},
    };
    for (const auto& [name, value] : callerSession) ::setenv(name, value, 1);
    std::vector<std::string> units;
    for (int start = 0; start < 2; ++start) {
        // Without this the second pass could read the first pass's record and pass even if nothing
        // had run.
        forgetRecord();
        EXPECT_NO_THROW(UserServiceManager::start(appExecutable, "vantle"));
        const std::vector<std::string> arguments = linesOf(readText(record("arguments")));
        // A fatal check, because the lines below index into the list.
        ASSERT_EQ(arguments.size(), 8u);
        EXPECT_TRUE(std::regex_match(arguments[1], std::regex("--unit=vantle-[0-9a-f]{16}"))) << arguments[1];
        units.push_back(arguments[1]);
        // "--unit=" is seven characters long, so substr(7) leaves the bare unit name, which the
        // argument builder takes. The random part differs from run to run and has to be read back
        // from the record.
        EXPECT_EQ(arguments, UserServiceManager::starterArguments(arguments[1].substr(7), appExecutable));
        // Everything after "--" is taken as the command, so the program's path cannot be read as
        // an option.
        EXPECT_EQ(arguments, (std::vector<std::string>{"--user", arguments[1], "--collect", "--quiet", "--no-ask-password",
                                                       "--service-type=exec", "--", appExecutable}));
        // PATH is fixed and both addresses are built from the checked runtime folder. None of the
        // caller's six variables shows up with the value set above.
        EXPECT_EQ(linesOf(readText(record("environment"))),
                  (std::vector<std::string>{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + folder_.string(),
                                            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder_.string() + "/bus"}));
    }
    for (const auto& [name, value] : callerSession) ::unsetenv(name);
    // Each start is its own unit, so a second wake never collides with a running one.
    EXPECT_NE(units[0], units[1]);
}

TEST_F(UserServiceManagerTest, AMissingManagerAndARefusedStartAreToldApart) {
    using Case = UserServiceManagerError::Case;
    struct Row {
        const char* situation;
        std::function<void()> change;
        Case expected;
        bool starterRan;
    };
    const std::vector<Row> rows = {
        {"no runtime folder", [&] { fs::remove_all(folder_); }, Case::unavailable, false},
        {"no manager socket", [&] { fs::remove(folder_ / "systemd/private"); }, Case::unavailable, false},
        {"no systemd-run", [&] { TestHooks::setServiceStarterOverride(scratch_.path() / "missing"); }, Case::unavailable, false},
        {"the manager refuses", [&] { std::ofstream(record("exit")) << "1"; }, Case::notStarted, true},
    };
    for (const Row& row : rows) {
        makeSoundManager();
        // The third row points the override at a missing program, and makeSoundManager does not
        // touch overrides, so it is restored for every row.
        TestHooks::setServiceStarterOverride(standInStarter);
        row.change();
        try {
            UserServiceManager::start(appExecutable, "vantle");
            ADD_FAILURE() << row.situation << ": started";
        } catch (const UserServiceManagerError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.situation;
        }
        // In the first row the folder itself is gone, and exists simply answers false for a path
        // below it.
        EXPECT_EQ(fs::exists(record("arguments")), row.starterRan) << row.situation;
    }
    EXPECT_STREQ(UserServiceManagerError(Case::unavailable).what(), "No systemd user manager runs for this user");
}

// Both inputs are checked before the starter is run. A program must be an absolute path without
// characters that the manager expands or a line break, and a unit prefix may contain neither a dot
// nor a space.
TEST_F(UserServiceManagerTest, ACommandLineTheManagerWouldRewriteIsNeverSent) {
    struct Row {
        std::string program;
        std::string prefix;
    };
    // The last three rows use the valid appExecutable, so there the prefix alone is at fault.
    const std::vector<Row> rows = {
        {"Contents/MacOS/Vantle", "vantle"},  // relative: the manager would search its PATH
        {"", "vantle"},
        {"/home/a$HOME/Vantle.app/Contents/MacOS/Vantle", "vantle"},  // expanded by the manager
        {"/home/a/${PATH}/Vantle", "vantle"},
        {"/home/%h/Vantle", "vantle"},
        {"/opt/Vantle\n.app/Contents/MacOS/Vantle", "vantle"},
        {appExecutable, ""},
        {appExecutable, "vantle.service"},
        {appExecutable, "a b"},
    };
    for (const Row& row : rows) {
        try {
            UserServiceManager::start(row.program, row.prefix);
            ADD_FAILURE() << row.program << " / " << row.prefix << ": started";
        } catch (const UserServiceManagerError& error) {
            EXPECT_EQ(error.kind(), UserServiceManagerError::Case::invalidRequest) << row.program << " / " << row.prefix;
        }
        // The folder is not rebuilt between rows, so a record written by one row would make the
        // following rows fail too.
        EXPECT_FALSE(fs::exists(record("arguments"))) << row.program;
    }
}

TEST_F(UserServiceManagerTest, AnAttachedRunCarriesTheProgramsOutputAndStatusBack) {
    // The manager's environment is what the program sees; the caller's never reaches it.
    setManagerEnvironment("DISPLAY=:5\nHOME=/elsewhere\n");
    ::setenv("DISPLAY", ":99", 1);
    const fs::path script = scratch_.path() / "lane";
    // The script prints its two arguments and two variables, separated by bars, and exits with 7,
    // a code that would hardly turn up by accident. The doubled backslash leaves the line break
    // for the shell's printf to produce.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$DISPLAY\" \"$VANTLE_TEST_HOME\"\nexit 7\n";
    fs::permissions(script, fs::perms::owner_all);
    // DISPLAY is :99 in the caller just for the length of this call, so the value could reach the
    // program only if it were copied into the options.
    ChildProcessOptions options =
        UserServiceManager::attachedRun(script, {"--group-pair", "--project"}, "vantle-lane", {"VANTLE_TEST_HOME=/h"});
    ::unsetenv("DISPLAY");
    const std::vector<std::string>& arguments = options.arguments;
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_TRUE(std::regex_match(arguments[1], std::regex("--unit=vantle-lane-[0-9a-f]{16}"))) << arguments[1];
    EXPECT_EQ(arguments, UserServiceManager::attachedStarterArguments(arguments[1].substr(7), script, {"--group-pair", "--project"},
                                                                      {"VANTLE_TEST_HOME=/h"}));
    // Compared with a plain start, --pipe connects the program's streams and --wait holds the
    // starter until the program ends and passes its status on. The extra variable travels as a
    // --setenv option, placed before "--", and the program's own arguments come after its path.
    EXPECT_EQ(arguments, (std::vector<std::string>{"--user", arguments[1], "--collect", "--quiet", "--no-ask-password",
                                                   "--service-type=exec", "--pipe", "--wait", "--setenv=VANTLE_TEST_HOME=/h", "--",
                                                   script.string(), "--group-pair", "--project"}));
    // The extra variable is absent here: this is the starter's environment, not the program's.
    EXPECT_EQ(options.environment, UserServiceManager::starterEnvironment(folder_));
    const ChildProcess::Result result = ChildProcess::run(options, {}, std::chrono::seconds(30));
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 7);
    // The third field is :5 from the manager's environment, not the caller's :99, and the last is
    // /h from the --setenv option.
    EXPECT_EQ(stringOf(result.standardOutput), "--group-pair|--project|:5|/h\n");

    // What the manager would expand or read as a second line is refused before anything runs.
    using Case = UserServiceManagerError::Case;
    // The first three pairs have a bad argument with a good entry, the last three a good argument
    // with a bad entry: no equals sign, no name before it, and a dollar sign in the value. Each
    // pair therefore tests one check.
    for (const auto& [argument, entry] : std::vector<std::pair<std::string, std::string>>{
             {"$HOME", "A=b"}, {"%h", "A=b"}, {"a\nb", "A=b"}, {"ok", "NOVALUE"}, {"ok", "=x"}, {"ok", "A=$B"}}) {
        try {
            (void)UserServiceManager::attachedRun(script, {argument}, "vantle-lane", {entry});
            ADD_FAILURE() << argument << " / " << entry << ": accepted";
        } catch (const UserServiceManagerError& error) {
            EXPECT_EQ(error.kind(), Case::invalidRequest) << argument << " / " << entry;
        }
    }
    fs::remove(folder_ / "systemd/private");
    // The missing socket is noticed while the command is being prepared, so no child process is
    // needed to find out.
    EXPECT_THROW((void)UserServiceManager::attachedRun(script, {}, "vantle-lane"), UserServiceManagerError);
}

// Feeds a full manager environment through the query and expects just the session variables back.
// Of the nine lines five pass; HOME, LANG, LD_PRELOAD and PATH are dropped.
TEST_F(UserServiceManagerTest, TheSessionVariablesAreTheManagersThroughTheScrubsAllowList) {
    const std::string uid = std::to_string(::getuid());
    // The values name the real /run/user folder and not the scratch one, because the filter
    // compares them with the path that belongs to the uid.
    const std::string runUser = "/run/user/" + uid;
    setManagerEnvironment(
        "HOME=/home/ada\nLANG=C.UTF-8\nDISPLAY=:0\nWAYLAND_DISPLAY=wayland-0\nLD_PRELOAD=/tmp/agent/x.so\n"
        "XAUTHORITY=" +
        runUser + "/.mutter-Xwaylandauth.Q1\nXDG_RUNTIME_DIR=" + runUser + "\nDBUS_SESSION_BUS_ADDRESS=unix:path=" + runUser +
        "/bus\nPATH=/tmp/agent/bin\n");
    // The caller's own window variables, which the manager's must replace rather than join.
    const std::vector<std::pair<const char*, const char*>> callerSession = {{"DISPLAY", ":99"},
                                                                            {"WAYLAND_DISPLAY", "wayland-agent"},
                                                                            {"XAUTHORITY", "/tmp/agent/.Xauthority"},
                                                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/agent/bus"}};
    for (const auto& [name, value] : callerSession) ::setenv(name, value, 1);
    const auto variables = UserServiceManager::sessionVariables();
    // The caller's values are needed only during the call, and they are removed before any check
    // so that they do not leak into later tests.
    for (const auto& [name, value] : callerSession) ::unsetenv(name);
    EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::string>>{
                             {"DISPLAY", ":0"},
                             {"WAYLAND_DISPLAY", "wayland-0"},
                             {"XAUTHORITY", runUser + "/.mutter-Xwaylandauth.Q1"},
                             {"XDG_RUNTIME_DIR", runUser},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runUser + "/bus"},
                         }));
    // Asked the way the wake asks: the same three variables, the manager's own query.
    EXPECT_EQ(linesOf(readText(controlRecord("arguments"))), UserServiceManager::environmentQueryArguments());
    // The line above compares with the function's own answer, which would follow any change to it;
    // this one pins the literal arguments.
    EXPECT_EQ(linesOf(readText(controlRecord("arguments"))), (std::vector<std::string>{"--user", "--no-pager", "show-environment"}));
    // The query runs with the same reduced environment as a start, so it asks the manager of the
    // checked folder and not one that the caller's variables name.
    EXPECT_EQ(linesOf(readText(controlRecord("environment"))), UserServiceManager::starterEnvironment(folder_));

    // A manager that fails, or none at all, gives nothing, never the caller's.
    std::ofstream(controlRecord("exit")) << "1";
    ::setenv("DISPLAY", ":99", 1);
    // DISPLAY is :99 in the caller at this point, so falling back to the caller's environment
    // would show up as a non-empty result.
    EXPECT_TRUE(UserServiceManager::sessionVariables().empty());
    // The forced failure is lifted so that the missing socket is the only reason left for an empty
    // answer, and the old arguments record is removed so that a new one would prove a query.
    fs::remove(controlRecord("exit"));
    fs::remove(folder_ / "systemd/private");
    fs::remove(controlRecord("arguments"));
    EXPECT_TRUE(UserServiceManager::sessionVariables().empty());
    EXPECT_FALSE(fs::exists(controlRecord("arguments"))) << "no manager, so nothing is asked";
    ::unsetenv("DISPLAY");
}

TEST(UserServiceManagerEnvironment, OnlyWellShapedSessionValuesOfTheManagerPass) {
    // A fixed uid lets the rows spell out paths: /run/user/1001 belongs to another user because
    // this one is 1000.
    const uid_t uid = 1000;
    struct Row {
        const char* situation;
        std::string lines;
        std::vector<std::pair<std::string, std::string>> kept;
    };
    // A value that fails its check is dropped and not repaired. Quoted values are not unquoted, so
    // DISPLAY=":1" gives nothing although DISPLAY=:1 would pass. With DISPLAY given as :2 and then
    // :3, the result has a single entry, :2.
    const std::vector<Row> rows = {
        {"an X session", "DISPLAY=:1\nXAUTHORITY=/home/ada/.Xauthority\n", {{"DISPLAY", ":1"}, {"XAUTHORITY", "/home/ada/.Xauthority"}}},
        {"no session variables at all", "HOME=/home/ada\nPATH=/usr/bin\n", {}},
        {"a value systemctl had to quote", "XAUTHORITY=$'/home/ada/a\\nb'\nDISPLAY=\":1\"\n", {}},
        {"another user's runtime folder", "XDG_RUNTIME_DIR=/run/user/1001\n", {}},
        {"a bus over the network", "DBUS_SESSION_BUS_ADDRESS=tcp:host=10.0.0.1,port=1234\n", {}},
        {"a display with a command in it", "DISPLAY=:0;touch /tmp/x\n", {}},
        {"the first of two wins, as for getenv", "DISPLAY=:2\nDISPLAY=:3\n", {{"DISPLAY", ":2"}}},
        {"no final line break", "WAYLAND_DISPLAY=wayland-1", {{"WAYLAND_DISPLAY", "wayland-1"}}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows) {
        // Adds the situation to any failure message from this row.
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(UserServiceManager::sessionVariablesIn(row.lines, uid), row.kept);
    }
}

TEST_F(UserServiceManagerTest, TheStarterNeverHoldsTheGroupOfASetgidCaller) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can give a test process an effective group of another id";
    const gid_t realGroup = ::getgid();
    // Any id that differs from the real group will do, and the kernel does not need the group to
    // exist.
    const gid_t setgidGroup = realGroup + 4242;
    // A child in the state of the setgid tool: real group the user's, effective and saved group
    // the protected one.
    pid_t child = ::fork();
    // The ids are changed in a child because the test process itself must keep its own groups for
    // the tests that follow.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An id of -1 leaves the real group unchanged; the effective and saved ones become the
        // other group. Exit code 2 marks a failure here and 3 a failure in the calls below, so the
        // parent can tell the two apart.
        if (::setresgid(static_cast<gid_t>(-1), setgidGroup, setgidGroup) != 0) ::_exit(2);
        try {
            // Both calls start a helper program, and each helper records its ids separately.
            UserServiceManager::start(appExecutable, "vantle");
            (void)UserServiceManager::sessionVariables();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The records mean something only if both calls went through, so this check comes before they
    // are read.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string g = std::to_string(realGroup);
    // The line lists the real, effective, saved and filesystem group in that order, and all four
    // must be the real one. With real group 0 the text is "Gid:" followed by four zeros, each
    // after a tab.
    EXPECT_NE(readText(record("ids")).find("Gid:\t" + g + "\t" + g + "\t" + g + "\t" + g + "\n"), std::string::npos)
        << readText(record("ids"));
    // The environment query must drop the group just as a start does.
    EXPECT_NE(readText(controlRecord("ids")).find("Gid:\t" + g + "\t" + g + "\t" + g + "\t" + g + "\n"), std::string::npos)
        << readText(controlRecord("ids"));
}

// Uses no fixture, so no override is set and the request goes to the machine's own systemd-run.
TEST(UserServiceManager, ARealUserManagerStartsAProgram) {
    if (!UserServiceManager::isAvailable(::getuid()) || !fs::exists("/usr/bin/systemd-run"))
        GTEST_SKIP() << "no systemd user manager runs for this user here";
    EXPECT_NO_THROW(UserServiceManager::start("/bin/true", "vantle-test"));
}

}  // namespace
}  // namespace vantle
