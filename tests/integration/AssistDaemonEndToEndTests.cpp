// The assist tunnel daemon run whole, as a throw-away user of its own: brought up by
// ensureLoaded() (the fallback supervisor, as no user manager runs here), serving a live grant
// through a reverse tunnel to Debian's sshd on loopback standing in for the connector, recording
// the session, standing down when the grant ends or on SIGTERM, and holding assist down with its
// receipt when it cannot account for sessions.
//
// This program plays the person's own process too: started with VANTLE_ASSIST_E2E_ROLE, it does
// one assist operation as the user it runs as (through setpriv) and prints the answer.

#include "Vantle/Assist/AssistEmbeddedServer.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "VantlePlatform/Process/ProcessSignals.h"
#include "support/FileContents.h"
#include "support/LoopbackConnector.h"
#include "support/OtherUsers.h"
#include "support/ProtectedGroupWatch.h"
#include "support/SocketFiles.h"
#include "support/TwoDeviceHarness.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <mutex>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vantle {
namespace {

using testing::eventually;

constexpr const char* roleVariable = "VANTLE_ASSIST_E2E_ROLE";

std::vector<std::string> ownArguments() {
    const std::string all = testing::readText("/proc/self/cmdline");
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

// The person's side, one operation a run:
//   prepare <grant> <requester name> <requester key line> <host> <port> <user> <seconds to live>
//     stores the grant and its admitted key; prints the tunnel key line and the server's host key
//   ensure | loaded | uninstall   the service's operations; prints true or false
//   probe <pid> | probe child      what one of the person's programs can reach of a process (or of
//                                  a child of its own): a line "<way> allowed|refused" per way in
[[noreturn]] void probeProcess(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto said = [](const char* way, bool allowed) { std::cout << way << (allowed ? " allowed\n" : " refused\n"); };
    const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    said("mem", memory >= 0);
    if (memory >= 0) ::close(memory);
    DIR* descriptors = ::opendir((proc + "/fd").c_str());
    said("fd-list", descriptors != nullptr);
    if (descriptors != nullptr) ::closedir(descriptors);
    // Standard input: the pipe the tunnel key came through.
    char target[256];
    said("fd-link", ::readlink((proc + "/fd/0").c_str(), target, sizeof target) >= 0);
    const int input = ::open((proc + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    said("fd-open", input >= 0);
    if (input >= 0) ::close(input);
    const bool attached = ::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0;
    if (attached) {
        int status = 0;
        (void)::waitpid(pid, &status, __WALL);
        (void)::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    }
    said("ptrace", attached);
    std::cout.flush();
    std::_Exit(0);
}

[[noreturn]] void playPerson(const std::string& role, const std::vector<std::string>& arguments) {
    try {
        if (role == "probe" && arguments.size() == 1) {
            if (arguments[0] != "child") probeProcess(static_cast<pid_t>(std::stol(arguments[0])));
            // The same ways into a process of the person's own that holds nothing: they work.
            // The child says when its standard input is in place, so the probe never sees the one it inherited.
            int ready[2];
            if (::pipe(ready) != 0) std::_Exit(1);
            const pid_t child = ::fork();
            if (child == 0) {
                // Its standard input a pipe of its own, as the tunnel's ssh has.
                int ends[2];
                if (::pipe(ends) == 0) ::dup2(ends[0], STDIN_FILENO);
                ::close(ready[0]);
                (void)::write(ready[1], "r", 1);
                ::close(ready[1]);
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char byte = 0;
            while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(ready[0]);
            const pid_t prober = ::fork();
            if (prober == 0) probeProcess(child);
            int status = 0;
            (void)::waitpid(prober, &status, 0);
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            std::_Exit(0);
        } else if (role == "prepare" && arguments.size() == 7) {
            StoredAssistGrant grant;
            grant.requestId = arguments[0];
            grant.requesterName = arguments[1];
            grant.host = arguments[3];
            grant.port = std::stoll(arguments[4]);
            grant.user = arguments[5];
            const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
            grant.createdAt = now;
            grant.expiresAt = now + std::chrono::seconds(std::stoll(arguments[6]));
            AssistGrantStore().upsert(grant);
            AssistProvisioner().installAuthorizedKey(arguments[2], grant.requestId);
            const auto keychain = AssistKeychain::defaultStore();
            std::cout << AssistTunnel::ensureTunnelKeypair(*keychain) << "\n"
                      << AssistEmbeddedServer::hostPublicKeyLine(AssistEmbeddedServer::hostKeySeed(*keychain)) << "\n";
        } else if (role == "ensure") {
            std::cout << (AssistLaunchAgent::ensureLoaded() ? "true" : "false") << "\n";
        } else if (role == "loaded") {
            std::cout << (AssistLaunchAgent::isLoaded() ? "true" : "false") << "\n";
        } else if (role == "uninstall") {
            AssistLaunchAgent::uninstall();
            std::cout << "true\n";
        } else {
            std::cerr << "unknown role " << role << "\n";
            std::_Exit(2);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        std::cout.flush();
        std::_Exit(1);
    }
    std::cout.flush();
    std::_Exit(0);
}

const bool roleTaken = [] {
    if (const char* role = std::getenv(roleVariable); role != nullptr) playPerson(role, ownArguments());
    return true;
}();

// ---------------------------------------------------------------------------------------------
// The test's side.

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

struct SeenCommand {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
};

// Every process of the user now, by its kernel short name and parent, read from /proc.
std::vector<SeenCommand> processesOf(uid_t uid) {
    std::vector<SeenCommand> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream status(readFile(entry.path() / "status"));
        SeenCommand seen;
        seen.pid = static_cast<pid_t>(std::stol(name));
        bool ours = false;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) seen.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("PPid:")) seen.parent = static_cast<pid_t>(std::stol(line.substr(5)));
            if (line.starts_with("State:") && line.find("Z") != std::string::npos) seen.name.clear();
            if (line.starts_with("Uid:")) {
                std::istringstream ids(line.substr(4));
                uid_t real = 0;
                ids >> real;
                ours = real == uid;
            }
        }
        if (ours && !seen.name.empty()) found.push_back(seen);
    }
    return found;
}

std::vector<std::string> namesOf(const std::vector<SeenCommand>& processes) {
    std::vector<std::string> names;
    for (const SeenCommand& process : processes) names.push_back(process.name);
    return names;
}

bool runsAny(uid_t uid, std::initializer_list<std::string_view> names) {
    for (const SeenCommand& process : processesOf(uid))
        for (std::string_view name : names)
            if (process.name == name) return true;
    return false;
}

// A private dbus-daemon on a socket of the test's, with a configuration of its own that lets any
// user connect, own names and call (the stand-ins are the test's, the callers the user's).
class PrivateBus {
public:
    PrivateBus(const fs::path& folder, const fs::path& socket, const std::vector<std::string>& asUser = {}) : socket_(socket) {
        const fs::path config = folder / (socket.filename().string() + ".conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        ::chmod(config.c_str(), 0644);
        ChildProcessOptions options;
        std::vector<std::string> arguments = asUser;
        arguments.insert(arguments.end(), {"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()});
        options.executable = arguments.front();
        options.arguments.assign(arguments.begin() + 1, arguments.end());
        options.environment = {"PATH=/usr/bin:/bin"};
        daemon_.emplace(ChildProcess::spawn(options));
        ready_ = eventually([&] { return fs::exists(socket_); }, 10s);
    }
    ~PrivateBus() {
        if (daemon_) daemon_->waitOrForceEnd(0ms, 1000ms);
    }
    bool ready() const { return ready_; }
    const fs::path& socket() const { return socket_; }

private:
    fs::path socket_;
    std::optional<ChildProcess> daemon_;
    bool ready_ = false;
};

// One well-known name served on a private bus from a thread of the test's.
class BusStandIn {
public:
    BusStandIn(const fs::path& socket, const char* name, const char* object, const char* interface, const sd_bus_vtable* vtable) {
        sd_bus* bus = nullptr;
        int r = sd_bus_new(&bus);
        const std::string address = "unix:path=" + socket.string();
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        if (r >= 0) r = sd_bus_request_name(bus, name, 0);
        if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, object, interface, vtable, this);
        if (r < 0) {
            ADD_FAILURE() << "stand-in " << name << " did not start: " << r;
            if (bus) sd_bus_flush_close_unref(bus);
            return;
        }
        bus_ = bus;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                (void)sd_bus_wait(bus_, 100'000);
            }
        });
    }
    virtual ~BusStandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    std::mutex lock;

private:
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// org.freedesktop.Notifications: records each Notify, answering ids from 1 up.
class NotificationStandIn : public BusStandIn {
public:
    struct Shown {
        std::uint32_t replacesId = 0;
        std::string summary, body;
        std::map<std::string, std::string> hints;
    };
    explicit NotificationStandIn(const fs::path& socket)
        : BusStandIn(socket, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", table) {}
    std::vector<Shown> shown() {
        std::lock_guard guard(lock);
        return shown_;
    }

private:
    static int notify(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* standIn = static_cast<NotificationStandIn*>(self);
        const char *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        Shown shown;
        int r = sd_bus_message_read(message, "susss", &application, &shown.replacesId, &icon, &summary, &body);
        if (r < 0) return r;
        shown.summary = summary;
        shown.body = body;
        if ((r = sd_bus_message_skip(message, "as")) < 0 || (r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0) return r;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
            char type = 0;
            const char* contents = nullptr;
            if ((r = sd_bus_message_peek_type(message, &type, &contents)) < 0) return r;
            if (type == 'v' && contents != nullptr && std::string_view(contents) == "s") {
                const char* value = nullptr;
                if ((r = sd_bus_message_read(message, "v", "s", &value)) < 0) return r;
                shown.hints[key] = value;
            } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
                return r;
            }
            if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        }
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        std::uint32_t id = 0;
        {
            std::lock_guard guard(standIn->lock);
            standIn->shown_.push_back(shown);
            id = static_cast<std::uint32_t>(standIn->shown_.size());
        }
        return sd_bus_reply_method_return(message, "u", id);
    }
    static inline const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    std::vector<Shown> shown_;
};

// logind's Manager.Inhibit: hands out the writing end of a pipe per lock, as logind does, and
// counts the locks whose writing ends are all still open.
class LogindStandIn : public BusStandIn {
public:
    struct Lock {
        std::string what, who, why, mode;
        int readEnd = -1;
    };
    explicit LogindStandIn(const fs::path& socket)
        : BusStandIn(socket, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", table) {}
    ~LogindStandIn() override {
        for (const Lock& lock : locks_) ::close(lock.readEnd);
    }
    // The locks held now.
    std::vector<Lock> held() {
        std::lock_guard guard(lock);
        std::vector<Lock> now;
        for (const Lock& taken : locks_) {
            pollfd closed{taken.readEnd, POLLIN, 0};
            if (::poll(&closed, 1, 0) == 0) now.push_back(taken);
        }
        return now;
    }

private:
    static int inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* standIn = static_cast<LogindStandIn*>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
        if (r < 0) return r;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        r = sd_bus_reply_method_return(message, "h", ends[1]);
        ::close(ends[1]);
        std::lock_guard guard(standIn->lock);
        standIn->locks_.push_back({what, who, why, mode, ends[0]});
        return r;
    }
    static inline const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    std::vector<Lock> locks_;
};

const fs::path stagedBundle = VANTLE_BUNDLE_DIR;

class AssistDaemonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "makes a Unix user, so it runs as root (as CI does)";
        for (const char* program : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv", "/usr/bin/env"})
            if (::access(program, X_OK) != 0) GTEST_SKIP() << "needs " << program;
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "needs Debian's openssh-server";
        self = fs::read_symlink("/proc/self/exe");
        for (fs::path folder = self.parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) GTEST_SKIP() << folder << " is closed to other users";
        }
        base.emplace("vt-assist-daemon", "/tmp");
        ::chmod(base->path().c_str(), 0755);
        helped = std::make_unique<vantle::testing::Device>(base->path(), "helped");
        ASSERT_TRUE(account.usable()) << account.failure();
        connector.emplace(account.name());
        alias = "vt-connector-" + std::to_string(::getpid());
        rendezvousPort = vantle::testing::freeLoopbackPort();

        // The tunnels' client configuration: the test's own, readable by the user, never ~/.ssh.
        sshConfig = base->path() / "ssh_config";
        std::ofstream(sshConfig) << "Host " << alias << "\n  HostName 127.0.0.1\n  Port " << connector->port() << "\n  UserKnownHostsFile "
                                 << (helped->home() / "connector_known_hosts").string() << "\n";
        ::chmod(sshConfig.c_str(), 0644);

        const auto made = vantle::testing::connector_detail::runPlain(
            "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "requester", "-f", (base->path() / "requester").string()});
        ASSERT_EQ(made.status.code, 0);
        requesterLine = readFile(base->path() / "requester.pub");
        while (!requesterLine.empty() && requesterLine.back() == '\n') requesterLine.pop_back();
    }

    void TearDown() override {
        if (helped) {
            (void)person("uninstall");
            // Whatever a failed test left running of the user's goes before the user does.
            for (const SeenCommand& process : processesOf(helped->user().uid())) ::kill(process.pid, SIGKILL);
            (void)eventually([&] { return processesOf(helped->user().uid()).empty(); }, 5s);
        }
        helped.reset();
        connector.reset();
        base.reset();
    }

    fs::path store() const { return helped->home() / ".local/share/Vantle/Vidaze/v1"; }
    fs::path records() const { return helped->assistRecordsFolder(); }
    fs::path daemonLog() const { return helped->home() / ".local/share/Vantle/Logs/vt-assist-tunnel.log"; }

    // The whole environment of the helped user's processes: its folders, the staged bundle as the
    // installed app, and no user manager (the runtime root holds no folder of the user's).
    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"VANTLE_TEST_HOME=" + helped->home().string(),
                                              "VANTLE_TEST_INSTALLED_APP=" + installedBundle().string(),
                                              "VANTLE_TEST_STATE_ROOT=" + helped->stateRoot().string(),
                                              "VANTLE_TEST_GROUP=" + (protectedGroup ? protectedGroup->name : helped->user().groupName()),
                                              "VANTLE_TEST_USER_RUNTIME_ROOT=" + helped->runtimeRoot().string(),
                                              "VANTLE_TEST_SSH_CONFIG=" + sshConfig.string(),
                                              "VANTLE_TEST_ASSIST_DAEMON_TIMING=" + timing,
                                              "PATH=/usr/bin:/bin"};
        variables.insert(variables.end(), extraEnvironment.begin(), extraEnvironment.end());
        return variables;
    }

    virtual fs::path installedBundle() const { return stagedBundle; }

    // setpriv to the helped user, then env with exactly its environment, then the program. With a
    // stand-in protected group the program starts holding it as its effective and saved group,
    // as an exec of the installed setgid app does; `withoutGroup` starts one of the person's other
    // programs, which holds nothing.
    ChildProcessOptions asHelped(const fs::path& program, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extra = {}, bool withoutGroup = false) const {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        const std::string gid = std::to_string(helped->user().gid());
        if (protectedGroup && !withoutGroup)
            options.arguments = {"--reuid=" + std::to_string(helped->user().uid()), "--rgid=" + gid,
                                 "--egid=" + std::to_string(protectedGroup->id)};
        else
            options.arguments = {"--reuid=" + std::to_string(helped->user().uid()), "--regid=" + gid};
        options.arguments.insert(options.arguments.end(), {"--clear-groups", "--", "/usr/bin/env", "-i"});
        for (const auto& variable : environment()) options.arguments.push_back(variable);
        for (const auto& variable : extra) options.arguments.push_back(variable);
        options.arguments.push_back(program.string());
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.workingDirectory = helped->home();
        return options;
    }

    vantle::testing::DeviceRun person(const std::string& role, const std::vector<std::string>& arguments = {}, bool withoutGroup = false) {
        try {
            const auto result =
                ChildProcess::run(asHelped(self, arguments, {std::string(roleVariable) + "=" + role}, withoutGroup), {}, 60s);
            return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                    stringOf(result.standardError)};
        } catch (const ChildProcessError& error) {
            return {-1, "", error.what()};
        }
    }

    // Stores a grant living `seconds`, admits the tunnel key at the connector and remembers the
    // server's host key for the requester.
    void prepareGrant(const std::string& grantId, int seconds) {
        const auto prepared = person(
            "prepare", {grantId, "Ana", requesterLine, alias, std::to_string(rendezvousPort), account.name(), std::to_string(seconds)});
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        std::istringstream lines(prepared.out);
        std::string tunnelLine;
        std::getline(lines, tunnelLine);
        std::getline(lines, serverHostKey);
        connector->admit(tunnelLine, rendezvousPort);
    }

    ChildProcess::Result requesterCommand(const std::string& command, std::chrono::milliseconds timeout = 30s) {
        const fs::path knownHosts = base->path() / "server_known_hosts";
        std::ofstream(knownHosts) << "[127.0.0.1]:" << rendezvousPort << " " << serverHostKey << "\n";
        return vantle::testing::connector_detail::runPlain("/usr/bin/ssh",
                                                           {"-F", "/dev/null", "-p", std::to_string(rendezvousPort), "-i",
                                                            (base->path() / "requester").string(), "-o", "IdentitiesOnly=yes", "-o",
                                                            "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                                                            "UserKnownHostsFile=" + knownHosts.string(), "x@127.0.0.1", command},
                                                           timeout);
    }

    bool rendezvousOpen() const { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }

    std::optional<ProcessSignals::SeenProcess> supervisor() const {
        std::istringstream record(readFile(store() / "launch-agent.supervisor"));
        long long pid = 0;
        if (!(record >> pid) || pid <= 0) return std::nullopt;
        return ProcessSignals::see(static_cast<pid_t>(pid));
    }

    std::optional<pid_t> supervisedDaemon() const {
        const auto watcher = supervisor();
        if (!watcher) return std::nullopt;
        const auto daemons = ProcessSignals::childrenNamed(watcher->pid, "Vantle");
        if (daemons.size() != 1) return std::nullopt;
        return daemons.front().pid;
    }

    nlohmann::json sessions() const { return nlohmann::json::parse(readFile(store() / "sessions.json"), nullptr, false); }

    std::string log() const { return readFile(daemonLog()); }

    // The daemon lane as this test's own child (setpriv and env exec it in place), its standard
    // error in a file of the test's.
    ChildProcess startDaemon() {
        ChildProcessOptions options = asHelped(installedBundle() / "Contents/MacOS/Vantle", {"--assist-tunnel-daemon"});
        const int err = ::open(directLog().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        options.standardError = ChildStream::fromDescriptor(err);
        ChildProcess daemon = ChildProcess::spawn(options);
        ::close(err);
        return daemon;
    }
    fs::path directLog() const { return base->path() / "daemon-stderr.log"; }

    // Writes the user's own 0600 file in the assist store.
    void writeStoreFile(const std::string& name, const std::string& bytes) {
        const fs::path file = store() / name;
        const fs::path temporary = store() / ("." + name + ".test");
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(::chown(temporary.c_str(), helped->user().uid(), helped->user().gid()), 0);
        ASSERT_EQ(::chmod(temporary.c_str(), 0600), 0);
        fs::rename(temporary, file);
    }

    std::optional<std::string> holdReason() const {
        const auto receipt = nlohmann::json::parse(readFile(store() / "assist-hold.json"), nullptr, false);
        if (!receipt.is_object() || !receipt.contains("reason") || !receipt["reason"].is_string()) return std::nullopt;
        return receipt["reason"].get<std::string>();
    }

    // The daemon's children now, by name.
    std::vector<std::string> childrenOf(pid_t daemon) const {
        std::vector<std::string> names;
        for (const SeenCommand& process : processesOf(helped->user().uid()))
            if (process.parent == daemon) names.push_back(process.name);
        return names;
    }

    std::optional<vantle::testing::TemporaryFolder> base;
    std::unique_ptr<vantle::testing::Device> helped;
    vantle::testing::ConnectorAccount account;
    std::optional<vantle::testing::LoopbackConnector> connector;
    fs::path self;
    fs::path sshConfig;
    std::string alias;
    std::string requesterLine;
    std::string serverHostKey;
    int rendezvousPort = 0;
    // A pass a second, no idle wait, the supervisor's restart after one second.
    std::string timing = "1000,0,1000";
    std::vector<std::string> extraEnvironment;
    // The group that stands in for the protected group, when the test gives the user's app one.
    std::optional<vantle::testing::StandInGroup> protectedGroup;
};

TEST_F(AssistDaemonEndToEnd, TheSupervisedDaemonServesALiveGrantUntilItEndsAndComesBackWhenKilled) {
    prepareGrant("g1", 40);
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = person("ensure");
    ASSERT_EQ(loaded.out, "true\n") << loaded.err;
    ASSERT_TRUE(supervisor()) << "no supervisor recorded";

    // Within 15 s of the start the requester's command runs through the tunnel.
    ASSERT_TRUE(eventually([&] { return rendezvousOpen(); }, 15s)) << log();
    const auto answer = requesterCommand("echo ok");
    EXPECT_EQ(stringOf(answer.standardOutput), "ok\n") << stringOf(answer.standardError) << log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ASSERT_TRUE(eventually([&] {
        const auto list = sessions();
        return list.is_array() && list.size() == 1 && list[0].contains("closedAt") && !list[0]["closedAt"].is_null();
    })) << readFile(store() / "sessions.json");
    EXPECT_EQ(sessions()[0].value("requesterName", ""), "Ana");

    // Ended, the daemon is started again by its supervisor, and it serves again.
    const std::optional<pid_t> first = supervisedDaemon();
    ASSERT_TRUE(first);
    ASSERT_EQ(::kill(*first, SIGTERM), 0);
    ASSERT_TRUE(eventually(
        [&] {
            const auto next = supervisedDaemon();
            return next && *next != *first;
        },
        10s));
    ASSERT_TRUE(eventually([&] { return rendezvousOpen() && runsAny(helped->user().uid(), {"vt-assistd"}); }, 15s)) << log();

    // The grant's end takes the tunnel and the server down, said once in the log.
    ASSERT_TRUE(eventually([&] { return log().find("last grant ended") != std::string::npos; }, 60s)) << log();
    EXPECT_TRUE(eventually(
        [&] {
            return !runsAny(helped->user().uid(), {"vt-assistd", "ssh", "ssh-agent"});
        },
        5s))
        << ::testing::PrintToString(namesOf(processesOf(helped->user().uid())));
    EXPECT_FALSE(rendezvousOpen());
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(occurrences(log(), "assist-tunnel-daemon: last grant ended; staying loaded and idle"), 1u) << log();
    EXPECT_TRUE(supervisedDaemon()) << "the daemon stays loaded";

    // Uninstalled, nothing of the service is left.
    const auto removed = person("uninstall");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(eventually([&] { return processesOf(helped->user().uid()).empty(); }, 10s))
        << ::testing::PrintToString(namesOf(processesOf(helped->user().uid())));
    EXPECT_FALSE(fs::exists(store() / "launch-agent.supervisor"));
    EXPECT_EQ(person("loaded").out, "false\n");
}

TEST_F(AssistDaemonEndToEnd, SigtermStandsEverythingDownAndEndsTheDaemonWithZero) {
    prepareGrant("g1", 600);
    ChildProcess daemon = startDaemon();
    ASSERT_TRUE(eventually([&] { return rendezvousOpen() && runsAny(helped->user().uid(), {"vt-assistd"}); }, 15s))
        << readFile(directLog());
    EXPECT_TRUE(runsAny(helped->user().uid(), {"ssh"}));
    EXPECT_FALSE(runsAny(helped->user().uid(), {"ssh-agent", "ssh-add"}));

    // SIGHUP is discarded: the daemon goes on serving.
    daemon.sendSignal(SIGHUP);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(daemon.isRunning());

    daemon.terminate();
    const auto ended = daemon.waitFor(15s);
    ASSERT_TRUE(ended) << "the daemon did not end";
    EXPECT_TRUE(ended->exited) << "signal " << ended->signal;
    EXPECT_EQ(ended->code, 0);
    EXPECT_TRUE(eventually(
        [&] {
            return !runsAny(helped->user().uid(), {"vt-assistd", "ssh", "ssh-agent"});
        },
        5s))
        << ::testing::PrintToString(namesOf(processesOf(helped->user().uid())));
    EXPECT_FALSE(rendezvousOpen());
}

// The tunnel key never leaves a protected process. The person's app holds its group from the
// start, as an exec of the installed setgid app gives it, and serves a grant; the person's other
// programs then find no agent, and cannot reach the tunnel's ssh or the daemon through their
// memory, their descriptors (the key's pipe among them) or ptrace, while the tunnel serves.
TEST_F(AssistDaemonEndToEnd, NoOtherProgramOfThePersonCanListUseOrReadTheTunnelKey) {
    protectedGroup = vantle::testing::systemStandInGroup(helped->user().gid());
    if (!protectedGroup) GTEST_SKIP() << "needs a system group to stand in for the protected group";
    const uid_t uid = helped->user().uid();
    // The state root is of the protected group, as the install makes it.
    ASSERT_EQ(::chown(helped->stateRoot().c_str(), uid, protectedGroup->id), 0);
    // From here on only our own programs may show the group: this program (which plays the app),
    // setpriv and env before they exec it, the installed bundle's executables and the tunnel's ssh.
    const fs::path bundle = fs::weakly_canonical(installedBundle());
    vantle::testing::ProtectedGroupWatch watch(protectedGroup->id, [&](const fs::path& program) {
        return program == fs::canonical(self) || program == "/usr/bin/setpriv" || program == "/usr/bin/env" || program == "/usr/bin/ssh" ||
               program.string().starts_with(bundle.string() + "/");
    });
    prepareGrant("g1", 600);
    ChildProcess daemon = startDaemon();
    ASSERT_TRUE(eventually([&] { return rendezvousOpen(); }, 15s)) << readFile(directLog());
    const auto answer = requesterCommand("echo ok");
    EXPECT_EQ(stringOf(answer.standardOutput), "ok\n") << stringOf(answer.standardError) << readFile(directLog());

    std::optional<pid_t> tunnel;
    for (const SeenCommand& process : processesOf(uid))
        if (process.name == "ssh" && process.parent == daemon.pid()) tunnel = process.pid;
    ASSERT_TRUE(tunnel) << ::testing::PrintToString(namesOf(processesOf(uid)));
    const std::string proc = "/proc/" + std::to_string(*tunnel);

    // ssh holds the group as its effective group (so the kernel made it non-dumpable at its exec),
    // knows of no agent, and no agent runs.
    std::istringstream status(readFile(proc + "/status"));
    std::string real, effective;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Gid:")) std::istringstream(line.substr(4)) >> real >> effective;
    EXPECT_EQ(real, std::to_string(helped->user().gid()));
    EXPECT_EQ(effective, std::to_string(protectedGroup->id));
    EXPECT_FALSE(runsAny(uid, {"ssh-agent", "ssh-add"}));
    EXPECT_EQ(readFile(proc + "/environ").find("SSH_AUTH_SOCK"), std::string::npos);
    EXPECT_NE(readFile(proc + "/cmdline").find(std::string("IdentityAgent=none") + '\0'), std::string::npos);

    // The key's pipe is ssh's standard input, and no other process holds either of its ends.
    const fs::path keyPipe = fs::read_symlink(proc + "/fd/0");
    EXPECT_TRUE(keyPipe.string().starts_with("pipe:")) << keyPipe;
    for (const SeenCommand& process : processesOf(uid)) {
        if (process.pid == *tunnel) continue;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process.pid) + "/fd", error)) {
            std::error_code unreadable;
            EXPECT_NE(fs::read_symlink(entry.path(), unreadable), keyPipe) << process.name << " holds the key's pipe";
        }
    }

    // Each way in works on a process of the person's that holds nothing, and none works on the
    // tunnel's ssh or on the daemon that read the key.
    const std::string allowed = "mem allowed\nfd-list allowed\nfd-link allowed\nfd-open allowed\nptrace allowed\n";
    const std::string refused = "mem refused\nfd-list refused\nfd-link refused\nfd-open refused\nptrace refused\n";
    const auto control = person("probe", {"child"}, true);
    EXPECT_EQ(control.out, allowed) << control.err;
    for (const pid_t target : {*tunnel, daemon.pid()}) {
        const auto probed = person("probe", {std::to_string(target)}, true);
        EXPECT_EQ(probed.out, refused) << "pid " << target << " " << probed.err;
    }

    // The connector's host key is pinned in the daemon's own file in the protected state.
    const std::string pin = readFile(helped->stateRoot() / std::to_string(uid) / "AssistTunnel/v1" / ("known_hosts-" + alias));
    EXPECT_TRUE(pin.starts_with("[127.0.0.1]:" + std::to_string(connector->port()) + " ssh-ed25519 ")) << pin;

    // The tunnel still serves, and what the requester runs through it holds nothing of the group.
    const auto again = requesterCommand("echo again");
    EXPECT_EQ(stringOf(again.standardOutput), "again\n") << stringOf(again.standardError);
    const auto groups = requesterCommand("grep -E '^(Gid|Groups):' /proc/self/status; sleep 1");
    EXPECT_TRUE(stringOf(groups.standardOutput).starts_with("Gid:")) << stringOf(groups.standardError);
    EXPECT_FALSE(vantle::testing::statusNamesGroup(stringOf(groups.standardOutput), protectedGroup->id)) << stringOf(groups.standardOutput);
    daemon.terminate();
    EXPECT_TRUE(daemon.waitFor(15s));
    for (const std::string& holder : watch.stop()) ADD_FAILURE() << "a program not ours held the protected group: " << holder;
}

// Each way the daemon cannot account for sessions: the receipt names it, the log says assist is
// unavailable, nothing is served, and the repair clears the receipt on the next pass.
TEST_F(AssistDaemonEndToEnd, AStoreItCannotReadHoldsAssistDownWithItsReceiptUntilRepaired) {
    prepareGrant("g1", 600);
    writeStoreFile("sessions.json", "[]");
    const std::string grants = readFile(records() / "grants.json");
    struct Case {
        const char* name;
        const char* reason;
        std::function<void()> breakIt;
        std::function<void()> repair;
    };
    const std::vector<Case> cases = {
        {"garbage grants", "grant-store", [&] { writeProtectedAsOwn(*helped, records() / "grants.json", "{not json"); },
         [&] { writeProtectedAsOwn(*helped, records() / "grants.json", grants); }},
        {"unreadable session log", "session-log", [&] { fs::permissions(store() / "sessions.json", fs::perms::none); },
         [&] { fs::permissions(store() / "sessions.json", fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        fs::remove(directLog());
        ChildProcess daemon = startDaemon();
        EXPECT_TRUE(eventually([&] { return holdReason() == std::string(c.reason); }, 20s)) << readFile(directLog());
        // The receipt is written before the log line, so the line may follow a moment later.
        EXPECT_TRUE(eventually(
            [&] {
                return readFile(directLog()).find("assist-tunnel-daemon: assist unavailable; no fallback tunnel was opened (") !=
                       std::string::npos;
            },
            10s))
            << readFile(directLog());
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(childrenOf(daemon.pid()), std::vector<std::string>{}) << "no tunnel, agent or server while held";
        EXPECT_FALSE(rendezvousOpen());

        c.repair();
        EXPECT_TRUE(eventually([&] { return !fs::exists(store() / "assist-hold.json"); }, 20s)) << readFile(directLog());
        EXPECT_TRUE(eventually([&] { return rendezvousOpen(); }, 15s)) << readFile(directLog());
        daemon.terminate();
        const auto ended = daemon.waitFor(15s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->code, 0);
    }
}

// A read-only store folder is no such case here: the store makes its folder 0700 again before
// every write, as the owner may. What it cannot mend is a session log that is no longer a file.
TEST_F(AssistDaemonEndToEnd, ASessionLogThatCannotTakeTheSessionsEndStandsAssistDown) {
    // A long pause, so that the session's end meets the broken log before the next pass does.
    timing = "60000,0,1000";
    prepareGrant("g1", 600);
    ChildProcess daemon = startDaemon();
    ASSERT_TRUE(eventually([&] { return rendezvousOpen(); }, 15s)) << readFile(directLog());
    std::jthread held([&] { (void)requesterCommand("sleep 3; echo done", 40s); });
    ASSERT_TRUE(eventually([&] {
        const auto list = sessions();
        return list.is_array() && list.size() == 1 && (!list[0].contains("closedAt") || list[0]["closedAt"].is_null());
    })) << readFile(directLog());

    const fs::path log = store() / "sessions.json";
    fs::rename(log, store() / "sessions.json.kept");
    fs::create_directory(log);
    ASSERT_EQ(::chown(log.c_str(), helped->user().uid(), helped->user().gid()), 0);
    EXPECT_TRUE(eventually(
        [&] { return readFile(directLog()).find("assist-tunnel-daemon: session accountability unavailable") != std::string::npos; }, 15s))
        << readFile(directLog());
    EXPECT_TRUE(eventually(
        [&] {
            return !runsAny(helped->user().uid(), {"vt-assistd", "ssh", "ssh-agent"});
        },
        5s))
        << ::testing::PrintToString(namesOf(processesOf(helped->user().uid())));
    EXPECT_FALSE(rendezvousOpen());
    held.join();
    daemon.terminate();
    ASSERT_TRUE(daemon.waitFor(15s));
}

TEST_F(AssistDaemonEndToEnd, ASessionIsAnnouncedAndTheComputerKeptAwakeWhileTheGrantLives) {
    // The user's runtime folder holds the session bus (and no user manager); the system bus is the
    // test's own.
    const fs::path runtime = helped->runtimeRoot() / std::to_string(helped->user().uid());
    fs::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), helped->user().uid(), helped->user().gid()), 0);
    ::chmod(runtime.c_str(), 0700);
    PrivateBus sessionBus(base->path(), runtime / "bus",
                          {"/usr/bin/setpriv", "--reuid=" + std::to_string(helped->user().uid()),
                           "--regid=" + std::to_string(helped->user().gid()), "--clear-groups", "--"});
    PrivateBus systemBus(base->path(), base->path() / "system_bus_socket");
    ASSERT_TRUE(sessionBus.ready() && systemBus.ready());
    NotificationStandIn notifications(sessionBus.socket());
    LogindStandIn logind(systemBus.socket());
    extraEnvironment.push_back("VANTLE_TEST_SYSTEM_BUS_SOCKET=" + systemBus.socket().string());

    prepareGrant("g1", 30);
    ChildProcess daemon = startDaemon();
    ASSERT_TRUE(eventually([&] { return logind.held().size() == 1; }, 15s)) << readFile(directLog());
    const auto lock = logind.held().front();
    EXPECT_EQ(std::vector<std::string>({lock.what, lock.who, lock.why, lock.mode}),
              std::vector<std::string>({"idle", "Vantle", "Vantle assist grant is active", "block"}));

    ASSERT_TRUE(eventually([&] { return rendezvousOpen(); }, 15s)) << readFile(directLog());
    const auto answer = requesterCommand("echo ok");
    EXPECT_EQ(stringOf(answer.standardOutput), "ok\n") << stringOf(answer.standardError);
    ASSERT_TRUE(eventually([&] { return notifications.shown().size() == 1; }, 10s)) << readFile(directLog());
    const auto shown = notifications.shown().front();
    EXPECT_EQ(shown.summary, "Vantle session opened");
    EXPECT_EQ(shown.body, "Ana connected to this computer.");
    EXPECT_EQ(shown.replacesId, 0u);
    ASSERT_TRUE(shown.hints.contains("sound-name"));
    EXPECT_EQ(shown.hints.at("sound-name"), "message-new-instant");
    EXPECT_EQ(logind.held().size(), 1u) << "one lock for the grant, not one per pass";

    // The grant's end releases the lock.
    ASSERT_TRUE(eventually([&] { return logind.held().empty(); }, 45s)) << readFile(directLog());
    EXPECT_NE(readFile(directLog()).find("assist-tunnel-daemon: last grant ended; staying loaded and idle"), std::string::npos);

    daemon.terminate();
    const auto ended = daemon.waitFor(15s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 0);
    EXPECT_TRUE(logind.held().empty());
}

// An installed app of its own, which the test replaces with a newer build.
class AssistDaemonNewerBuild : public AssistDaemonEndToEnd {
protected:
    void SetUp() override {
        // Below the build folder, where the test build takes a copied bundle for an installed one.
        copy.emplace("vt-assist-installed", VANTLE_BINARY_DIR);
        ::chmod(copy->path().c_str(), 0755);
        fs::copy(stagedBundle, copy->path() / "Vantle.app", fs::copy_options::recursive);
        timing = "1000,3000,1000";
        AssistDaemonEndToEnd::SetUp();
    }
    void TearDown() override {
        AssistDaemonEndToEnd::TearDown();
        copy.reset();
    }
    fs::path installedBundle() const override { return copy->path() / "Vantle.app"; }
    std::optional<vantle::testing::TemporaryFolder> copy;
};

TEST_F(AssistDaemonNewerBuild, ANewerBuildIsTakenUpOnlyOnceAssistHasBeenIdle) {
    prepareGrant("g1", 600);
    ASSERT_EQ(person("ensure").out, "true\n");
    ASSERT_TRUE(eventually([&] { return rendezvousOpen(); }, 15s)) << log();
    const std::optional<pid_t> first = supervisedDaemon();
    ASSERT_TRUE(first);

    std::jthread held([&] { (void)requesterCommand("sleep 8", 40s); });
    ASSERT_TRUE(eventually([&] {
        const auto list = sessions();
        return list.is_array() && list.size() == 1 && (!list[0].contains("closedAt") || list[0]["closedAt"].is_null());
    })) << log();

    // A new file in the installed executable's place.
    const fs::path executable = installedBundle() / "Contents/MacOS/Vantle";
    fs::copy_file(executable, executable.string() + ".new");
    fs::rename(executable.string() + ".new", executable);
    struct stat installed {};
    ASSERT_EQ(::stat(executable.c_str(), &installed), 0);

    // Past the idle threshold with the session still open: no restart.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(supervisedDaemon(), first);
    EXPECT_EQ(log().find("a newer build is installed"), std::string::npos);
    held.join();

    const std::string line = "assist-tunnel-daemon: a newer build is installed and assist has been idle; restarting onto it";
    ASSERT_TRUE(eventually([&] { return log().find(line) != std::string::npos; }, 20s)) << log();
    ASSERT_TRUE(eventually(
        [&] {
            const auto next = supervisedDaemon();
            if (!next || next == first) return false;
            struct stat running {};
            return ::stat(("/proc/" + std::to_string(*next) + "/exe").c_str(), &running) == 0 && running.st_ino == installed.st_ino &&
                   running.st_dev == installed.st_dev;
        },
        10s))
        << "the supervisor did not start the new file";
    EXPECT_EQ(occurrences(log(), line), 1u);
}

// The service in its unit form, as the user: a user manager's socket in the user's runtime folder
// and the stand-in systemctl (tests/standins/systemctl) in place of the real one. ensureLoaded
// writes the user's unit, enables it through systemctl run as the user alone, answers a current
// unit after one query, and uninstall disables it and takes the unit away; no fallback
// supervisor is started meanwhile.
TEST_F(AssistDaemonEndToEnd, WithAUserManagerTheUnitIsWrittenAndEnabledAsTheUserAndUninstalled) {
    const uid_t uid = helped->user().uid();
    const gid_t gid = helped->user().gid();
    const fs::path runtime = helped->runtimeRoot() / std::to_string(uid);
    fs::create_directories(runtime / "systemd");
    ASSERT_TRUE(vantle::testing::makeSocketFile(runtime / "systemd/private"));
    for (const fs::path& own : {runtime, runtime / "systemd", runtime / "systemd/private"}) ASSERT_EQ(::lchown(own.c_str(), uid, gid), 0);
    ::chmod(runtime.c_str(), 0700);
    extraEnvironment.push_back("VANTLE_TEST_SERVICE_CONTROL=" + (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl").string());
    const std::string unit = "brassfield.quillmark.assist-tunnel.service";
    const fs::path unitFile = helped->home() / ".config/systemd/user" / unit;
    const auto calls = [&] {
        std::vector<std::string> lines;
        std::istringstream in(readFile(runtime / "service-control.calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const auto owner = [](const fs::path& file) {
        struct stat status {};
        return ::lstat(file.c_str(), &status) == 0 ? std::pair{status.st_uid, status.st_mode & 07777} : std::pair{uid_t(-1), 0u};
    };

    const auto loaded = person("ensure");
    ASSERT_EQ(loaded.out, "true\n") << loaded.err << "\nsystemctl runs:\n" << readFile(runtime / "service-control.calls");
    EXPECT_EQ(readFile(unitFile),
              "[Unit]\n"
              "Description=Vantle assist tunnel daemon\n"
              "\n"
              "[Service]\n"
              "ExecStart=\"" +
                  (stagedBundle / "Contents/MacOS/Vantle").string() +
                  "\" --assist-tunnel-daemon\n"
                  "Restart=always\n"
                  "RestartSec=10\n"
                  "Environment=VT_ASSIST_AGENT_LIFECYCLE=3\n"
                  "StandardOutput=append:" +
                  daemonLog().string() +
                  "\n"
                  "StandardError=append:" +
                  daemonLog().string() +
                  "\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=default.target\n");
    EXPECT_EQ(owner(unitFile), (std::pair{uid, 0644u})) << "the user's own unit file";
    EXPECT_EQ(owner(daemonLog()), (std::pair{uid, 0600u})) << "the user's own private log, there before the manager appends to it";
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"--user --quiet is-active " + unit, "--user --quiet is-active " + unit, "--user daemon-reload",
                                        "--user enable --now " + unit, "--user --quiet is-active " + unit}));
    // systemctl ran as the user alone: every user and group id the user's, with the manager's environment.
    std::istringstream ids(readFile(runtime / "service-control.ids"));
    for (std::string line; std::getline(ids, line);) {
        std::istringstream values(line.substr(4));
        const unsigned expected = line.starts_with("Uid:") ? uid : gid;
        for (unsigned id = 0; values >> id;) EXPECT_EQ(id, expected) << line;
    }
    std::istringstream environment(readFile(runtime / "service-control.environment"));
    std::vector<std::string> variables;
    for (std::string line; std::getline(environment, line);) variables.push_back(line);
    EXPECT_EQ(variables, (std::vector<std::string>{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(),
                                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string()}));
    EXPECT_FALSE(supervisor()) << "no fallback supervisor beside a user manager";

    fs::remove(runtime / "service-control.calls");
    EXPECT_EQ(person("ensure").out, "true\n");
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user --quiet is-active " + unit})) << "a current unit is answered after one query";
    EXPECT_EQ(person("loaded").out, "true\n");

    const auto removed = person("uninstall");
    ASSERT_EQ(removed.status, 0) << removed.err;
    const std::vector<std::string> made = calls();
    EXPECT_NE(std::ranges::find(made, "--user disable --now " + unit), made.end()) << ::testing::PrintToString(made);
    EXPECT_FALSE(fs::exists(unitFile));
    EXPECT_EQ(person("loaded").out, "false\n");
    EXPECT_FALSE(runsAny(uid, {"Vantle"})) << ::testing::PrintToString(namesOf(processesOf(uid)));
}

}  // namespace
}  // namespace vantle
