#pragma once

// Debian's sshd on 127.0.0.1 standing in for the rendezvous connector of the assist tunnels, with
// the account the tunnels log in as. The connector admits the tunnel key only to listen on one
// rendezvous port, as the real connector's key line does.
//
// It reads three key files: the tunnel key admit() writes, the operators' jump keys
// (admitJumpKey), and a file kept by whoever keepKeysBy() hands its folder to (the stand-in
// production tool of the requesting user, which writes a line per key of its connector key list).

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "support/SharedLockFile.h"
#include "support/TemporaryFolder.h"
#include "support/ThrowAwayUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

namespace connector_detail {

inline const std::vector<std::string> plainEnvironment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/root", "LANG=C"};

inline ChildProcess::Result runPlain(const std::string& program, std::vector<std::string> arguments,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.environment = plainEnvironment;
    return ChildProcess::run(options, {}, timeout);
}

inline void writeWhole(const std::filesystem::path& path, const std::string& content, std::filesystem::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::permissions(path, mode);
}

inline std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace connector_detail

namespace connector_detail {

inline std::string portLockPath(int port) { return "/tmp/vt-loopback-port-" + std::to_string(port) + ".lock"; }

// The held locks: a reservation lasts as long as the process, whose end removes their files.
inline std::vector<testing::SharedLockFile>& portReservations() {
    static std::vector<testing::SharedLockFile> held;
    return held;
}

// Whether a listener could take 127.0.0.1:port now, as sshd's forwarding takes one (address reuse
// on, so a connection of the past in TIME_WAIT does not count): no socket is bound there.
inline bool loopbackPortBindable(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const int on = 1;
    (void)::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

}  // namespace connector_detail

// A loopback port no other test holds, for this process's whole life. Ports come from below the
// kernel's range for outgoing connections, so no client socket of another test can sit on one,
// and each is reserved with a lock file that tests in other processes also take: two tests that
// picked the same free port would race to listen on it.
inline int freeLoopbackPort() {
    static std::mt19937 random(std::random_device{}());
    for (;;) {
        const int port = 20000 + static_cast<int>(random() % 12000);
        std::optional<testing::SharedLockFile> lock = testing::SharedLockFile::take(connector_detail::portLockPath(port), {});
        if (!lock) continue;
        if (LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(port), std::chrono::milliseconds(200))) continue;
        connector_detail::portReservations().push_back(std::move(*lock));
        return port;
    }
}

// Reserves a loopback port that the program under test chooses itself (a port of a fixed range,
// which may lie in the kernel's range for outgoing connections), for this process's whole life:
// waits while another test process holds its lock, then until no socket is bound there (a client
// socket the kernel put on it goes with its connection). False when either wait outlasts `limit`.
inline bool reserveLoopbackPort(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<testing::SharedLockFile> lock = testing::SharedLockFile::take(connector_detail::portLockPath(port), limit);
    if (!lock) return false;
    connector_detail::portReservations().push_back(std::move(*lock));
    while (!connector_detail::loopbackPortBindable(port)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A connector account for the length of one test: a throw-away user when the test runs as root
// (its password field "*", which sshd does not read as locked), else the test's own user.
//
// With a name, the account is the one of that name: the grants an approval makes name the
// connector's account themselves. An account of that name that exists already is used and kept.
// Only one test at a time holds an account of a given name.
class ConnectorAccount {
public:
    explicit ConnectorAccount(std::optional<std::string> fixedName = std::nullopt) {
        if (::getuid() != 0) {
            name_ = ::getpwuid(::getuid())->pw_name;
            return;
        }
        name_ = fixedName ? *fixedName : "vt-conn-" + std::to_string(std::random_device{}() % 100000000);
        // Tests in other processes that need the account of the same name wait until this one is
        // done with it: else one would delete the account, or end its sessions, under the other.
        if (fixedName) {
            lock_ = testing::SharedLockFile::take("/tmp/vt-connector-account-" + name_ + ".lock");
        }
        if (fixedName && ::getpwnam(name_.c_str()) != nullptr) {
            existed_ = true;
            return;
        }
        const AddedAccount added = addAccountAtAFreeUid(name_, {"--system", "--no-create-home", "--shell", "/bin/sh", "-p", "*"});
        made_ = added.made;
        failure_ = added.failure;
    }
    ~ConnectorAccount() {
        if (made_) removeAccount(name_);
        lock_.reset();
    }
    ConnectorAccount(const ConnectorAccount&) = delete;
    ConnectorAccount& operator=(const ConnectorAccount&) = delete;
    const std::string& name() const { return name_; }
    bool usable() const { return made_ || existed_ || ::getuid() != 0; }
    // Why the account could not be made: useradd's status and what it wrote; empty otherwise.
    const std::string& failure() const { return failure_; }
    // Whether the account is this test's own throw-away user.
    bool madeHere() const { return made_; }

private:
    std::string name_;
    bool made_ = false;
    bool existed_ = false;
    std::string failure_;
    std::optional<testing::SharedLockFile> lock_;
};

class LoopbackConnector {
public:
    explicit LoopbackConnector(const std::string& account) : account_(account) {
        namespace fs = std::filesystem;
        using connector_detail::runPlain;
        // sshd reads the authorized keys as the connector account, so the folder is open to it.
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
        if (!fs::exists("/run/sshd")) fs::create_directories("/run/sshd");
        const auto made = runPlain("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", (folder_.path() / "host_key").string()});
        EXPECT_EQ(made.status.code, 0) << stringOf(made.standardError);
        port_ = freeLoopbackPort();
        admit("", 0);
        connector_detail::writeWhole(folder_.path() / "sshd_config",
                                     "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                         (folder_.path() / "host_key").string() + "\nPidFile none\nAuthorizedKeysFile " +
                                         (folder_.path() / "authorized_keys").string() + " " + (folder_.path() / "jump_keys").string() +
                                         " " + keptKeys().string() +
                                         "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                                         "AllowTcpForwarding yes\nStrictModes no\nAllowUsers " +
                                         account_ + "\n",
                                     fs::perms::owner_read | fs::perms::owner_write);
        ChildProcessOptions options;
        options.executable = "/usr/sbin/sshd";
        options.arguments = {"-D", "-e", "-f", (folder_.path() / "sshd_config").string()};
        options.environment = connector_detail::plainEnvironment;
        options.standardError = ChildStream::null();
        sshd_.emplace(ChildProcess::spawn(options));
        bool listening = false;
        for (int attempt = 0; attempt < 200 && !listening; ++attempt) {
            listening = LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(port_), std::chrono::milliseconds(200));
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(listening) << "the connector's sshd did not listen";
    }
    ~LoopbackConnector() {
        if (sshd_) sshd_->waitOrForceEnd(std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
    }
    LoopbackConnector(const LoopbackConnector&) = delete;
    LoopbackConnector& operator=(const LoopbackConnector&) = delete;

    // Admits the tunnel key to listen on the rendezvous port only; an empty line admits nothing.
    void admit(const std::string& tunnelKeyLine, int rendezvousPort) {
        namespace fs = std::filesystem;
        const std::string line =
            tunnelKeyLine.empty()
                ? std::string()
                : "restrict,port-forwarding,permitlisten=\"127.0.0.1:" + std::to_string(rendezvousPort) + "\" " + tunnelKeyLine + "\n";
        connector_detail::writeWhole(folder_.path() / "authorized_keys", line,
                                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    // Admits an operator's key to pass through to the rendezvous ports (ssh -W) and to run a
    // command there (the live host-key scan).
    void admitJumpKey(const std::string& keyLine) {
        namespace fs = std::filesystem;
        connector_detail::writeWhole(folder_.path() / "jump_keys", "restrict,port-forwarding " + keyLine + "\n",
                                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    // Hands the folder of the kept key file to the user, who may then rewrite the file (by a
    // rename in that folder); returns the file.
    std::filesystem::path keepKeysBy(uid_t uid, gid_t gid) {
        namespace fs = std::filesystem;
        fs::create_directories(keptKeys().parent_path());
        fs::permissions(keptKeys().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
        EXPECT_EQ(::chown(keptKeys().parent_path().c_str(), uid, gid), 0);
        return keptKeys();
    }
    // Ends every connection the connector holds, as a connector that restarted would: sshd gives
    // each connection a process group of its own under the listener, which stays on the same port
    // with the same host key. How many connections there were.
    std::size_t dropSessions() {
        namespace fs = std::filesystem;
        if (!sshd_) return 0;
        const std::string listener = std::to_string(sshd_->pid());
        std::size_t dropped = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            // "<pid> (<name>) <state> <parent pid> ...": the name may hold spaces, so read after it.
            const std::string stat = connector_detail::readWhole(entry.path() / "stat");
            const auto end = stat.rfind(") ");
            if (end == std::string::npos) continue;
            std::istringstream fields(stat.substr(end + 2));
            std::string state, parent;
            fields >> state >> parent;
            if (parent != listener || state == "Z") continue;
            if (::kill(-std::stoi(name), SIGKILL) == 0) ++dropped;
        }
        return dropped;
    }
    int port() const { return port_; }
    std::string hostKeyLine() const {
        std::string line = connector_detail::readWhole(folder_.path().string() + "/host_key.pub");
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }

private:
    std::filesystem::path keptKeys() const { return folder_.path() / "kept" / "authorized_keys"; }

    TemporaryFolder folder_{"vt-connector"};
    std::string account_;
    int port_ = 0;
    std::optional<ChildProcess> sshd_;
};

}  // namespace vantle::testing
