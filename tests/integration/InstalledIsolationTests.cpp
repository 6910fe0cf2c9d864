// The installed bundle against the person's other programs, as the kernel sees them. The test runs
// as root (as CI does): it installs the staged bundle with the real install script into a
// temporary root below the build folder, with a throw-away group, and then acts as an ordinary
// user (nobody) through setpriv. Where a case needs an app or a tool that the build does not have
// yet, this test program stands in for it: installed as the bundle's Vantle, it runs the real
// custody client and the real resident-read server; installed as its vantle, the real
// resident-read client.
//
// setpriv keeps root's capabilities until its own exec, so it never starts the program under test
// itself: it starts env, whose exec of the program is the ordinary user's own.

#include "Vantle/Entry/AppEntry.h"
#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"
#include "VantleAgentProtocol/ResidentReadClient.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"
#include "VantleAgentProtocol/ResidentReadServer.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleCustodyClient/CustodyBundleFixture.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/CodeIdentity/CheckedSignatures.h"
#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/CodeSigningManifest.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Net/UnixSocket.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "support/TestSession.h"
#include "support/ThrowAwayUser.h"
#include "support/FileContents.h"
#include "support/CodeSigningPolicyReader.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

using vantle::testing::readText;

constexpr uid_t ordinaryUser = 65534;
constexpr gid_t ordinaryGroup = 65534;
constexpr const char* testService = "brassfield.vantle.isolation";
constexpr const char* roleVariable = "VANTLE_ISOLATION_ROLE";
constexpr std::string_view servedDocument = "{\"served\":\"stand-in\"}\n";

// ---------------------------------------------------------------------------------------------
// What this program does when it is not the test: the installed app stand-in, or one of the
// person's other programs.

std::vector<std::string> ownArguments() {
    const std::string all = readText("/proc/self/cmdline");
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

void writeLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)UnixSocket::writeAll(fd, viewOf(text));
}

// The installed app's part, run by the genuine custody broker and the genuine tool's resident
// reads: one script per run.
[[noreturn]] void playApp(const fs::path& bundle, const std::vector<std::string>& arguments) {
    // As the real app enters: the group is kept only at the door.
    ProtectedGroup::holdOnlyAtTheDoor();
    std::ostringstream out;
    int status = 0;
    const std::string script = arguments.empty() ? "" : arguments.front();
    try {
        if (script == "write" || script == "read" || script == "list") {
            const fs::path generation = CustodyGeneration::defaultPath(UserFolders::home());
            CustodyBrokerValueStore store(std::make_shared<FrozenCustodyBrokerClient>(bundle, generation));
            if (script == "write") {
                out << "upsert " << rawValue(store.upsert(viewOf("isolated value"), testService, "alpha")) << "\n";
            } else if (script == "read") {
                auto value = store.read(testService, "alpha");
                out << "read " << (value ? "found " + stringOf(value->exposedView()) : std::string("missing")) << "\n";
            } else {
                std::string accounts;
                for (const auto& descriptor : store.list(testService)) accounts += " " + descriptor.record().account();
                out << "list" << accounts << "\n";
            }
        } else if (script == "serve") {
            // The app's resident-read server with the app's own check of its clients, answering
            // every admitted request with a fixed document, until standard input closes.
            ResidentReadServer server(Locations::residentReadSocket(UserFolders::home()), CodeRequirementPeerAttestor::companionCLI(bundle),
                                      [](const ResidentReadRequest&, const ResidentReadPeer&) {
                                          ResidentReadResult result;
                                          result.standardOutput = Bytes(servedDocument.begin(), servedDocument.end());
                                          return result;
                                      });
            server.start();
            writeLine(STDOUT_FILENO, "listening");
            char byte = 0;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
            server.stop();
        }
    } catch (const std::exception& error) {
        out << "error " << error.what() << "\n";
        status = 1;
    }
    std::cout << out.str() << std::flush;
    std::_Exit(status);
}

// The installed tool's part: one resident read of the key inventory from the app that serves the
// user's socket, with the tool's own check of that app.
[[noreturn]] void playTool(const std::vector<std::string>& arguments) {
    ProtectedGroup::holdOnlyAtTheDoor();
    std::ostringstream out;
    if (!arguments.empty() && arguments.front() == "keys-list") {
        const auto outcome =
            ResidentReadClient::perform(ResidentReadRequest::keysList(std::nullopt), Locations::residentReadSocket(UserFolders::home()));
        switch (outcome.kind) {
        case ResidentReadClient::Outcome::Kind::served:
            out << "served " << outcome.result.exitCode << " " << stringOf(outcome.result.standardOutput);
            break;
        case ResidentReadClient::Outcome::Kind::failed: out << "failed " << outcome.message << "\n"; break;
        case ResidentReadClient::Outcome::Kind::unavailable: out << "unavailable\n"; break;
        }
    }
    std::cout << out.str() << std::flush;
    std::_Exit(0);
}

// Waits until the other end of a close-on-exec pipe closed, that is until the process holding it
// has executed another program (or ended).
void awaitExec(int readEnd) {
    char byte = 0;
    while (::read(readEnd, &byte, 1) > 0) {
    }
}

// The exec-swap: this process lets itself become the genuine app and is stopped there, while the
// child it made before tries to start the genuine broker on pipes of its own, so that the broker's
// parent would be the genuine app.
//   exec-swap <installed Vantle> <installed broker> <state folder>
[[noreturn]] void playExecSwap(const std::vector<std::string>& arguments) {
    const std::string app = arguments.at(0), broker = arguments.at(1);
    int ready[2], toBroker[2], fromBroker[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(toBroker, O_CLOEXEC) != 0 || ::pipe2(fromBroker, O_CLOEXEC) != 0) std::_Exit(90);
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    const pid_t starter = ::fork();
    if (starter < 0) std::_Exit(91);
    if (starter == 0) {
        ::close(ready[1]);
        awaitExec(ready[0]);
        ::kill(::getppid(), SIGSTOP);
        // A copy of the broker would serve the same: first the file itself.
        const int file = ::open(broker.c_str(), O_RDONLY | O_CLOEXEC);
        writeLine(report, std::string("read broker: ") + (file >= 0 ? "allowed" : std::strerror(errno)));
        ::dup2(toBroker[0], STDIN_FILENO);
        ::dup2(fromBroker[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(broker.c_str()), nullptr};
        char* environment[] = {nullptr};
        ::execve(broker.c_str(), argv, environment);
        writeLine(report, std::string("start broker: ") + std::strerror(errno));
        std::_Exit(0);
    }
    // The talker: whatever answers on the broker's pipes is reported.
    const pid_t talker = ::fork();
    if (talker < 0) std::_Exit(92);
    if (talker == 0) {
        ::close(ready[1]);
        ::close(toBroker[0]);
        ::close(fromBroker[1]);
        ::signal(SIGPIPE, SIG_IGN);
        constexpr char hello[] = "VTCB hello";
        (void)!::write(toBroker[1], hello, sizeof hello - 1);
        std::size_t answered = 0;
        pollfd wanted{fromBroker[0], POLLIN, 0};
        char buffer[4096];
        while (::poll(&wanted, 1, 10000) > 0) {
            const ssize_t got = ::read(fromBroker[0], buffer, sizeof buffer);
            if (got <= 0) break;
            answered += static_cast<std::size_t>(got);
        }
        writeLine(report, "broker answered " + std::to_string(answered) + " bytes");
        std::_Exit(0);
    }
    ::close(report);
    char* argv[] = {const_cast<char*>(app.c_str()), nullptr};
    char* environment[] = {nullptr};
    ::execve(app.c_str(), argv, environment);
    std::_Exit(93);
}

// A resident-read connection made by this process, which then becomes the genuine tool: the
// connection is the genuine tool's now, and the child made before speaks on it.
//   pass-connection <socket> <installed vantle>
[[noreturn]] void playPassConnection(const std::vector<std::string>& arguments) {
    const std::string socketPath = arguments.at(0), tool = arguments.at(1);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);  // kept across exec: the tool holds it too
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        writeLine(STDOUT_FILENO, std::string("connect: ") + std::strerror(errno));
        std::_Exit(0);
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) std::_Exit(90);
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    const pid_t speaker = ::fork();
    if (speaker < 0) std::_Exit(91);
    if (speaker == 0) {
        ::close(ready[1]);
        awaitExec(ready[0]);
        ::kill(::getppid(), SIGSTOP);
        UnixSocket::setTimeouts(connection, std::chrono::seconds(10));
        const Bytes request = ResidentReadRequest::keysList().encoded();
        if (!UnixSocket::writeAll(connection, request) || !UnixSocket::shutdownWrite(connection)) {
            writeLine(report, "request not sent");
            std::_Exit(0);
        }
        auto answer = UnixSocket::readAll(connection, ResidentReadResult::maximumOutputBytes + 16);
        if (!answer || answer->empty()) {
            writeLine(report, "answer none");
            std::_Exit(0);
        }
        try {
            ResidentReadResult result = ResidentReadResult::unframe(*answer);
            std::string output = stringOf(result.standardOutput);
            if (output.ends_with("\n")) output.pop_back();
            writeLine(report, "answer " + std::to_string(result.exitCode) + " " + output);
        } catch (const std::exception&) {
            writeLine(report, "answer malformed");
        }
        std::_Exit(0);
    }
    ::close(report);
    // The tool's version query blocks on its full standard output (the test's stalled pipe on
    // standard error), so the genuine tool stays the connection's holder while the child speaks.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--version"), nullptr};
    char* environment[] = {nullptr};
    ::execve(tool.c_str(), argv, environment);
    std::_Exit(93);
}

// The migration race of a same-user agent against the genuine tool: the legacy folder holds a
// name of the store's place; at the tool's first rename out of it, the folder is exchanged for a
// link to the state root, so that a migration by path would move the user's store into the home.
//   race-migration <legacy folder> <link to the state root> <installed vantle>
[[noreturn]] void playMigrationRace(const std::vector<std::string>& arguments) {
    const std::string legacy = arguments.at(0), link = arguments.at(1), tool = arguments.at(2);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, legacy.c_str(), IN_MOVED_FROM) < 0) std::_Exit(90);
    const pid_t child = ::fork();
    if (child < 0) std::_Exit(91);
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("no-such-command"), nullptr};
        ::execve(tool.c_str(), argv, environ);
        std::_Exit(92);
    }
    bool swapped = false;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 20000) == 1) {
        swapped = ::syscall(SYS_renameat2, AT_FDCWD, legacy.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    writeLine(STDOUT_FILENO, swapped ? "swapped" : "not swapped");
    std::_Exit(0);
}

const bool roleTaken = [] {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && self.string().ends_with("/" + std::string(BundleLayout::appExecutable))) {
        playApp(self.parent_path().parent_path().parent_path(), ownArguments());
    }
    if (!error && self.string().ends_with("/" + std::string(BundleLayout::commandLineTool))) playTool(ownArguments());
    if (const char* role = std::getenv(roleVariable); role != nullptr) {
        const std::vector<std::string> arguments = ownArguments();
        if (std::string_view(role) == "exec-swap") playExecSwap(arguments);
        if (std::string_view(role) == "pass-connection") playPassConnection(arguments);
        if (std::string_view(role) == "race-migration") playMigrationRace(arguments);
        std::_Exit(95);
    }
    return true;
}();

// ---------------------------------------------------------------------------------------------
// The test's side.

// A pipe whose buffer is already full: a program writing to it blocks until the test drains it.
class StalledPipe {
public:
    StalledPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        write_ = ends[1];
        ::fcntl(write_, F_SETPIPE_SZ, 4096);
        const int flags = ::fcntl(write_, F_GETFL);
        ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, '#');
        while (::write(write_, filler.data(), filler.size()) > 0) {
        }
        ::fcntl(write_, F_SETFL, flags);
        filled_ = available();
    }
    ~StalledPipe() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    int writeEnd() const { return write_; }
    void closeWriteEnd() {
        ::close(write_);
        write_ = -1;
    }
    // Everything written after the filler, read until every writer closed its end.
    std::string drain() {
        std::string all;
        char buffer[4096];
        for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(got));
        return all.size() >= filled_ ? all.substr(filled_) : std::string();
    }

private:
    std::size_t available() const {
        int bytes = 0;
        ::ioctl(read_, FIONREAD, &bytes);
        return static_cast<std::size_t>(bytes);
    }
    int read_ = -1;
    int write_ = -1;
    std::size_t filled_ = 0;
};

// The value of a line of /proc/<pid>/status, as root sees it.
// Folders below a trial root as a system's own are, whatever the umask: 0755.
void makeSystemFolders(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        fs::create_directories(at);
        fs::permissions(at, fs::perms(0755));
    }
}

std::string statusLine(pid_t pid, const std::string& name) {
    std::istringstream lines(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + ":")) return line.substr(name.size() + 2);
    }
    return "";
}

// The line once it reads `expected`, or as it last read when it does not within 10 s: a process
// just started may not have reached its entry yet.
std::string awaitStatusLine(pid_t pid, const std::string& name, const std::string& expected) {
    std::string seen;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        seen = statusLine(pid, name);
        if (seen == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

// Waits until the process runs the given executable (as root reads it).
bool awaitExecutable(pid_t pid, const fs::path& executable) {
    const fs::path expected = fs::canonical(executable);
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The Gid line of every thread of a process: real, effective, saved and file-system group.
std::map<std::string, std::string> threadGroups(pid_t pid) {
    std::map<std::string, std::string> groups;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream lines(readText(task.path() / "status"));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Gid:")) groups[task.path().filename().string()] = line.substr(5);
        }
    }
    return groups;
}

// The processes whose parent is `pid`, and theirs.
std::vector<pid_t> descendantsOf(pid_t pid) {
    std::vector<pid_t> found;
    std::vector<pid_t> pending{pid};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            const pid_t child = static_cast<pid_t>(std::stoi(name));
            const std::string ppid = statusLine(child, "PPid");
            if (!ppid.empty() && std::stoi(ppid) == parent) {
                found.push_back(child);
                pending.push_back(child);
            }
        }
    }
    return found;
}

struct UserRun {
    ChildExitStatus status;
    std::string out;
    std::string err;
};

class InstalledIsolation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = whyNotHere();
        if (!skipReason_.empty()) return;
        // Children made by the roles end up here when their parent is killed, and are reaped.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::random_device random;
        group_ = "vantle-test-" + std::to_string(random() % 100000000);
        const fs::path base = fs::path(VANTLE_BINARY_DIR) / "tests" / "isolation";
        fs::create_directories(base);
        ::chmod(base.c_str(), 0755);
        std::string pattern = (base / "run-XXXXXX").string();
        std::string homePattern = "/tmp/vti-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::mkdtemp(homePattern.data()) == nullptr) {
            setUpFailure_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        homes_ = homePattern;
        ::chmod(homes_.c_str(), 0755);

        try {
            installInto(root_ / "genuine", custodytest::stagedBundle());
        } catch (const std::exception& error) {
            setUpFailure_ = error.what();
        }
        app_ = root_ / "genuine" / fs::path(VANTLE_INSTALLED_APP).relative_path();
        state_ = root_ / "genuine" / fs::path(VANTLE_STATE_DIR).relative_path();
        if (const struct group* entry = ::getgrnam(group_.c_str()); entry != nullptr) gid_ = entry->gr_gid;
    }
    static void TearDownTestSuite() {
        if (root_.empty()) return;
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::remove_all(homes_, ignored);
        // The protected group and the run group the install made beside it.
        for (const std::string& name : {group_, group_ + "-run"}) {
            if (::getgrnam(name.c_str()) == nullptr) continue;
            ChildProcessOptions options;
            options.executable = "/usr/sbin/groupdel";
            options.arguments = {name};
            (void)ChildProcess::run(options, {}, std::chrono::seconds(60));
        }
    }
    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_EQ(setUpFailure_, "");
        std::string pattern = (homes_ / "home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ASSERT_EQ(::chown(home_.c_str(), ordinaryUser, ordinaryGroup), 0);
        ASSERT_EQ(::chmod(home_.c_str(), 0700), 0);
    }

    static std::string whyNotHere() {
        if (::geteuid() != 0) return "runs as root (as CI does) to install the bundle and to become an ordinary user";
        for (const char* tool : {"/usr/bin/setpriv", "/usr/sbin/groupadd", "/usr/sbin/groupdel", "/usr/bin/env"}) {
            if (::access(tool, X_OK) != 0) return std::string("needs ") + tool;
        }
        // The build may sit below a folder other users cannot pass through (a private home).
        for (fs::path folder = fs::path(VANTLE_BINARY_DIR); folder != folder.root_path(); folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                return folder.string() + " cannot be passed through by other users";
        }
        return "";
    }

    // The real install script, into <root> with the test's group.
    // Returns what it said on its standard output.
    static std::string installInto(const fs::path& root, const fs::path& bundle, const std::vector<std::string>& settings = {}) {
        fs::create_directories(root);
        ::chmod(root.c_str(), 0755);
        ChildProcessOptions options;
        options.executable = fs::path(VANTLE_BINARY_DIR) / "install-bundle";
        options.arguments = {"--bundle", bundle.string(), "--root", root.string(), "--group", group_};
        options.arguments.insert(options.arguments.end(), settings.begin(), settings.end());
        options.environment = {"PATH=/usr/bin:/bin"};
        auto result = ChildProcess::run(options, {}, std::chrono::seconds(120));
        if (!result.status.exited || result.status.code != 0) {
            throw std::runtime_error("the install failed: " + stringOf(result.standardError));
        }
        return stringOf(result.standardOutput);
    }

    // The app stand-in, installed once per test program that needs it: the staged bundle with this
    // program as its Vantle (and, asked for, as its vantle too), signed again with the build's
    // identity.
    static fs::path standInApp(bool toolToo = false) {
        fs::path& installed = toolToo ? standInWithTool_ : standIn_;
        if (installed.empty()) {
            const std::string name = toolToo ? "stand-in-with-tool" : "stand-in";
            const fs::path source = root_ / (name + "-source") / "Vantle.app";
            fs::create_directories(source.parent_path());
            custodytest::copyBundle(custodytest::stagedBundle(), source);
            custodytest::replaceExecutable(source, std::string(BundleLayout::appExecutable), custodytest::selfExecutable());
            if (toolToo) custodytest::replaceExecutable(source, std::string(BundleLayout::commandLineTool), custodytest::selfExecutable());
            custodytest::resign(source);
            installInto(root_ / name, source);
            installed = root_ / name / fs::path(VANTLE_INSTALLED_APP).relative_path();
        }
        return installed;
    }

    // The app stand-in installed again below root_ / name, for a test that changes its install:
    // the app, the state root and the ordinary user's environment for them.
    struct OwnInstall {
        fs::path app, state;
        std::vector<std::string> environment;

        // The installed app run once as the ordinary user.
        UserRun run(const std::vector<std::string>& arguments) const {
            return runAsUser(app / BundleLayout::appExecutable, arguments, environment);
        }
    };
    OwnInstall ownStandInInstall(const std::string& name) const {
        (void)standInApp();
        const fs::path root = root_ / name;
        installInto(root, root_ / "stand-in-source" / "Vantle.app");
        const fs::path app = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        const fs::path state = root / fs::path(VANTLE_STATE_DIR).relative_path();
        return {app, state, userEnvironment(app, state)};
    }

    // The environment of the ordinary user's runs: this test's home, installed app, state root and
    // group.
    std::vector<std::string> userEnvironment(const fs::path& app, const fs::path& state) const {
        return {"VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_INSTALLED_APP=" + app.string(),
                "VANTLE_TEST_STATE_ROOT=" + state.string(), "VANTLE_TEST_GROUP=" + group_};
    }

    // A display for the ordinary user's run, and the session that goes with it: a runtime folder
    // of the user's below a runtime root of the test's, which the app's entry keeps, and a session
    // bus where nothing listens (without them Qt makes /tmp/runtime-nobody, and libdbus starts a
    // bus that outlives the test).
    void addDisplay(std::vector<std::string>& environment, const std::string& display) const {
        environment.push_back("DISPLAY=" + display);
        const fs::path runtimeRoot = home_.string() + "-run";
        std::error_code ignored;
        fs::create_directory(runtimeRoot, ignored);
        fs::permissions(runtimeRoot, fs::perms(0755), fs::perm_options::replace, ignored);
        environment.push_back("VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot.string());
        vantle::testing::addUsersSession(environment, runtimeRoot, ordinaryUser, ordinaryGroup);
    }

    // setpriv, then env with exactly `environment`, then the program: the program's exec is the
    // ordinary user's own.
    static ChildProcessOptions asUser(const fs::path& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment, uid_t user = ordinaryUser,
                                      gid_t userGroup = ordinaryGroup) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        options.arguments = {
            "--reuid=" + std::to_string(user), "--regid=" + std::to_string(userGroup), "--clear-groups", "--", "/usr/bin/env", "-i"};
        options.arguments.insert(options.arguments.end(), environment.begin(), environment.end());
        options.arguments.push_back(program.string());
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        return options;
    }

    static UserRun runAsUser(const fs::path& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {}, uid_t user = ordinaryUser, gid_t userGroup = ordinaryGroup) {
        auto result = ChildProcess::run(asUser(program, arguments, environment, user, userGroup), {}, std::chrono::seconds(60));
        return {result.status, stringOf(result.standardOutput), stringOf(result.standardError)};
    }

    // Reads lines from a child's output until `count` lines arrived or the deadline passed.
    static std::vector<std::string> readLines(int fd, std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        std::vector<std::string> lines;
        std::string pending;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (lines.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd wanted{fd, POLLIN, 0};
            if (::poll(&wanted, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                lines.push_back(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        return lines;
    }

    // Every thread of the process holds the group only as its saved group: real, effective and
    // file-system group are the user's. A thread seen inside a store scope (effective group the
    // protected one) must leave it again: a scope lasts one store operation, which a loaded disk's
    // fsync may stretch, but never ten seconds.
    static std::string groupHeldOnlyAtTheDoor(pid_t pid) {
        const std::string outside = std::to_string(ordinaryGroup);
        const std::string expected = outside + "\t" + outside + "\t" + std::to_string(gid_) + "\t" + outside;
        const auto groups = threadGroups(pid);
        if (groups.empty()) return "no threads of " + std::to_string(pid);
        for (const auto& [thread, line] : groups) {
            if (line == expected) continue;
            std::string seen = line;
            for (int attempt = 0; attempt < 1000 && seen != expected; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                seen = statusLine(std::stoi(thread), "Gid");
                if (seen.empty()) break;  // the thread ended
            }
            if (!seen.empty() && seen != expected) return "thread " + thread + " of " + std::to_string(pid) + ": " + seen;
        }
        return "";
    }

    // The installed app started as the ordinary user with `environment`, its standard error kept in
    // the test's home for `appWindowShows`.
    ChildProcess startApp(const std::vector<std::string>& environment) const {
        ChildProcessOptions options = asUser(mainExecutable(), {}, environment);
        const int log = ::open(appLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) options.standardError = ChildStream::fromDescriptor(log);
        ChildProcess app = ChildProcess::spawn(options);
        if (log >= 0) ::close(log);
        return app;
    }

    // Whether the started app's "Vantle" window shows on `display` within 60 s: a start on a loaded
    // machine takes far longer than alone. A failure carries what the app wrote.
    ::testing::AssertionResult appWindowShows(const vantle::testing::XvfbDisplay& display, ChildProcess& app) const {
        if (vantle::testing::eventually(std::chrono::seconds(60), [&] { return !display.visibleWindows("^Vantle$").empty(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no app window (the app " << (app.isRunning() ? "still runs" : "ended") << "); it wrote:\n"
                                             << readText(appLog());
    }

    fs::path appLog() const { return home_ / "app-stderr.log"; }

    fs::path tool() const { return app_ / BundleLayout::commandLineTool; }
    fs::path mainExecutable() const { return app_ / BundleLayout::appExecutable; }
    fs::path broker() const { return app_ / BundleLayout::custodyBroker; }

    static inline std::string skipReason_;
    static inline std::string setUpFailure_;
    static inline std::string group_;
    static inline gid_t gid_ = 0;
    static inline fs::path root_, homes_, app_, state_, standIn_, standInWithTool_;
    fs::path home_;
};

TEST_F(InstalledIsolation, TheInstallSetsEveryOwnerAndModeAndCreatesTheGroup) {
    ASSERT_NE(gid_, 0u) << "the install created the group " << group_;
    const struct group* runEntry = ::getgrnam((group_ + "-run").c_str());
    ASSERT_NE(runEntry, nullptr) << "the install created the group " << group_ << "-run";
    const gid_t runGid = runEntry->gr_gid;
    EXPECT_NE(runGid, gid_);
    struct Expected {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const std::map<std::string, Expected> executables = {
        {std::string(BundleLayout::appExecutable), {0, gid_, 02755}},
        {std::string(BundleLayout::commandLineTool), {0, gid_, 02755}},
        {std::string(BundleLayout::custodyBroker), {0, gid_, 0750}},
        {std::string(BundleLayout::assistServer), {0, 0, 0755}},
        // Run as root only, by pkexec or root itself: no set-id bit, no group.
        {std::string(BundleLayout::updateInstallStep), {0, 0, 0755}},
        // Set-group-ID to the run group, which owns nothing else.
        {std::string(BundleLayout::toolLauncher), {0, runGid, 02755}},
        {std::string(BundleLayout::recoveryHelperExecutable), {0, 0, 0755}},
        // Loaded into the app, never executed by the kernel: data by its mode.
        {std::string(BundleLayout::windowsLibrary), {0, 0, 0644}},
        {std::string(BundleLayout::httpLibrary), {0, 0, 0644}},
    };
    std::size_t seenExecutables = 0;
    for (auto item = fs::recursive_directory_iterator(app_); item != fs::recursive_directory_iterator(); ++item) {
        struct stat info {};
        ASSERT_EQ(::lstat(item->path().c_str(), &info), 0);
        const std::string relative = item->path().lexically_relative(app_).string();
        Expected expected{0, 0, 0644};
        if (S_ISDIR(info.st_mode)) {
            // The launcher's folder only the protected group may pass.
            expected = relative == BundleLayout::toolLauncherFolder ? Expected{0, gid_, 0750} : Expected{0, 0, 0755};
        } else if (auto found = executables.find(relative); found != executables.end()) {
            expected = found->second;
            ++seenExecutables;
        } else {
            EXPECT_TRUE(S_ISREG(info.st_mode)) << relative;
        }
        EXPECT_EQ(info.st_uid, expected.owner) << relative;
        EXPECT_EQ(info.st_gid, expected.group) << relative;
        EXPECT_EQ(info.st_mode & 07777, expected.mode) << relative;
    }
    EXPECT_EQ(seenExecutables, executables.size());
    struct stat state {};
    ASSERT_EQ(::lstat(state_.c_str(), &state), 0);
    EXPECT_TRUE(S_ISDIR(state.st_mode));
    EXPECT_EQ(state.st_uid, 0u);
    EXPECT_EQ(state.st_gid, gid_);
    EXPECT_EQ(state.st_mode & 07777, 01770u);
    // The home of programs not ours: root's, empty.
    const fs::path toolHome = root_ / "genuine" / fs::path(VANTLE_SETTINGS_DIR).relative_path() / "tool-home";
    struct stat home {};
    ASSERT_EQ(::lstat(toolHome.c_str(), &home), 0);
    EXPECT_TRUE(S_ISDIR(home.st_mode));
    EXPECT_EQ(home.st_uid, 0u);
    EXPECT_EQ(home.st_gid, 0u);
    EXPECT_EQ(home.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_empty(toolHome));

    // The device-owner check's fallback PAM service, named for the installed place: the system's own
    // password and account rules.
    const fs::path pamService = root_ / "genuine/etc/pam.d" / VANTLE_PAM_SERVICE;
    struct stat pam {};
    ASSERT_EQ(::lstat(pamService.c_str(), &pam), 0);
    EXPECT_TRUE(S_ISREG(pam.st_mode));
    EXPECT_EQ(pam.st_uid, 0u);
    EXPECT_EQ(pam.st_gid, 0u);
    EXPECT_EQ(pam.st_mode & 07777, 0644u);
    std::ifstream pamFile(pamService);
    std::vector<std::string> rules;
    for (std::string line; std::getline(pamFile, line);)
        if (!line.empty() && line[0] != '#') rules.push_back(line);
    EXPECT_EQ(rules, (std::vector<std::string>{"@include common-auth", "@include common-account"}));

    // The applications menu's entry and its icon, so that the desktop can start the app.
    // Named for the installed place, so that another install on the computer keeps its own.
    const fs::path entry = root_ / "genuine/usr/share/applications" / (std::string(VANTLE_MENU_NAME) + ".desktop");
    const fs::path icon = root_ / "genuine/usr/share/icons/hicolor/scalable/apps" / (std::string(VANTLE_MENU_NAME) + ".svg");
    for (const fs::path& placed : {entry, icon}) {
        struct stat info {};
        ASSERT_EQ(::lstat(placed.c_str(), &info), 0) << placed;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << placed;
        EXPECT_EQ(info.st_uid, 0u) << placed;
        EXPECT_EQ(info.st_gid, 0u) << placed;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << placed;
    }
    std::ifstream entryFile(entry);
    std::map<std::string, std::string> keys;
    std::string firstLine;
    std::getline(entryFile, firstLine);
    EXPECT_EQ(firstLine, "[Desktop Entry]");
    for (std::string line; std::getline(entryFile, line);)
        if (const auto equals = line.find('='); equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Vantle");
    // The installed place on the running system, whatever root the trial install used.
    EXPECT_EQ(keys["Exec"], "\"" + (fs::path(VANTLE_INSTALLED_APP) / BundleLayout::appExecutable).string() + "\"");
    EXPECT_EQ(keys["Icon"], VANTLE_MENU_NAME);
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_EQ(readText(icon), readText(app_ / "Contents/Resources/vantle.svg"));

    // The person's own programs cannot execute the launcher: whoever did would hold the run group.
    const auto launched = runAsUser(app_ / BundleLayout::toolLauncher, {}, {});
    EXPECT_EQ(launched.status.code, 126) << launched.err;
    EXPECT_NE(launched.err.find("Permission denied"), std::string::npos) << launched.err;

    // The installed bundle passes the very checks the app runs, run as the ordinary user.
    const auto environment = userEnvironment(app_, state_);
    auto running = runAsUser(mainExecutable(), {"--verify-private-running-main"}, environment);
    EXPECT_EQ(running.status.code, 0) << running.err;
    auto onDisk = runAsUser(mainExecutable(), {"--verify-private-app", app_.string()}, environment);
    EXPECT_EQ(onDisk.status.code, 0) << onDisk.err << onDisk.out;
}

// Each install makes the run group of its own protected group and gives its launcher that group;
// an uninstall removes its own launcher and run group and leaves another install's as they were.
TEST_F(InstalledIsolation, EachInstallKeepsItsOwnRunGroupAndLauncherAndTheUninstallRemovesOnlyItsOwn) {
    struct Install {
        std::string group;
        fs::path root;
        fs::path launcher() const { return root / fs::path(VANTLE_INSTALLED_APP).relative_path() / BundleLayout::toolLauncher; }
    };
    const std::vector<Install> installs = {{group_ + "a", root_ / "run-group-a"}, {group_ + "b", root_ / "run-group-b"}};
    const auto script = [](const std::string& name, const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = fs::path(VANTLE_BINARY_DIR) / name;
        options.arguments = arguments;
        options.environment = {"PATH=/usr/bin:/bin"};
        return ChildProcess::run(options, {}, std::chrono::seconds(120));
    };
    const auto launcherIsInstalledFor = [](const Install& install) {
        const struct group* entry = ::getgrnam((install.group + "-run").c_str());
        struct stat info {};
        if (entry == nullptr || ::lstat(install.launcher().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
            info.st_gid != entry->gr_gid || (info.st_mode & 07777) != 02755)
            return false;
        // In its folder, which only the install's own protected group may pass.
        const struct group* own = ::getgrnam(install.group.c_str());
        struct stat folder {};
        return own != nullptr && ::lstat(install.launcher().parent_path().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
               folder.st_uid == 0 && folder.st_gid == own->gr_gid && (folder.st_mode & 07777) == 0750;
    };
    for (const Install& install : installs) {
        fs::create_directories(install.root);
        ::chmod(install.root.c_str(), 0755);
        const auto result = script("install-bundle", {"--bundle", custodytest::stagedBundle().string(), "--root", install.root.string(),
                                                      "--group", install.group});
        ASSERT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
        EXPECT_NE(stringOf(result.standardOutput).find("created the system group " + install.group + "-run"), std::string::npos)
            << stringOf(result.standardOutput);
    }
    for (const Install& install : installs) EXPECT_TRUE(launcherIsInstalledFor(install)) << install.launcher();

    const auto removed = script("uninstall-bundle", {"--root", installs[0].root.string(), "--group", installs[0].group});
    EXPECT_TRUE(removed.status.exited && removed.status.code == 0) << stringOf(removed.standardError);
    EXPECT_NE(stringOf(removed.standardOutput).find("removed the group " + installs[0].group + "-run"), std::string::npos)
        << stringOf(removed.standardOutput);
    EXPECT_EQ(::getgrnam((installs[0].group + "-run").c_str()), nullptr);
    EXPECT_EQ(::getgrnam(installs[0].group.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(installs[0].launcher())));
    EXPECT_TRUE(launcherIsInstalledFor(installs[1])) << "the other install's launcher and run group stay";

    for (const Install& install : installs) {
        (void)script("uninstall-bundle", {"--root", install.root.string(), "--group", install.group});
        for (const std::string& name : {install.group, install.group + "-run"}) {
            if (::getgrnam(name.c_str()) == nullptr) continue;
            ChildProcessOptions options;
            options.executable = "/usr/sbin/groupdel";
            options.arguments = {name};
            (void)ChildProcess::run(options, {}, std::chrono::seconds(60));
        }
    }
}

TEST_F(InstalledIsolation, TheInstallRefusesWhatItCouldNotProtect) {
    auto unprivileged = runAsUser(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                                  {"--bundle", custodytest::stagedBundle().string(), "--root", root_.string(), "--group", group_});
    EXPECT_EQ(unprivileged.status.code, 1);
    EXPECT_NE(unprivileged.err.find("run sudo make install"), std::string::npos) << unprivileged.err;

    // A small bundle of the right shape, then one fault at a time.
    struct Row {
        const char* situation;
        std::function<void(const fs::path& bundle, const fs::path& root)> fault;
        std::string group;
        std::string sentence;
        std::vector<std::string> settings = {};
    };
    const std::vector<Row> rows = {
        {"a symbolic link in the bundle",
         [](const fs::path& bundle, const fs::path&) { fs::create_symlink("/etc", bundle / "Contents/Resources/link"); }, group_,
         "holds something other than plain files and folders"},
        {"a trial root others can write", [](const fs::path&, const fs::path& root) { fs::permissions(root, fs::perms(01777)); }, group_,
         "can be written by a group or other users"},
        {"root's own group", [](const fs::path&, const fs::path&) {}, "root", "cannot be the protected group"},
        {"a group name that is a number", [](const fs::path&, const fs::path&) {}, "123", "is not a plain system group name"},
        {"a PAM service file others can write",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, "etc/pam.d");
             std::ofstream(root / "etc/pam.d" / VANTLE_PAM_SERVICE) << "auth required pam_permit.so\n";
             fs::permissions(root / "etc/pam.d" / VANTLE_PAM_SERVICE, fs::perms(0666));
         },
         group_, std::string("etc/pam.d/") + VANTLE_PAM_SERVICE + " can be written by a group or other users"},
        {"no command-line tool", [](const fs::path& bundle, const fs::path&) { fs::remove(bundle / BundleLayout::commandLineTool); },
         group_, "the bundle has no Contents/MacOS/vantle"},
        {"no windows library", [](const fs::path& bundle, const fs::path&) { fs::remove(bundle / BundleLayout::windowsLibrary); }, group_,
         "the bundle has no Contents/Frameworks/libVantleWindows.so"},
        {"a relay that is not https",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--relay-url must be an https URL",
         {"--relay-url", "http://relay.example/"}},
        {"a relay URL carrying a user",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--relay-url must be an https URL",
         {"--relay-url", "https://agent@relay.example/"}},
        {"a relay URL on two lines",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--relay-url must be an https URL",
         {"--relay-url", "https://relay.example/\nhttps://other.example/"}},
        {"a relay port out of range",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--relay-url must be an https URL",
         {"--relay-url", "https://relay.example:70000/"}},
        {"a connector host that is an ssh option",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--assist-rendezvous-host must be a host name",
         {"--assist-rendezvous-host", "-oProxyCommand=sh"}},
        {"a settings folder others can write",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, fs::path(VANTLE_SETTINGS_DIR).relative_path());
             fs::permissions(root / fs::path(VANTLE_SETTINGS_DIR).relative_path(), fs::perms(0777));
         },
         group_,
         "can be written by a group or other users",
         {"--relay-url", "https://relay.example/"}},
        {"a kept relay setting others can write",
         [](const fs::path&, const fs::path& root) {
             const fs::path settings = root / fs::path(VANTLE_SETTINGS_DIR).relative_path();
             makeSystemFolders(root, settings.lexically_relative(root));
             std::ofstream(settings / "relay-url") << "https://agents-own-relay.example/\n";
             fs::permissions(settings / "relay-url", fs::perms(0666));
         },
         group_, "/relay-url can be written by a group or other users"},
        {"a link in place of a kept connector host",
         [](const fs::path&, const fs::path& root) {
             const fs::path settings = root / fs::path(VANTLE_SETTINGS_DIR).relative_path();
             makeSystemFolders(root, settings.lexically_relative(root));
             fs::create_symlink("/etc/hostname", settings / "assist-rendezvous-host");
         },
         group_,
         "/assist-rendezvous-host is not a plain file",
         {"--relay-url", "https://relay.example/"}},
        {"a production tool named by a relative path",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--production-tool must be an absolute path",
         {"--production-tool", "bin/tollhouse"}},
        {"a production tool's path that climbs",
         [](const fs::path&, const fs::path&) {},
         group_,
         "--production-tool must be an absolute path",
         {"--production-tool", "/usr/local/../../tmp/tollhouse"}},
        // The home's folders are the person's: anything there an agent running as them can swap.
        {"a production tool in a home",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, "home");
             fs::create_directories(root / "home/person/.local/bin");
             ASSERT_EQ(::chown((root / "home/person").c_str(), 65534, 65534), 0);
         },
         group_,
         "home/person does not belong to root",
         {"--production-tool", "/home/person/.local/bin/tollhouse"}},
        {"a production tool others can write",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, "usr/local/bin");
             std::ofstream(root / "usr/local/bin/tollhouse") << "#!/bin/sh\n";
             fs::permissions(root / "usr/local/bin/tollhouse", fs::perms(0757));
         },
         group_,
         "usr/local/bin/tollhouse can be written by a group or other users",
         {"--production-tool", "/usr/local/bin/tollhouse"}},
        {"a link in the production tool's place",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, "usr/local/bin");
             fs::create_symlink("/bin/true", root / "usr/local/bin/tollhouse");
         },
         group_,
         "usr/local/bin/tollhouse is not a plain file",
         {"--production-tool", "/usr/local/bin/tollhouse"}},
        {"a folder where the applications menu's entry goes",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, "usr/share/applications");
             fs::create_directory(root / "usr/share/applications" / VANTLE_MENU_NAME ".desktop");
         },
         group_, "usr/share/applications/" VANTLE_MENU_NAME ".desktop is a folder"},
        {"a folder where the update step's polkit action goes",
         [](const fs::path&, const fs::path& root) {
             makeSystemFolders(root, "usr/share/polkit-1/actions");
             fs::create_directory(root / "usr/share/polkit-1/actions" / VANTLE_POLKIT_ACTION ".policy");
         },
         group_, "usr/share/polkit-1/actions/" VANTLE_POLKIT_ACTION ".policy is a folder"},
    };
    for (const Row& row : rows) {
        const fs::path trial = root_ / ("refused-" + std::to_string(&row - rows.data()));
        const fs::path bundle = trial / "source/Vantle.app", root = trial / "root";
        for (std::string_view executable :
             {BundleLayout::appExecutable, BundleLayout::commandLineTool, BundleLayout::custodyBroker, BundleLayout::assistServer,
              BundleLayout::updateInstallStep, BundleLayout::toolLauncher, BundleLayout::recoveryHelperExecutable,
              BundleLayout::windowsLibrary, BundleLayout::httpLibrary}) {
            fs::create_directories((bundle / executable).parent_path());
            std::ofstream(bundle / executable) << "stand-in";
        }
        fs::create_directories(bundle / "Contents/Resources");
        std::ofstream(bundle / "Contents/Resources/vantle.svg") << "<svg/>";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755));
        row.fault(bundle, root);
        ChildProcessOptions options;
        options.executable = fs::path(VANTLE_BINARY_DIR) / "install-bundle";
        options.arguments = {"--bundle", bundle.string(), "--root", root.string(), "--group", row.group};
        options.arguments.insert(options.arguments.end(), row.settings.begin(), row.settings.end());
        auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
        EXPECT_EQ(result.status.code, 1) << row.situation;
        EXPECT_NE(stringOf(result.standardError).find(row.sentence), std::string::npos)
            << row.situation << ": " << stringOf(result.standardError);
        EXPECT_FALSE(fs::exists(root / fs::path(VANTLE_INSTALLED_APP).relative_path())) << row.situation;
    }
}

TEST_F(InstalledIsolation, TheInstallKeepsAnAdministratorsPamServiceFile) {
    const fs::path trial = root_ / "kept-pam";
    const fs::path bundle = trial / "source/Vantle.app", root = trial / "root";
    for (std::string_view executable : {BundleLayout::appExecutable, BundleLayout::commandLineTool, BundleLayout::custodyBroker,
                                        BundleLayout::assistServer, BundleLayout::updateInstallStep, BundleLayout::toolLauncher,
                                        BundleLayout::recoveryHelperExecutable, BundleLayout::windowsLibrary, BundleLayout::httpLibrary}) {
        fs::create_directories((bundle / executable).parent_path());
        std::ofstream(bundle / executable) << "stand-in";
    }
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Resources/vantle.svg") << "<svg/>";
    makeSystemFolders(root, "etc/pam.d");
    fs::permissions(root, fs::perms(0755));
    const std::string stricter = "auth required pam_faillock.so preauth\n@include common-auth\n@include common-account\n";
    std::ofstream(root / "etc/pam.d" / VANTLE_PAM_SERVICE) << stricter;
    fs::permissions(root / "etc/pam.d" / VANTLE_PAM_SERVICE, fs::perms(0644));
    ChildProcessOptions options;
    options.executable = fs::path(VANTLE_BINARY_DIR) / "install-bundle";
    options.arguments = {"--bundle", bundle.string(), "--root", root.string(), "--group", group_};
    auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
    ASSERT_EQ(result.status.code, 0) << stringOf(result.standardError);
    EXPECT_EQ(readText(root / "etc/pam.d" / VANTLE_PAM_SERVICE), stricter);
    EXPECT_NE(stringOf(result.standardOutput).find("kept the existing"), std::string::npos);
}

// This computer's relay server, rendezvous connector host and production tool's place are the
// install's: written root's own
// beside it, kept by a later install that does not name them, and what the installed app's lanes,
// run by the person, go by.
TEST_F(InstalledIsolation, TheInstallWritesThisComputersRelayAndConnectorHostWhereOnlyRootCanChangeThem) {
    const fs::path root = root_ / "with-settings";
    const fs::path settings = root / fs::path(VANTLE_SETTINGS_DIR).relative_path();
    installInto(root, custodytest::stagedBundle(),
                {"--relay-url", "https://relay.example:8443/v/", "--assist-rendezvous-host", "connector.example.net", "--production-tool",
                 "/opt/production/bin/tollhouse"});
    const auto expectSetting = [&](const std::string& name, const std::string& line, const std::string& when) {
        struct stat info {};
        ASSERT_EQ(::lstat((settings / name).c_str(), &info), 0) << when << ": " << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << when << ": " << name;
        EXPECT_EQ(info.st_uid, 0u) << when << ": " << name;
        EXPECT_EQ(info.st_gid, 0u) << when << ": " << name;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << when << ": " << name;
        EXPECT_EQ(readText(settings / name), line + "\n") << when << ": " << name;
    };
    expectSetting("relay-url", "https://relay.example:8443/v/", "first install");
    expectSetting("assist-rendezvous-host", "connector.example.net", "first install");
    expectSetting("production-tool", "/opt/production/bin/tollhouse", "first install");
    for (fs::path folder = settings; folder != root; folder = folder.parent_path()) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_uid, 0u) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
    }

    // The installed app's lane, run by the person, names the installed connector host; one in
    // the person's own defaults changes nothing.
    const fs::path app = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
    const fs::path state = root / fs::path(VANTLE_STATE_DIR).relative_path();
    auto environment = userEnvironment(app, state);
    environment.push_back("VANTLE_TEST_INSTALL_ROOT=" + root.string());
    auto defaults =
        runAsUser("/bin/sh", {"-c", "mkdir -p \"$1\" && printf '%s' \"$2\" > \"$1/defaults.json\"", "sh",
                              (home_ / ".config/Vantle").string(), R"({"assistRendezvousHost":"agents-own-connector.example"})"});
    ASSERT_EQ(defaults.status.code, 0) << defaults.err;
    auto key = runAsUser(app / BundleLayout::appExecutable, {"--assist-key", "--json"}, environment);
    ASSERT_EQ(key.status.code, 0) << key.out << key.err;
    EXPECT_EQ(nlohmann::json::parse(key.out).value("rendezvousHost", ""), "connector.example.net") << key.out;

    // A later install keeps what it is not given and replaces what it is.
    installInto(root, custodytest::stagedBundle());
    expectSetting("relay-url", "https://relay.example:8443/v/", "install without settings");
    expectSetting("assist-rendezvous-host", "connector.example.net", "install without settings");
    expectSetting("production-tool", "/opt/production/bin/tollhouse", "install without settings");
    installInto(root, custodytest::stagedBundle(), {"--relay-url", "https://relay.example/"});
    expectSetting("relay-url", "https://relay.example/", "install with a new relay");
    expectSetting("assist-rendezvous-host", "connector.example.net", "install with a new relay");
}

// A production tool already in its place is given the mode the app starts it from (the person
// may run it, only the app reads it), and one that is a script is named as one the app will not
// start.
TEST_F(InstalledIsolation, TheInstallGivesTheProductionToolTheModeTheAppStartsAndNamesAScript) {
    const fs::path root = root_ / "with-tool";
    const fs::path tool = root / "opt/production/bin/tollhouse";
    fs::create_directories(tool.parent_path());
    for (fs::path folder = tool.parent_path(); folder != root_; folder = folder.parent_path()) ::chmod(folder.c_str(), 0755);
    fs::copy_file("/bin/true", tool);
    std::string said = installInto(root, custodytest::stagedBundle(), {"--production-tool", "/opt/production/bin/tollhouse"});
    struct stat info {};
    ASSERT_EQ(::stat(tool.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, gid_);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_NE(said.find("the production tool " + tool.string() + " is root:" + group_ + " 0751"), std::string::npos) << said;
    EXPECT_EQ(said.find("is a script"), std::string::npos) << said;

    std::ofstream(tool, std::ios::trunc) << "#!/usr/bin/env python3\n";
    said = installInto(root, custodytest::stagedBundle(), {"--production-tool", "/opt/production/bin/tollhouse"});
    EXPECT_NE(said.find("the production tool " + tool.string() + " is a script (it starts with #!), which the app does not start"),
              std::string::npos)
        << said;
}

// Running code must be exactly as the install set it up. (Only harmless alterations are made
// here: nothing that would run as root or with root's group.)
TEST_F(InstalledIsolation, AnAppSetUpOtherwiseThanTheInstallDoesIsRefusedAsRunningCode) {
    struct Row {
        const char* situation;
        uid_t owner;
        gid_t group;  // 0 stands for the protected group
        mode_t mode;
    };
    const Row rows[] = {
        {"setgid to another group", 0, ordinaryGroup, 02755},
        {"setuid and setgid, owned by the user", ordinaryUser, 0, 06755},
        {"setgid, owned by the user", ordinaryUser, 0, 02755},
    };
    for (const Row& row : rows) {
        const fs::path root = root_ / ("altered-" + std::to_string(&row - rows));
        installInto(root, custodytest::stagedBundle());
        const fs::path app = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        const fs::path main = app / BundleLayout::appExecutable;
        ASSERT_EQ(::chown(main.c_str(), row.owner, row.group == 0 ? gid_ : row.group), 0);
        ASSERT_EQ(::chmod(main.c_str(), row.mode), 0);
        auto result = runAsUser(main, {"--verify-private-running-main"}, userEnvironment(app, root / "state"));
        EXPECT_EQ(result.status.code, 78) << row.situation;
    }
}

// The exec-swap of a same-user program: it lets itself become the genuine app, stops it, and has
// its earlier child start the genuine broker on its own pipes. Without the group that child can
// neither run the broker nor read it.
TEST_F(InstalledIsolation, TheExecSwapWithAStoppedGenuineAppGetsNothingFromTheBroker) {
    StalledPipe keepAlive;
    ChildProcessOptions options =
        asUser(custodytest::selfExecutable(), {mainExecutable().string(), broker().string()}, {std::string(roleVariable) + "=exec-swap"});
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::fromDescriptor(keepAlive.writeEnd());
    ChildProcess attacker = ChildProcess::spawn(options);
    keepAlive.closeWriteEnd();

    // The attacker's own process became the genuine app and was stopped there.
    ASSERT_TRUE(awaitExecutable(attacker.pid(), mainExecutable()));
    auto lines = readLines(attacker.standardOutput(), 3);
    std::sort(lines.begin(), lines.end());
    // The stop is a signal from the earlier child: it lands when the kernel next gets to the app.
    std::string state;
    for (int attempt = 0; attempt < 500; ++attempt) {
        state = statusLine(attacker.pid(), "State").substr(0, 1);
        if (state == "T") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(state, "T");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"broker answered 0 bytes", "read broker: Permission denied", "start broker: Permission denied"}));
    attacker.kill();
    attacker.wait();
}

// The loader's variables reach neither the installed tool (setgid, so the kernel starts it in
// secure-execution mode) nor, therefore, anything it would load; a copy the user makes of the
// same file honours them, which shows the library would have loaded.
TEST_F(InstalledIsolation, LoaderVariablesAreIgnoredByTheInstalledToolButNotByACopy) {
    const fs::path userFolder = home_ / "own";
    const fs::path copy = userFolder / "vantle";
    auto made = runAsUser("/bin/sh", {"-c", "mkdir \"$1\" && cp \"$2\" \"$3\"", "sh", userFolder.string(), tool().string(), copy.string()});
    ASSERT_EQ(made.status.code, 0) << made.err;
    struct Row {
        const char* variable;
        bool installed;
        bool loads;
    };
    const Row rows[] = {
        {"LD_PRELOAD", true, false},
        {"LD_AUDIT", true, false},
        {"LD_PRELOAD", false, true},
        {"LD_AUDIT", false, true},
    };
    for (const Row& row : rows) {
        const std::string situation = std::string(row.variable) + (row.installed ? " into the installed tool" : " into a copy");
        const fs::path marker = home_ / ("marker-" + std::to_string(&row - rows));
        auto result = runAsUser(row.installed ? tool() : copy, {"--version"},
                                {std::string(row.variable) + "=" + VANTLE_PRELOAD_MARKER_LIBRARY,
                                 "VANTLE_PRELOAD_MARKER_FILE=" + marker.string(), "VANTLE_TEST_HOME=" + home_.string()});
        EXPECT_EQ(result.status.code, 0) << situation << ": " << result.err;
        EXPECT_EQ(result.out.rfind("vantle/", 0), 0u) << situation;
        EXPECT_EQ(fs::exists(marker), row.loads) << situation;
    }
}

// Qt reads options from its command line: a folder of platform plugins and the platform to load
// from it, a style sheet for every widget. Given to the setgid app they would run a library of
// the user's with the protected group as its effective group, or show the masked password field
// in clear. The installed app refuses every such command line with its usage sentence, before
// Qt, whether or not a display is there.
TEST_F(InstalledIsolation, TheInstalledAppRefusesTheToolkitsOptions) {
    const fs::path plugins = home_ / "plugins";
    const fs::path styleSheet = home_ / "clear.qss";
    const fs::path marker = home_ / "platform-plugin-marker";
    auto made = runAsUser("/bin/sh", {"-c", "mkdir \"$1\" && cp \"$2\" \"$1/\" && echo 'QLineEdit { qproperty-echoMode: 0 }' > \"$3\"",
                                      "sh", plugins.string(), VANTLE_PLATFORM_MARKER_PLUGIN, styleSheet.string()});
    ASSERT_EQ(made.status.code, 0) << made.err;
    // The plugin leaves its marker in a run of the user's that maps it.
    auto mapped =
        runAsUser("/usr/bin/true", {},
                  {"LD_PRELOAD=" + (plugins / fs::path(VANTLE_PLATFORM_MARKER_PLUGIN).filename()).string(), "HOME=" + home_.string()});
    ASSERT_EQ(mapped.status.code, 0) << mapped.err;
    ASSERT_EQ(readText(marker), "egid 65534\n");
    fs::remove(marker);

    struct Row {
        const char* situation;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"a platform plugin of the user's", {"-platformpluginpath", plugins.string(), "-platform", "vantlemarker"}},
        {"the platform named first", {"-platform", "vantlemarker", "-platformpluginpath", plugins.string()}},
        {"a style sheet that unmasks the password field", {"-stylesheet", styleSheet.string()}},
        {"a style sheet after a GUI argument", {"--show-secrets", "-stylesheet", styleSheet.string()}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> environment = userEnvironment(app_, state_);
        addDisplay(environment, ":99");
        auto result = runAsUser(mainExecutable(), row.arguments, environment);
        EXPECT_TRUE(result.status.exited) << row.situation;
        EXPECT_EQ(result.status.code, 64) << row.situation << ": " << result.err;
        EXPECT_EQ(result.err, AppEntry::usageSentence) << row.situation;
        EXPECT_FALSE(fs::exists(marker)) << row.situation << ": the plugin ran in the app: " << readText(marker);
        fs::remove(marker);
    }
}

// The app refreshes ~/.local/bin/vantle as a link to the installed tool, and the tool run through
// it holds the group; the user's other programs can look neither into its memory, its environment
// nor its descriptors, while they can into a copy of it.
TEST_F(InstalledIsolation, TheToolThroughThePathLinkRunsWithTheGroupOutOfTheUsersReach) {
    // A GUI run refreshes the link before it looks for a display; without one it then ends.
    auto gui = runAsUser(mainExecutable(), {}, userEnvironment(app_, state_));
    ASSERT_EQ(gui.status.code, 69) << gui.err;
    const fs::path link = home_ / ".local/bin/vantle";
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(tool()));

    const fs::path copy = home_ / "vantle-copy";
    ASSERT_EQ(runAsUser("/bin/cp", {tool().string(), copy.string()}).status.code, 0);
    struct Row {
        const char* situation;
        fs::path program;
        fs::path runs;
        bool protectedRun;
    };
    const Row rows[] = {
        {"the tool through the link", link, tool(), true},
        {"a copy of the tool", copy, copy, false},
    };
    for (const Row& row : rows) {
        StalledPipe output;
        ChildProcessOptions options = asUser(row.program, {"--version"}, {"VANTLE_TEST_HOME=" + home_.string()});
        options.standardOutput = ChildStream::fromDescriptor(output.writeEnd());
        ChildProcess running = ChildProcess::spawn(options);
        output.closeWriteEnd();
        ASSERT_TRUE(awaitExecutable(running.pid(), row.runs)) << row.situation;
        // Real, effective, saved and file-system group: the installed tool keeps the group only as
        // its saved group, to raise around the store.
        const std::string expectedGroups =
            row.protectedRun ? "65534\t65534\t" + std::to_string(gid_) + "\t65534" : "65534\t65534\t65534\t65534";
        // Once it has entered (it then stays blocked on its full output) the ids are these.
        EXPECT_EQ(awaitStatusLine(running.pid(), "Gid", expectedGroups), expectedGroups) << row.situation;
        // Its environment and its descriptors, and for the protected run its memory (which a
        // kernel with Yama may close to the copy's other programs too).
        const std::string process = "/proc/" + std::to_string(running.pid());
        std::vector<std::string> looks = {process + "/environ", process + "/fd/0"};
        if (row.protectedRun) looks.push_back(process + "/mem");
        for (const std::string& look : looks) {
            auto peek = runAsUser("/bin/sh", {"-c", "exec 3< \"$1\"", "sh", look});
            EXPECT_EQ(peek.status.code != 0, row.protectedRun) << row.situation << ": " << look << " " << peek.err;
        }
        const std::string written = output.drain();
        EXPECT_EQ(written.rfind("vantle/", 0), 0u) << row.situation << ": " << written;
        const ChildExitStatus status = running.wait();
        EXPECT_TRUE(status.exited && status.code == 0) << row.situation;
    }
}

// The genuine installed app, run by the user, holds the group and hides its executable from the
// broker it starts; the broker takes the kernel's record of its parent's group in its place and
// serves it.
TEST_F(InstalledIsolation, TheGenuineInstalledAppIsServedByTheInstalledBroker) {
    const fs::path app = standInApp();
    const auto environment = userEnvironment(app, app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path());
    const fs::path main = app / BundleLayout::appExecutable;
    const std::pair<const char*, const char*> steps[] = {
        {"list", "list\n"},
        {"read", "read missing\n"},
        {"write", "upsert created\n"},
        {"read", "read found isolated value\n"},
        {"write", "upsert replaced\n"},
        {"list", "list alpha\n"},
    };
    for (const auto& [script, expected] : steps) {
        auto run = runAsUser(main, {script}, environment);
        EXPECT_EQ(run.status.code, 0) << script << ": " << run.out << run.err;
        EXPECT_EQ(run.out, expected) << script;
    }
}

// The user, without the group, can neither list nor read the stores of secrets that the genuine
// app and broker keep for them.
TEST_F(InstalledIsolation, TheUserCannotReadOrListTheItemStore) {
    const fs::path app = standInApp();
    const fs::path state = app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path();
    const auto environment = userEnvironment(app, state);
    auto written = runAsUser(app / BundleLayout::appExecutable, {"write"}, environment);
    ASSERT_EQ(written.status.code, 0) << written.out << written.err;
    EXPECT_EQ(written.out, "upsert created\n");
    auto read = runAsUser(app / BundleLayout::appExecutable, {"read"}, environment);
    EXPECT_EQ(read.out, "read found isolated value\n");

    // The store is the user's folder in the state root, closed to all but the group.
    const fs::path folder = state / std::to_string(ordinaryUser);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ordinaryUser);
    EXPECT_EQ(info.st_gid, gid_);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::vector<fs::path> items;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) items.push_back(item.path());
    }
    ASSERT_FALSE(items.empty());
    // Nothing of it stays in the user's home.
    for (const auto& item : fs::recursive_directory_iterator(home_)) {
        if (!item.is_regular_file()) continue;
        EXPECT_EQ(readText(item.path()).find("isolated value"), std::string::npos) << item.path();
    }

    for (const fs::path& target : {state, folder}) {
        auto listed = runAsUser("/bin/ls", {"-a", target.string()});
        EXPECT_NE(listed.status.code, 0) << target;
        EXPECT_NE(listed.err.find("Permission denied"), std::string::npos) << listed.err;
    }
    for (const fs::path& item : items) {
        auto opened = runAsUser("/bin/cat", {item.string()});
        EXPECT_NE(opened.status.code, 0) << item;
        EXPECT_EQ(opened.out, "") << item;
    }
}

// A connection the user made to the app's resident-read socket stays the user's, whoever holds it
// afterwards: passed to the genuine tool (the connecting process became it), it is refused.
TEST_F(InstalledIsolation, AResidentReadConnectionMadeByTheUserIsRefusedWhenPassedToTheGenuineTool) {
    const fs::path app = standInApp();
    const fs::path state = app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path();
    ChildProcessOptions serveOptions = asUser(app / BundleLayout::appExecutable, {"serve"}, userEnvironment(app, state));
    serveOptions.standardInput = ChildStream::pipe();
    serveOptions.standardOutput = ChildStream::pipe();
    ChildProcess server = ChildProcess::spawn(serveOptions);
    ASSERT_EQ(readLines(server.standardOutput(), 1), std::vector<std::string>{"listening"});

    StalledPipe keepAlive;
    ChildProcessOptions options = asUser(custodytest::selfExecutable(),
                                         {Locations::residentReadSocket(home_).string(), (app / BundleLayout::commandLineTool).string()},
                                         {std::string(roleVariable) + "=pass-connection"});
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::fromDescriptor(keepAlive.writeEnd());
    ChildProcess attacker = ChildProcess::spawn(options);
    keepAlive.closeWriteEnd();
    ASSERT_TRUE(awaitExecutable(attacker.pid(), app / BundleLayout::commandLineTool));
    std::string refusal = stringOf(ResidentReadResult::error(std::string(ResidentReadServer::refusedMessage), 0).standardOutput);
    refusal.pop_back();
    EXPECT_EQ(readLines(attacker.standardOutput(), 1),
              std::vector<std::string>{"answer " + std::to_string(ResidentReadServer::refusedExitCode) + " " + refusal});
    attacker.kill();
    attacker.wait();
    server.closeStandardInput();
    server.waitOrForceEnd(std::chrono::seconds(10));
}

// The genuine tool, run through the user's PATH link, and the genuine app both hold the group, and
// each hides its executable from the other: each takes the kernel's record of the other's group
// at connect time, and the read is served.
TEST_F(InstalledIsolation, TheGenuineToolThroughThePathLinkIsServedByTheGenuineApp) {
    const fs::path app = standInApp(true);
    const auto environment = userEnvironment(app, app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path());
    ChildProcessOptions serveOptions = asUser(app / BundleLayout::appExecutable, {"serve"}, environment);
    serveOptions.standardInput = ChildStream::pipe();
    serveOptions.standardOutput = ChildStream::pipe();
    ChildProcess server = ChildProcess::spawn(serveOptions);
    ASSERT_EQ(readLines(server.standardOutput(), 1), std::vector<std::string>{"listening"});

    const fs::path link = home_ / ".local/bin/vantle";
    auto linked = runAsUser("/bin/sh", {"-c", "mkdir -p \"${1%/*}\" && ln -s \"$2\" \"$1\"", "sh", link.string(),
                                        (app / BundleLayout::commandLineTool).string()});
    ASSERT_EQ(linked.status.code, 0) << linked.err;
    auto read = runAsUser(link, {"keys-list"}, environment);
    EXPECT_EQ(read.status.code, 0) << read.err;
    EXPECT_EQ(read.out, "served 0 " + std::string(servedDocument));
    server.closeStandardInput();
    server.waitOrForceEnd(std::chrono::seconds(10));
}

// While the genuine app shows a prompt, and while the genuine tool lists keys, no thread of either
// holds the protected group outside a store operation: whatever a caller steers in them (Qt, the
// home, their arguments) runs with the user's own group, and the kernel refuses it the store.
TEST_F(InstalledIsolation, TheAppAndTheToolHoldTheGroupOnlyAtTheStoresDoor) {
    if (!vantle::testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb";
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x800x24"));
    std::vector<std::string> environment = userEnvironment(app_, state_);
    std::vector<std::string> withDisplay = environment;
    addDisplay(withDisplay, display.name());

    ChildProcess app = startApp(withDisplay);
    ASSERT_TRUE(appWindowShows(display, app));

    ChildProcessOptions askOptions = asUser(tool(), {"keys", "authorize", "demo", "--reason", "The threads test"}, environment);
    askOptions.standardOutput = ChildStream::pipe();
    askOptions.standardError = ChildStream::pipe();
    ChildProcess ask = ChildProcess::spawn(askOptions);
    ASSERT_TRUE(vantle::testing::eventually(std::chrono::seconds(30), [&] { return !display.visibleWindows("Authorize Project").empty(); }))
        << "no prompt";
    EXPECT_EQ(groupHeldOnlyAtTheDoor(app.pid()), "");
    for (pid_t process : descendantsOf(ask.pid())) {
        if (statusLine(process, "Uid").starts_with(std::to_string(ordinaryUser))) {
            EXPECT_EQ(groupHeldOnlyAtTheDoor(process), "");
        }
    }
    ask.kill();
    ask.wait();
    app.terminate();
    app.waitOrForceEnd(std::chrono::seconds(10));

    // The listing blocks on its full output, so its processes stay to be looked at.
    StalledPipe output;
    ChildProcessOptions listOptions = asUser(tool(), {"keys", "list"}, environment);
    listOptions.standardOutput = ChildStream::fromDescriptor(output.writeEnd());
    ChildProcess list = ChildProcess::spawn(listOptions);
    output.closeWriteEnd();
    ASSERT_TRUE(awaitExecutable(list.pid(), tool()));
    std::vector<pid_t> looked;
    vantle::testing::eventually(std::chrono::seconds(10), [&] {
        looked.clear();
        for (pid_t process : descendantsOf(list.pid())) {
            if (statusLine(process, "Gid").find(std::to_string(gid_)) != std::string::npos) looked.push_back(process);
        }
        return !looked.empty() && statusLine(looked.front(), "State").starts_with("S");
    });
    ASSERT_FALSE(looked.empty()) << "the tool did not start";
    for (pid_t process : looked) EXPECT_EQ(groupHeldOnlyAtTheDoor(process), "") << process;
    const std::string listed = output.drain();
    EXPECT_NE(listed.find("{"), std::string::npos) << listed;
    const ChildExitStatus status = list.wait();
    EXPECT_TRUE(status.exited && status.code == 0);
}

// The mapped files of a process, as root reads them: each line's path, once.
std::set<std::string> mappedFiles(pid_t pid) {
    std::set<std::string> files;
    std::istringstream lines(readText("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(lines, line);) {
        if (const auto slash = line.find('/'); slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
}

bool mapsTheToolkit(const std::set<std::string>& files) {
    return std::any_of(files.begin(), files.end(), [](const std::string& file) {
        return file.find("libQt6") != std::string::npos || file.find("libVantleWindows") != std::string::npos;
    });
}

// A lane that shows no window starts without the toolkit: the installed app's key listing, held
// on its full output, maps neither the windows library nor any Qt library, while the menu-bar
// app, started the same way, maps both.
TEST_F(InstalledIsolation, ALaneMapsNoToolkitWhileTheMenuBarAppDoes) {
    const auto environment = userEnvironment(app_, state_);
    StalledPipe output;
    ChildProcessOptions laneOptions = asUser(mainExecutable(), {"--project-keys-list"}, environment);
    laneOptions.standardOutput = ChildStream::fromDescriptor(output.writeEnd());
    ChildProcess lane = ChildProcess::spawn(laneOptions);
    output.closeWriteEnd();
    ASSERT_TRUE(awaitExecutable(lane.pid(), mainExecutable()));
    // Blocked on its full output once its answer is written: everything it loads is mapped by then.
    ASSERT_TRUE(vantle::testing::eventually(std::chrono::seconds(90), [&] {
        // The system call it sleeps in: write (1) to its standard output (0x1).
        return readText("/proc/" + std::to_string(lane.pid()) + "/syscall").starts_with("1 0x1 ");
    })) << "the lane did not reach its output";
    const auto laneFiles = mappedFiles(lane.pid());
    EXPECT_TRUE(laneFiles.contains(fs::canonical(mainExecutable()).string()));
    EXPECT_FALSE(mapsTheToolkit(laneFiles));
    const std::string listed = output.drain();
    EXPECT_NE(listed.find("\"status\":\"ok\""), std::string::npos) << listed;
    const ChildExitStatus laneStatus = lane.wait();
    EXPECT_TRUE(laneStatus.exited && laneStatus.code == 0);

    if (!vantle::testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb for the menu-bar app";
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x800x24"));
    std::vector<std::string> withDisplay = environment;
    addDisplay(withDisplay, display.name());
    ChildProcess gui = startApp(withDisplay);
    ASSERT_TRUE(appWindowShows(display, gui));
    const auto guiFiles = mappedFiles(gui.pid());
    EXPECT_TRUE(guiFiles.contains(fs::canonical(app_ / BundleLayout::windowsLibrary).string()));
    EXPECT_TRUE(mapsTheToolkit(guiFiles));
    gui.terminate();
    gui.waitOrForceEnd(std::chrono::seconds(10));
}

// An agent's read of a project key starts the tool, the app's lane and the custody broker. Traced
// as root (so that the setgid tool keeps its group), none of them opens the HTTP stack, the
// toolkit, sd-bus or ICU, nor the tool libcrypto where it opens it on first use: those libraries
// are loaded only by a run that uses them. The broker, which carries its C++ runtime, maps no
// shared one. Each program reads the password database once at most, however often it asks for
// the account.
TEST_F(InstalledIsolation, AKeyReadOpensNoLibraryItDoesNotUse) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    auto environment = userEnvironment(app_, state_);
    environment.push_back("VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home_ / "device-auth").string());
    const std::string value = "traced-0123456789abcdef";
    auto seeded =
        runAsUser("/bin/sh",
                  {"-c",
                   "umask 077 && mkdir -p \"$VANTLE_TEST_HOME/.local/share/Vantle/ProjectKeys/v1\" && printf '%s\\n' "
                   "'[{\"authorizedAt\":\"2026-03-01T10:00:00Z\",\"authorizedBy\":\"test\",\"id\":\"demo\",\"keys\":[],"
                   "\"reason\":\"Trace\",\"schemaVersion\":\"vantle.project-keys.v1\"}]' "
                   "> \"$VANTLE_TEST_HOME/.local/share/Vantle/ProjectKeys/v1/projects.json\" && printf 'allow\\n' > "
                   "\"$VANTLE_TEST_DEVICE_AUTH_SCRIPT\" && printf '%s\\n' \"$2\" | \"$1\" --project-keys-ingest demo API_KEY --from-stdin",
                   "sh", mainExecutable().string(), value},
                  environment);
    ASSERT_EQ(seeded.status.code, 0) << seeded.out << seeded.err;

    const fs::path trace = home_.parent_path() / (home_.filename().string() + "-read.trace");
    ChildProcessOptions traced = asUser(tool(), {"keys", "read", "demo", "API_KEY"}, environment);
    traced.arguments.insert(traced.arguments.begin(), traced.executable.string());
    traced.arguments.insert(traced.arguments.begin(),
                            {"-f", "-qq", "-s", "512", "-e", "trace=openat,open,execve,getuid,mkdirat", "-o", trace.string()});
    traced.executable = "/usr/bin/strace";
    const auto read = ChildProcess::run(traced, {}, std::chrono::seconds(60));
    EXPECT_TRUE(read.status.exited && read.status.code == 0) << stringOf(read.standardError);
    EXPECT_NE(stringOf(read.standardOutput).find(value), std::string::npos);

    const std::string opened = readText(trace);
    fs::remove(trace);
    // The trace followed the read into the app's lane.
    ASSERT_NE(opened.find("MacOS/Vantle\""), std::string::npos) << opened;
    for (const char* library :
         {"libcurl", "libVantleHTTP", "libQt6", "libVantleWindows", "libsystemd", "libpam", "libicui18n", "libicuuc"}) {
        EXPECT_EQ(opened.find(library), std::string::npos) << library << " was opened:\n" << opened;
    }
    // One read is one custody read: the lane's start, with no recovery lease on this computer,
    // starts no broker of its own to load the lease's key.
    std::size_t brokerStarts = 0;
    std::istringstream lines(opened);
    for (std::string line; std::getline(lines, line);)
        if (line.find("execve(") != std::string::npos && line.find("vt-custody-broker\"") != std::string::npos) ++brokerStarts;
    EXPECT_EQ(brokerStarts, 1u) << opened;
    // Counted per program of the bundle a process runs: the user switch before the tool
    // (setpriv, the test's own) reads the database too, in the same process before its exec.
    std::map<std::string, std::string> programOf;
    std::map<std::string, int> passwordReads;
    std::map<std::string, int> userAsks;
    std::vector<std::string> foldersMadeAgain;
    int toolCryptoOpens = 0;
    int brokerRuntimeOpens = 0;
    std::istringstream again(opened);
    for (std::string line; std::getline(again, line);) {
        const std::string process = line.substr(0, line.find(' '));
        // The program a process runs is the last one it asked to run (an exec that fails leaves
        // it reading nothing more before the next).
        if (const std::size_t exec = line.find("execve(\""); exec != std::string::npos) {
            const std::size_t start = exec + 8;
            std::string program = line.substr(start, line.find('"', start) - start);
            // A program run from a descriptor (the broker) is named by its first argument.
            if (const std::size_t first = line.find("[\"", start); program.starts_with("/proc/self/fd/") && first != std::string::npos)
                program = line.substr(first + 2, line.find('"', first + 2) - first - 2);
            programOf[process] = program;
        }
        if (line.find("\"/etc/passwd\"") != std::string::npos && programOf[process].starts_with(app_.string()))
            ++passwordReads[process + " " + programOf[process]];
        // Every file and folder a read checks is held to the real user: the kernel is asked once.
        if (line.find("getuid()") != std::string::npos && programOf[process].starts_with(app_.string()))
            ++userAsks[process + " " + programOf[process]];
        if (line.find("/libcrypto.so") != std::string::npos && programOf[process].ends_with("/MacOS/vantle")) ++toolCryptoOpens;
        if (line.find("/libstdc++.so") != std::string::npos && programOf[process].ends_with("/MacOS/vt-custody-broker"))
            ++brokerRuntimeOpens;
        // The ingest made every folder the read reaches: none is asked to be made again.
        if (line.find("mkdirat(") != std::string::npos && line.find("EEXIST") != std::string::npos &&
            programOf[process].starts_with(app_.string()))
            foldersMadeAgain.push_back(line);
    }
    std::string madeAgain;
    for (const std::string& line : foldersMadeAgain) madeAgain += line + "\n";
    EXPECT_TRUE(foldersMadeAgain.empty()) << "folders that exist were made again:\n" << madeAgain;
    std::size_t bundlePrograms = 0;
    for (const auto& [process, program] : programOf) bundlePrograms += program.starts_with(app_.string()) ? 1 : 0;
    EXPECT_GE(bundlePrograms, 3u) << "the tool, the lane and the broker were not all told apart:\n" << opened;
    for (const auto& [process, reads] : passwordReads)
        EXPECT_LE(reads, 1) << "process " << process << " read /etc/passwd " << reads << " times:\n" << opened;
    for (const auto& [process, asks] : userAsks)
        EXPECT_LE(asks, 1) << "process " << process << " asked for its user " << asks << " times:\n" << opened;
#if defined(VANTLE_TOOL_OPENS_CRYPTO_ON_FIRST_USE)
    // The tool hands the read to the lane and calls no cryptography: it never opens libcrypto.
    EXPECT_EQ(toolCryptoOpens, 0) << opened;
#else
    (void)toolCryptoOpens;
#endif
#if defined(VANTLE_BROKER_CARRIES_CXX_RUNTIME)
    // The broker carries its C++ runtime: its start maps no shared copy.
    EXPECT_EQ(brokerRuntimeOpens, 0) << opened;
#else
    (void)brokerRuntimeOpens;
#endif
}

// Agents run `vantle --version` to find the tool, and `keys list` on every check of a project;
// neither runs a migration that reaches the protected state: the version query asks nothing of
// it (nor loads libcrypto), and a computer without a group registry costs the organization migration three fstatat
// calls: the recovery lease's, the registry file's and the record a cut-short organization change
// would have left.
TEST_F(InstalledIsolation, TheVersionQueryTouchesNoStoreAndTheMigrationOnlyProbesIt) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    const auto environment = userEnvironment(app_, state_);
    const fs::path trace = home_.parent_path() / (home_.filename().string() + "-start.trace");
    const auto traced = [&](std::vector<std::string> arguments) {
        ChildProcessOptions options = asUser(tool(), std::move(arguments), environment);
        options.arguments.insert(options.arguments.begin(), options.executable.string());
        options.arguments.insert(options.arguments.begin(), {"-f", "-qq", "-e", "trace=%file", "-o", trace.string()});
        options.executable = "/usr/bin/strace";
        (void)ChildProcess::run(options, {}, std::chrono::seconds(60));
        std::string calls = readText(trace);
        fs::remove(trace);
        return calls;
    };
    const std::string version = traced({"--version"});
    ASSERT_NE(version.find("--version"), std::string::npos) << version;
    EXPECT_EQ(version.find(state_.string()), std::string::npos) << version;
#if defined(VANTLE_TOOL_OPENS_CRYPTO_ON_FIRST_USE)
    // Reading the bundle's version wipes the buffer it read through and calls no cryptography:
    // the tool never opens libcrypto for it.
    EXPECT_EQ(version.find("libcrypto.so"), std::string::npos) << version;
#endif

    // The tool is the first process traced; the lane it starts is another, with its own reaches.
    const std::string listing = traced({"keys", "list"});
    const std::string toolProcess = listing.substr(0, listing.find(' ')) + " ";
    std::vector<std::string> reaches;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(toolProcess) && line.find(state_.string()) != std::string::npos) reaches.push_back(line);
    ASSERT_EQ(reaches.size(), 3u) << listing;
    for (const std::string& reach : reaches) EXPECT_NE(reach.find("fstatat("), std::string::npos) << reach;
    // First whether a recovery run's lease stands (nothing is made from registries a restore is
    // writing), then the two files.
    EXPECT_NE(reaches[0].find("/RecoveryControl/"), std::string::npos) << reaches[0];
    EXPECT_NE(reaches[0].find("/lease.json"), std::string::npos) << reaches[0];
    EXPECT_NE(reaches[1].find("/Groups/v1/groups.json"), std::string::npos) << reaches[1];
    EXPECT_NE(reaches[2].find("/Organizations/v1/lifecycle-change.json"), std::string::npos) << reaches[2];
}

// A folder the user made stands where the store would go (a link or a rename of theirs put it
// there before the first secret): the broker refuses it, never adopts it, and seals nothing into it.
TEST_F(InstalledIsolation, AUserFolderTheStoreDidNotMakeIsRefusedAndNothingIsSealedIntoIt) {
    const fs::path app = standInApp();
    const fs::path state = app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path();
    const fs::path folder = state / std::to_string(ordinaryUser);
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), ordinaryUser, ordinaryGroup), 0);
    auto written = runAsUser(app / BundleLayout::appExecutable, {"write"}, userEnvironment(app, state));
    EXPECT_EQ(written.status.code, 1);
    // The broker answers a store failure with its refusal alone; the store's own sentence is the
    // item store tests' to show.
    EXPECT_NE(written.out.find("refused"), std::string::npos) << written.out << written.err;
    EXPECT_TRUE(fs::is_empty(folder));
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, ordinaryGroup);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fs::remove(folder);
}

// A broker killed between sealing a value into its temporary file and moving it into place leaves
// that file behind; the next access of the store sweeps it.
TEST_F(InstalledIsolation, ASealedTemporaryOfAKilledBrokerIsGoneAfterTheNextAccess) {
    const fs::path app = standInApp();
    const fs::path state = app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path();
    const auto environment = userEnvironment(app, state);
    auto first = runAsUser(app / BundleLayout::appExecutable, {"write"}, environment);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;
    std::vector<std::string> crashing = environment;
    crashing.push_back("VANTLE_TEST_CRASH_POINT=keychain-item-sealed-before-rename");
    auto killed = runAsUser(app / BundleLayout::appExecutable, {"write"}, crashing);
    EXPECT_EQ(killed.status.code, 1) << killed.out;
    auto temporaries = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(state / std::to_string(ordinaryUser))) {
            if (entry.path().filename().string().ends_with(".tmp")) found.push_back(entry.path());
        }
        return found;
    };
    ASSERT_EQ(temporaries().size(), 1u) << "the crash point was not reached";
    auto read = runAsUser(app / BundleLayout::appExecutable, {"read"}, environment);
    EXPECT_EQ(read.out, "read found isolated value\n") << read.err;
    EXPECT_TRUE(temporaries().empty());
}

// The legacy-folder migration of the genuine tool, raced by the user's own program that swaps the
// legacy folder for a link to the state root at the first rename: the store stays where it is and
// readable, and nothing of it reaches the home.
TEST_F(InstalledIsolation, TheMigrationRacedWithALinkToTheStateRootLeavesTheStoreInPlace) {
    const fs::path app = standInApp();  // its vantle is the genuine tool
    const fs::path state = app.parent_path().parent_path() / fs::path(VANTLE_STATE_DIR).relative_path();
    const auto environment = userEnvironment(app, state);
    auto written = runAsUser(app / BundleLayout::appExecutable, {"write"}, environment);
    ASSERT_EQ(written.status.code, 0) << written.out << written.err;

    const fs::path support = home_ / ".local/share", legacy = support / "Quillmark", link = support / "swap";
    std::string script = "mkdir -p \"$1/Vantle\" \"$2\" && ln -s \"$3\" \"$4\" && cd \"$2\" && mkdir " + std::to_string(ordinaryUser) +
                         " && for i in $(seq 1 300); do echo decoy > entry-$i; done";
    auto made = runAsUser("/bin/sh", {"-c", script, "sh", support.string(), legacy.string(), state.string(), link.string()});
    ASSERT_EQ(made.status.code, 0) << made.err;

    std::vector<std::string> raceEnvironment = environment;
    raceEnvironment.push_back(std::string(roleVariable) + "=race-migration");
    auto race = runAsUser(custodytest::selfExecutable(), {legacy.string(), link.string(), (app / BundleLayout::commandLineTool).string()},
                          raceEnvironment);
    EXPECT_EQ(race.out, "swapped\n") << "the race did not run: " << race.err;

    // The store is where it was, whole, and still serves its value.
    const fs::path store = state / std::to_string(ordinaryUser);
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(store)));
    EXPECT_TRUE(fs::exists(store / "item.key"));
    auto read = runAsUser(app / BundleLayout::appExecutable, {"read"}, environment);
    EXPECT_EQ(read.out, "read found isolated value\n") << read.err;
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
        EXPECT_NE(entry.path().filename(), "item.key") << entry.path();
    }
}

// The app's command folder replaced by a link into the user's store: two of the genuine app's
// polls later the store's key and every item are still there.
TEST_F(InstalledIsolation, ACommandFolderLinkedIntoTheStoreCostsTheStoreNothing) {
    if (!vantle::testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb";
    // A store of this user as the store keeps it: the key, a service folder and an item.
    const fs::path store = state_ / std::to_string(ordinaryUser);
    fs::remove_all(store);
    for (const fs::path& folder : {store, store / std::string(64, 'a')}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), ordinaryUser, gid_), 0);
    }
    const std::vector<fs::path> files = {store / "item.key", store / std::string(64, 'a') / std::string(64, 'b'), store / "show-setup"};
    for (const fs::path& file : files) {
        std::ofstream(file) << "sealed";
        ASSERT_EQ(::chown(file.c_str(), ordinaryUser, gid_), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    auto made = runAsUser("/bin/sh", {"-c", "mkdir -p \"$1\" && ln -s \"$2\" \"$1/commands\"", "sh",
                                      (home_ / ".local/share/Vantle").string(), store.string()});
    ASSERT_EQ(made.status.code, 0) << made.err;

    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x800x24"));
    std::vector<std::string> environment = userEnvironment(app_, state_);
    addDisplay(environment, display.name());
    ChildProcess app = startApp(environment);
    ASSERT_TRUE(appWindowShows(display, app));
    std::this_thread::sleep_for(std::chrono::seconds(9));  // two polls of the command folder, 4 s apart
    EXPECT_TRUE(app.isRunning());
    app.terminate();
    app.waitOrForceEnd(std::chrono::seconds(10));
    for (const fs::path& file : files) EXPECT_EQ(readText(file), "sealed") << file;
}

}  // namespace

namespace {

// The entries of one service of the user's item store (their names and modification times): the
// executables' digests, or the signature checks' verdicts.
std::map<std::string, std::int64_t> itemEntries(const fs::path& state, std::string_view service) {
    const fs::path folder = state / std::to_string(ordinaryUser) / Hex::encode(Sha256::hash(viewOf(service)));
    std::map<std::string, std::int64_t> entries;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (!item.is_regular_file() || item.path().filename().string().front() == '.') continue;
        struct stat info {};
        if (::stat(item.path().c_str(), &info) == 0)
            entries[item.path().filename().string()] = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
    }
    return entries;
}

// Puts `bytes` in place of `file` as a new file (a new inode) with the owner, group and mode the
// install gave the old one.
void replaceInstalledFile(const fs::path& file, const std::string& bytes) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const fs::path fresh = file.string() + ".new";
    std::ofstream(fresh, std::ios::binary) << bytes;
    ASSERT_EQ(::chown(fresh.c_str(), info.st_uid, info.st_gid), 0);
    ASSERT_EQ(::chmod(fresh.c_str(), info.st_mode & 07777), 0);
    fs::rename(fresh, file);
}

// Two people of one computer each create a group with the installed tool: each gets a device key
// of their own, kept in their own folder of the protected state and in neither home, and neither
// sees the other's folder or group.
TEST_F(InstalledIsolation, TwoUsersEachKeepTheirOwnDeviceKeyAndGroupInTheProtectedState) {
    if (::access("/usr/sbin/useradd", X_OK) != 0 || ::access("/usr/sbin/userdel", X_OK) != 0) GTEST_SKIP() << "needs useradd and userdel";
    vantle::testing::ThrowAwayUser second("vt-user-");
    ASSERT_TRUE(second.made());
    std::string pattern = (homes_ / "home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path secondHome = pattern;
    ASSERT_EQ(::chown(secondHome.c_str(), second.uid(), second.gid()), 0);
    ASSERT_EQ(::chmod(secondHome.c_str(), 0700), 0);

    struct Person {
        uid_t uid;
        gid_t gid;
        fs::path home;
    };
    const std::vector<Person> people{{ordinaryUser, ordinaryGroup, home_}, {second.uid(), second.gid(), secondHome}};
    auto environmentOf = [&](const Person& person) {
        return std::vector<std::string>{"VANTLE_TEST_HOME=" + person.home.string(), "VANTLE_TEST_INSTALLED_APP=" + app_.string(),
                                        "VANTLE_TEST_STATE_ROOT=" + state_.string(), "VANTLE_TEST_GROUP=" + group_};
    };
    std::vector<std::string> keys, groups;
    for (const Person& person : people) {
        const UserRun created = runAsUser(tool(), {"group", "create", "Team"}, environmentOf(person), person.uid, person.gid);
        ASSERT_EQ(created.status.code, 0) << created.out << created.err;
        const nlohmann::json receipt = nlohmann::json::parse(created.out);
        keys.push_back(receipt["deviceKeyId"].get<std::string>());
        groups.push_back(receipt["id"].get<std::string>());
        const UserRun status = runAsUser(tool(), {"group", "status", "--project", "team"}, environmentOf(person), person.uid, person.gid);
        ASSERT_EQ(status.status.code, 0) << status.out << status.err;
        EXPECT_EQ(nlohmann::json::parse(status.out)["localDeviceProtection"], "data-protection-keychain");
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(groups[0], groups[1]);

    for (std::size_t index = 0; index < people.size(); ++index) {
        const Person& person = people[index];
        for (const auto& item : fs::recursive_directory_iterator(person.home)) {
            EXPECT_NE(item.path().filename(), "device.key") << item.path();
        }
        // Neither person's own shell can list their folder of the protected state.
        const fs::path folder = state_ / std::to_string(person.uid);
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        const UserRun listed = runAsUser("/bin/ls", {"-a", folder.string()}, {}, person.uid, person.gid);
        EXPECT_NE(listed.status.code, 0) << folder;
        EXPECT_NE(listed.err.find("Permission denied"), std::string::npos) << listed.err;
        // Each lists their own group and not the other's.
        const UserRun list = runAsUser(tool(), {"group", "list"}, environmentOf(person), person.uid, person.gid);
        ASSERT_EQ(list.status.code, 0) << list.out << list.err;
        EXPECT_NE(list.out.find(groups[index]), std::string::npos) << list.out;
        EXPECT_EQ(list.out.find(groups[1 - index]), std::string::npos) << list.out;
    }
    std::error_code ignored;
    fs::remove_all(secondHome, ignored);
}

}  // namespace

// The running-code checks keep an installed executable's digest keyed by its device, inode, size
// and times: a second read of an unchanged install hashes nothing and stores nothing, while a
// replaced executable (a new inode) or one rewritten in place with its modification time put back
// (only its change time tells) is hashed again and refused when it no longer matches the signed
// manifest.
TEST_F(InstalledIsolation, AReplacedOrRewrittenExecutableIsHashedAgainAndRefused) {
    const OwnInstall install = ownStandInInstall("digest-cache");
    const fs::path brokerFile = install.app / BundleLayout::custodyBroker;
    const auto read = [&] { return install.run({"read"}); };

    auto written = install.run({"write"});
    ASSERT_EQ(written.out, "upsert created\n") << written.err;
    const auto afterFirst = itemEntries(install.state, ExecutableDigests::digestService);
    // The app checked the broker before starting it, and the broker checked the app.
    EXPECT_EQ(afterFirst.size(), 2u);

    auto again = read();
    EXPECT_EQ(again.out, "read found isolated value\n") << again.err;
    EXPECT_EQ(itemEntries(install.state, ExecutableDigests::digestService), afterFirst)
        << "an unchanged install was hashed and stored again";

    const std::string genuine = readText(brokerFile);
    // A new inode with other bytes: hashed again, and refused.
    replaceInstalledFile(brokerFile, genuine + "x");
    auto replaced = read();
    EXPECT_NE(replaced.out, "read found isolated value\n");
    EXPECT_NE(itemEntries(install.state, ExecutableDigests::digestService), afterFirst);

    // The genuine bytes again, in a new inode: hashed again, and served.
    replaceInstalledFile(brokerFile, genuine);
    auto restored = read();
    EXPECT_EQ(restored.out, "read found isolated value\n") << restored.err;

    // One byte rewritten in place, size and modification time as they were: only the change time
    // moved, and that is enough.
    struct stat before {};
    ASSERT_EQ(::stat(brokerFile.c_str(), &before), 0);
    {
        FileDescriptor file(::open(brokerFile.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(file.isOpen());
        const char last = static_cast<char>(genuine.back() ^ 0x01);
        ASSERT_EQ(::pwrite(file.get(), &last, 1, static_cast<off_t>(genuine.size() - 1)), 1);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(file.get(), times), 0);
    }
    struct stat after {};
    ASSERT_EQ(::stat(brokerFile.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    auto rewritten = read();
    EXPECT_NE(rewritten.out, "read found isolated value\n");
}

// A check of the signed manifest leaves a verdict keyed by the digests of the manifest, its
// signature and both certificates: the app's check of the broker and the broker's check of the app
// leave one between them and a second read none, and a signature changed by one byte is checked
// whole again and refused although the genuine one's verdict is kept.
TEST_F(InstalledIsolation, ASignatureVerdictStandsOnlyForTheBytesItWasMadeFor) {
    const OwnInstall install = ownStandInInstall("signature-verdicts");
    const auto read = [&] { return install.run({"read"}); };
    const auto verdicts = [&] { return itemEntries(install.state, CheckedSignatures::checkService); };

    auto written = install.run({"write"});
    ASSERT_EQ(written.out, "upsert created\n") << written.err;
    const auto afterFirst = verdicts();
    EXPECT_EQ(afterFirst.size(), 1u);
    auto again = read();
    EXPECT_EQ(again.out, "read found isolated value\n") << again.err;
    EXPECT_EQ(verdicts(), afterFirst) << "an unchanged manifest was checked and kept again";

    const fs::path signatureFile = install.app / BundleLayout::resources / std::string(CodeSigningManifest::signatureResourceName);
    const std::string genuine = readText(signatureFile);
    ASSERT_FALSE(genuine.empty());
    std::string altered = genuine;
    altered.back() = static_cast<char>(altered.back() ^ 0x01);
    replaceInstalledFile(signatureFile, altered);
    auto refused = read();
    EXPECT_NE(refused.out, "read found isolated value\n");
    EXPECT_EQ(verdicts(), afterFirst) << "a refused check left a verdict";

    replaceInstalledFile(signatureFile, genuine);
    auto restored = read();
    EXPECT_EQ(restored.out, "read found isolated value\n") << restored.err;
    EXPECT_EQ(verdicts(), afterFirst);
}
