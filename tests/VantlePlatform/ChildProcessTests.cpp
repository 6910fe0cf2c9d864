#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

ChildProcessOptions shell(const std::string& script, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.environment = std::move(environment);
    return options;
}

// The hexadecimal mask of a "SigXxx:" line of /proc/<pid>/status.
unsigned long long maskLine(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    ADD_FAILURE() << "no " << name << " line";
    return ~0ull;
}

TEST(ChildProcess, RunPassesInputAndCollectsBothOutputsAndTheStatus) {
    auto result = ChildProcess::run(shell("cat; echo err >&2; exit 3"), viewOf("hello"), 10s);
    EXPECT_EQ(stringOf(result.standardOutput), "hello");
    EXPECT_EQ(stringOf(result.standardError), "err\n");
    EXPECT_EQ(result.status, (ChildExitStatus{true, 3, 0}));
}

TEST(ChildProcess, TheEnvironmentIsExactlyTheOneGiven) {
    ::setenv("VT_PARENT_ONLY", "leak", 1);
    auto result = ChildProcess::run({.executable = "/usr/bin/env", .environment = {"ONLY=this"}}, {}, 10s);
    ::unsetenv("VT_PARENT_ONLY");
    EXPECT_EQ(stringOf(result.standardOutput), "ONLY=this\n");
}

TEST(ChildProcess, NoDescriptorOfTheParentReachesTheChild) {
    // Opened without close-on-exec on purpose: only the spawn's own sweep can keep it out.
    int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    int leaked = ::dup2(opened, 97);
    ::close(opened);
    ASSERT_EQ(leaked, 97);
    auto result = ChildProcess::run(shell("ls /proc/self/fd"), {}, 10s);
    ::close(leaked);
    // 0, 1, 2 and the descriptor ls opens for the listing itself.
    std::istringstream names(stringOf(result.standardOutput));
    std::string name;
    int count = 0;
    while (names >> name) {
        ++count;
        EXPECT_NE(name, std::to_string(leaked));
    }
    EXPECT_LE(count, 4);
}

TEST(ChildProcess, AChildRunsTheFileOpenAtItsDescriptorWhateverItsPathNamesMeanwhile) {
    const vantle::testing::TemporaryFolder temporary("vantle-spawn", "/tmp");
    const std::filesystem::path folder = temporary.path(), program = folder / "program";
    std::filesystem::copy_file("/bin/ls", program);
    const int opened = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    const int descriptor = ::fcntl(opened, F_DUPFD_CLOEXEC, 60);
    ::close(opened);
    // Descriptors of the parent on both sides of it, neither close-on-exec.
    const int below = ::dup2(descriptor, 40), above = ::dup2(descriptor, 80);
    // The path now names something else.
    {
        std::ofstream script(folder / "replacement");
        script << "#!/bin/sh\necho replaced\n";
    }
    std::filesystem::permissions(folder / "replacement", std::filesystem::perms(0755));
    std::filesystem::rename(folder / "replacement", program);

    ChildProcessOptions options;
    options.executable = program;
    options.executableDescriptor = descriptor;
    options.arguments = {"/proc/self/fd"};
    auto result = ChildProcess::run(options, {}, 10s);
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    // The listing of ls, not the replacement's line, and no descriptor of the parent in it: the
    // executable's own was closed by the exec.
    std::istringstream names(stringOf(result.standardOutput));
    int count = 0;
    for (std::string name; names >> name; ++count) {
        EXPECT_TRUE(name != "replaced" && name != std::to_string(descriptor) && name != "40" && name != "80") << name;
    }
    EXPECT_LE(count, 4);

    // Only a close-on-exec descriptor above the standard streams.
    options.executableDescriptor = below;
    EXPECT_THROW(ChildProcess::run(options, {}, 10s), ChildProcessError);
    options.executableDescriptor = 2;
    EXPECT_THROW(ChildProcess::run(options, {}, 10s), ChildProcessError);
    ::close(descriptor);
    ::close(below);
    ::close(above);
}

// A "#!" script started from its descriptor: its interpreter opens it as /proc/self/fd/<n> after
// the exec, so that descriptor must reach the child; the interpreter then reads the very script
// that was opened, not what was renamed into its place.
TEST(ChildProcess, AScriptStartedFromItsDescriptorReachesItsInterpreter) {
    const vantle::testing::TemporaryFolder temporary("vantle-spawn", "/tmp");
    const std::filesystem::path folder = temporary.path(), program = folder / "program";
    const auto writeScript = [](const std::filesystem::path& path, const std::string& line) {
        std::ofstream(path) << "#!/bin/sh\necho " << line << "\n";
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    };
    writeScript(program, "checked");
    const int descriptor = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 3);
    writeScript(folder / "replacement", "replaced");
    std::filesystem::rename(folder / "replacement", program);

    ChildProcessOptions options;
    options.executable = program;
    options.executableDescriptor = descriptor;
    options.executableDescriptorReachesInterpreter = true;
    auto result = ChildProcess::run(options, {}, 10s);
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    EXPECT_EQ(stringOf(result.standardOutput), "checked\n");

    // Closed by the exec, the script is out of its interpreter's reach.
    options.executableDescriptorReachesInterpreter = false;
    result = ChildProcess::run(options, {}, 10s);
    EXPECT_FALSE(result.status.exited && result.status.code == 0);
    EXPECT_EQ(stringOf(result.standardOutput), "");
    ::close(descriptor);
}

TEST(ChildProcess, IgnoredAndBlockedSignalsOfTheParentAreNotInherited) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousHup {
    }, previousUsr1{};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previousHup), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previousUsr1), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    auto result = ChildProcess::run({.executable = "/bin/cat", .arguments = {"/proc/self/status"}}, {}, 10s);

    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGHUP, &previousHup, nullptr);
    ::sigaction(SIGUSR1, &previousUsr1, nullptr);
    const std::string status = stringOf(result.standardOutput);
    EXPECT_EQ(maskLine(status, "SigIgn"), 0u);
    EXPECT_EQ(maskLine(status, "SigBlk"), 0u);
}

TEST(ChildProcess, TheEffectiveGroupOfASetgidParentPassesOnlyWhenKept) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can give a test process an effective group of another id";
    const gid_t realGroup = ::getgid();
    const gid_t setgidGroup = realGroup + 4242;
    const std::string r = std::to_string(realGroup), s = std::to_string(setgidGroup);
    struct Row {
        bool startsUndumpable;
        std::string gidLine;  // real, effective, saved, file-system
    };
    for (const Row& row : {Row{false, "Gid:\t" + r + "\t" + r + "\t" + r + "\t" + r + "\n"},
                           Row{true, "Gid:\t" + r + "\t" + s + "\t" + s + "\t" + s + "\n"}}) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        // A child in the state of the setgid tool: real group the user's, effective and saved
        // group the protected one. It reports the ids of the program it starts.
        pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            ::close(report[0]);
            if (::setresgid(static_cast<gid_t>(-1), setgidGroup, setgidGroup) != 0) ::_exit(2);
            try {
                ChildProcessOptions options{.executable = "/bin/grep", .arguments = {"^Gid:", "/proc/self/status"}};
                options.standardOutput = ChildStream::fromDescriptor(report[1]);
                options.startsUndumpable = row.startsUndumpable;
                ChildProcess::spawn(options).wait();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        std::string line;
        char buffer[256];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(line, row.gidLine) << "startsUndumpable " << row.startsUndumpable;
    }
}

TEST(ChildProcess, ATimedOutRunKillsTheChildAndSaysSo) {
    const auto started = std::chrono::steady_clock::now();
    try {
        ChildProcess::run(shell("exec sleep 30"), {}, 300ms);
        FAIL() << "no time-out";
    } catch (const ChildProcessError& error) {
        EXPECT_EQ(error.kind(), ChildProcessError::Case::timedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ChildProcess, OutputOverTheLimitIsRefused) {
    try {
        ChildProcess::run(shell("head -c 5000 /dev/zero"), {}, 10s, 4096);
        FAIL() << "output over the limit was accepted";
    } catch (const ChildProcessError& error) {
        EXPECT_EQ(error.kind(), ChildProcessError::Case::outputTooLarge);
    }
}

TEST(ChildProcess, WaitOrForceEndKillsAChildThatIgnoresTermination) {
    ChildProcessOptions options = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    options.standardOutput = ChildStream::pipe();
    auto child = ChildProcess::spawn(options);
    char ready[6] = {};
    ASSERT_EQ(::read(child.standardOutput(), ready, 6), 6);  // the trap is set
    auto status = child.waitOrForceEnd(50ms, 200ms);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_FALSE(child.isRunning());
}

TEST(ChildProcess, AWriteToAChildThatStoppedReadingFailsWithoutASignal) {
    ChildProcessOptions options = shell("exec true");
    options.standardInput = ChildStream::pipe();
    auto child = ChildProcess::spawn(options);
    child.wait();
    EXPECT_FALSE(child.writeToStandardInput(viewOf("nobody reads this")));
}

// A child that closes its input before all of it arrived either runs on with the part it read, or,
// asked for, is ended at once; both runs report the input as undelivered.
TEST(ChildProcess, AChildThatRefusesItsInputIsEndedWhenTheRunAsksForIt) {
    const Bytes input(4 * 1024 * 1024, 'x');  // far more than a pipe holds
    for (bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "ended" : "left to finish");
        ChildProcessOptions options = shell("exec 0<&-; sleep 1; exit 7");
        options.endsWhenInputIsRefused = ends;
        auto result = ChildProcess::run(options, input, std::chrono::seconds(60));
        EXPECT_FALSE(result.inputDelivered);
        if (ends) {
            EXPECT_FALSE(result.status.exited);
            EXPECT_EQ(result.status.signal, SIGTERM);
        } else {
            EXPECT_TRUE(result.status.exited);
            EXPECT_EQ(result.status.code, 7);
        }
    }
}

TEST(ChildProcess, AWordIsFoundInTheFirstSearchFolderThatHoldsAnExecutableFileOfItsName) {
    const vantle::testing::TemporaryFolder temporary("vantle-search", "/tmp");
    namespace fs = std::filesystem;
    const fs::path first = temporary.path() / "first", second = temporary.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const auto place = [](const fs::path& file, fs::perms mode) {
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, mode);
    };
    // "tool" is in both folders; "plain" cannot be executed where it comes first; "folder" is a
    // folder in the first; "only" is in the second alone.
    place(first / "tool", fs::perms::owner_all);
    place(second / "tool", fs::perms::owner_all);
    place(first / "plain", fs::perms::owner_read | fs::perms::owner_write);
    place(second / "plain", fs::perms::owner_all);
    fs::create_directories(first / "folder");
    place(second / "folder", fs::perms::owner_all);
    place(second / "only", fs::perms::owner_all);
    const std::string path = "::" + first.string() + "::" + second.string() + ":";
    const struct {
        std::string word;
        std::string searchPath;
        std::optional<fs::path> found;
    } cases[] = {
        {"tool", path, first / "tool"},
        {"plain", path, second / "plain"},
        {"folder", path, second / "folder"},
        {"only", path, second / "only"},
        {"missing", path, std::nullopt},
        {"", path, std::nullopt},
        {"tool", "", std::nullopt},
        {"tool", second.string(), second / "tool"},
        {(second / "only").string(), "", second / "only"},
        {(first / "plain").string(), path, std::nullopt},
        {"second/only", temporary.path().string(), std::nullopt},
    };
    for (const auto& example : cases)
        EXPECT_EQ(ChildProcess::findProgram(example.word, example.searchPath), example.found)
            << example.word << " in " << example.searchPath;
}

TEST(ChildProcess, LaunchFailuresAndBadOptionsAreReported) {
    struct Case {
        const char* name;
        ChildProcessOptions options;
        ChildProcessError::Case expected;
    } cases[] = {
        {"missing program", {.executable = "/nonexistent/program"}, ChildProcessError::Case::couldNotLaunch},
        {"not executable", {.executable = "/etc/hostname"}, ChildProcessError::Case::couldNotLaunch},
        {"empty path", {.executable = ""}, ChildProcessError::Case::invalidOptions},
        {"NUL in argument", {.executable = "/bin/true", .arguments = {std::string("a\0b", 3)}}, ChildProcessError::Case::invalidOptions},
        {"entry without =", {.executable = "/bin/true", .environment = {"NOEQUALS"}}, ChildProcessError::Case::invalidOptions},
    };
    for (const auto& c : cases) {
        try {
            ChildProcess::spawn(c.options);
            ADD_FAILURE() << c.name;
        } catch (const ChildProcessError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name;
        }
    }
}

TEST(ChildProcess, TheDestructorEndsAndReapsAForgottenChild) {
    pid_t pid;
    {
        auto child = ChildProcess::spawn(shell("exec sleep 30"));
        pid = child.pid();
        EXPECT_TRUE(child.isRunning());
    }
    // Reaped: no longer our child, not even a zombie.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessIdentity, AChildIsEndedOnlyOnceItHasExitedEvenBeforeItIsReaped) {
    // A command name that reads like the fields after it: a parser that took the first ")" would
    // see the state "Z" and the exiting flag in it.
    const vantle::testing::TemporaryFolder temporary("vantle-identity", "/tmp");
    const std::filesystem::path folder = temporary.path();
    const std::filesystem::path trickyName = folder / "x) Z 1 1 1 0 4";
    std::filesystem::copy_file("/bin/sleep", trickyName);
    std::filesystem::permissions(trickyName, std::filesystem::perms(0755));

    for (const std::string& program : {std::string("/bin/sleep"), trickyName.string()}) {
        SCOPED_TRACE(program);
        auto child = ChildProcess::spawn({.executable = program, .arguments = {"30"}});
        EXPECT_FALSE(ProcessIdentity::hasEnded(child.pid()));
        EXPECT_TRUE(ProcessIdentity::executableStatus(child.pid()).has_value());
        child.kill();
        // Wait for the end without reaping, so the pid still names this child (a zombie).
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
        EXPECT_TRUE(ProcessIdentity::hasEnded(child.pid()));
        EXPECT_FALSE(ProcessIdentity::executableStatus(child.pid()).has_value());
        EXPECT_FALSE(ProcessIdentity::executablePath(child.pid()).has_value());
        EXPECT_FALSE(child.wait().exited);
    }
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// A process whose effective group differs from its real one (as the setgid app and tool run)
// starts its children with the real group, unless the child is to keep the protected group.
TEST(ChildProcess, AChildGetsTheRealGroupUnlessItKeepsTheProtectedGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give this process an effective group apart from its real one";
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        if (::setresgid(0, 65534, 65534) != 0) ::_exit(10);
        auto effectiveGroupOfChild = [](bool keeps) {
            ChildProcessOptions options;
            options.executable = "/usr/bin/id";
            options.arguments = {"-g"};
            options.startsUndumpable = keeps;
            auto result = ChildProcess::run(options, {}, std::chrono::seconds(20));
            return stringOf(result.standardOutput);
        };
        int code = 0;
        if (effectiveGroupOfChild(false) != "0\n") code |= 1;
        if (effectiveGroupOfChild(true) != "65534\n") code |= 2;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs as an ordinary user (root sees everything): a non-dumpable child hides its executable,
// a dumpable one does not.
TEST(ProcessIdentity, ANonDumpableProcessHidesItsExecutableFromItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user for the check";
    const pid_t observer = ::fork();
    ASSERT_GE(observer, 0);
    if (observer == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        auto start = [](bool dumpable) {
            const pid_t child = ::fork();
            if (child == 0) {
                // Changing user made this whole family non-dumpable; say it outright either way.
                ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0);
                ::pause();
                ::_exit(0);
            }
            return child;
        };
        const pid_t hidden = start(false);
        const pid_t open = start(true);
        ::usleep(100000);
        int code = 0;
        if (!ProcessIdentity::executableIsHidden(hidden)) code |= 1;
        if (ProcessIdentity::executablePath(hidden)) code |= 2;
        if (ProcessIdentity::executableIsHidden(open)) code |= 4;
        if (!ProcessIdentity::executablePath(open)) code |= 8;
        if (ProcessIdentity::hasEnded(hidden)) code |= 16;
        ::kill(hidden, SIGKILL);
        ::kill(open, SIGKILL);
        ::waitpid(hidden, nullptr, 0);
        ::waitpid(open, nullptr, 0);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(observer, &status, 0), observer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessIdentity, CredentialsAreTheKernelsIdsOfTheProcess) {
    const auto own = ProcessIdentity::credentials(::getpid());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, (ProcessIdentity::ProcessCredentials{::getuid(), ::geteuid(), ::getgid(), ::getegid()}));
    EXPECT_FALSE(ProcessIdentity::credentials(0).has_value());
    EXPECT_FALSE(ProcessIdentity::credentials(-1).has_value());
    // A pid that names no process any more: a reaped child's.
    auto child = ChildProcess::spawn({.executable = "/bin/true"});
    const pid_t gone = child.pid();
    child.wait();
    if (::kill(gone, 0) != 0 && errno == ESRCH) {
        EXPECT_FALSE(ProcessIdentity::credentials(gone).has_value());
    }
}

// A process like the installed app (an effective group apart from its real one, so not dumpable)
// hides its executable from its own user's other processes, but not its ids: those are what an
// ordinary user's process reads here.
TEST(ProcessIdentity, AnOrdinaryUserReadsTheIdsOfItsSetgidLikeProcessWhoseExecutableIsHidden) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a process an effective group apart from its real one";
    constexpr uid_t ordinary = 65534;
    constexpr gid_t ordinaryGroup = 65534;
    constexpr gid_t otherGroup = 54321;  // need not exist in the group database
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t setgidLike = ::fork();
    ASSERT_GE(setgidLike, 0);
    if (setgidLike == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ordinaryGroup, otherGroup, otherGroup) != 0 ||
            ::setresuid(ordinary, ordinary, ordinary) != 0)
            ::_exit(10);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    const pid_t observer = ::fork();
    ASSERT_GE(observer, 0);
    if (observer == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ordinaryGroup, ordinaryGroup, ordinaryGroup) != 0 ||
            ::setresuid(ordinary, ordinary, ordinary) != 0)
            ::_exit(10);
        int code = 0;
        const auto ids = ProcessIdentity::credentials(setgidLike);
        if (!ids) code |= 1;
        if (ids && *ids != ProcessIdentity::ProcessCredentials{ordinary, ordinary, ordinaryGroup, otherGroup, otherGroup}) code |= 2;
        if (!ProcessIdentity::executableIsHidden(setgidLike)) code |= 4;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(observer, &status, 0), observer);
    ::kill(setgidLike, SIGKILL);
    ::waitpid(setgidLike, nullptr, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no ids, 2: other ids, 4: executable shown";
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// A program that is not ours starts with the real group whatever group its setgid parent holds,
// and the kernel puts it out of its own user's reach only when that user may not read its file:
// the same user opens the /proc/<pid>/mem of a child started from a readable copy, never from
// an execute-only one.
TEST(ChildProcess, AChildFromAFileItsUserMayNotReadHoldsTheRealGroupAndIsOutOfThatUsersReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to install a file the child's user may not read";
    const testing::TemporaryFolder folder("vt-unreadable");
    ::chmod(folder.path().c_str(), 0755);
    struct Row {
        mode_t mode;
        bool reachable;
    };
    for (const Row& row : {Row{0755, true}, Row{0711, false}}) {
        const std::filesystem::path copy = folder.path() / ("sleep-" + std::to_string(row.mode));
        std::filesystem::copy_file("/bin/sleep", copy);
        ASSERT_EQ(::chmod(copy.c_str(), row.mode), 0);
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            // Opened as root, as the app opens an installed program with the group held.
            const int file = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
            // The state of the setgid app as the person: their own group real, another one
            // effective and saved.
            if (file < 3 || ::setresgid(65534, 4242, 4242) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
            try {
                ChildProcessOptions options{.executable = copy, .arguments = {"2"}};
                options.executableDescriptor = file;
                options.startsFromUnreadableFile = true;
                ChildProcess child = ChildProcess::spawn(options);
                ::usleep(300000);
                // The person's other programs, which hold nothing of the group, reach for it.
                if (::setresgid(65534, 65534, 65534) != 0) ::_exit(12);
                const std::string proc = "/proc/" + std::to_string(child.pid());
                std::ifstream statusFile(proc + "/status");
                std::string line, gidLine;
                while (std::getline(statusFile, line))
                    if (line.starts_with("Gid:")) gidLine = line;
                const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
                if (memory >= 0) ::close(memory);
                child.kill();
                child.wait();
                int code = 0;
                if (gidLine != "Gid:\t65534\t65534\t65534\t65534") code |= 1;
                if ((memory >= 0) != row.reachable) code |= 2;
                ::_exit(code);
            } catch (...) {
                ::_exit(11);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "mode " << std::oct << row.mode << " (1: group held, 2: reach, 1x: could not start)";
    }
}

}  // namespace
}  // namespace vantle
