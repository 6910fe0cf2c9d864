// The assist SSH server, run as the bundle's real executable and reached with the real OpenSSH
// client on loopback: its configuration refusals, its start-up receipt and host key, what a
// command, a shell and sftp get, which keys and algorithms it admits, its session events, and
// how it stops.

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "support/OtherUsers.h"
#include "support/ProcessStatus.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <chrono>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using vantle::testing::TemporaryFolder;
using namespace std::chrono_literals;

namespace vantle {
namespace {

using testing::eventually;
using testing::staged::serverProgram;

ChildProcess::Result runShell(const std::string& script, std::chrono::milliseconds timeout = 60s, ByteView input = {}) {
    ChildProcessOptions options;
    options.executable = "/bin/bash";
    options.arguments = {"-c", script};
    options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/root", "LANG=C"};
    return ChildProcess::run(options, input, timeout, 64 * 1024 * 1024);
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Empty when the file cannot be read: a /proc entry of a process that ends while it is read
// fails its read (ESRCH), which the stream reports by throwing.
std::string readFile(const fs::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    } catch (const std::exception&) {
        return {};
    }
}

// The public line of a seed computed apart from the server: openssl derives the raw public key
// from a PKCS#8 wrapping of the seed, and the wire encoding and base64 are done here.
std::string expectedHostKeyLine(const std::string& seedHex, const fs::path& scratch) {
    const fs::path der = scratch / "seed.der";
    const Bytes seed = *Hex::decode(seedHex);
    Bytes pkcs8 = *Hex::decode("302e020100300506032b657004220420");
    pkcs8.insert(pkcs8.end(), seed.begin(), seed.end());
    std::ofstream(der, std::ios::binary).write(reinterpret_cast<const char*>(pkcs8.data()), static_cast<std::streamsize>(pkcs8.size()));
    const auto result = runShell("openssl pkey -inform DER -in '" + der.string() + "' -pubout -outform DER");
    EXPECT_EQ(result.status.code, 0);
    const Bytes spki = result.standardOutput;
    EXPECT_EQ(spki.size(), 44u);
    Bytes blob = {0, 0, 0, 11};
    const std::string name = "ssh-ed25519";
    blob.insert(blob.end(), name.begin(), name.end());
    blob.insert(blob.end(), {0, 0, 0, 32});
    blob.insert(blob.end(), spki.end() - 32, spki.end());
    return "ssh-ed25519 " + Base64::encode(blob);
}

std::string publicKeyLine(const fs::path& key) {
    std::string line = readFile(key.string() + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void makeKey(const fs::path& key) {
    const auto result = runShell("ssh-keygen -q -t ed25519 -N '' -C test -f '" + key.string() + "'");
    ASSERT_EQ(result.status.code, 0) << text(result.standardError);
}

// One server run whose standard input stays open until the test closes it.
class RunningServer {
public:
    RunningServer(const std::string& configuration, const fs::path& home)
        : RunningServer(configuration, ChildProcessOptions{.executable = serverProgram,
                                                           .environment = {"HOME=" + home.string(), "USER=root", "PATH=/usr/bin:/bin"}}) {}

    RunningServer(const std::string& configuration, ChildProcessOptions options) {
        options.standardInput = ChildStream::pipe();
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::pipe();
        child_.emplace(ChildProcess::spawn(options));
        child_->writeToStandardInput(ByteView(reinterpret_cast<const std::uint8_t*>(configuration.data()), configuration.size()));
    }

    ~RunningServer() {
        if (child_) {
            child_->closeStandardInput();
            child_->waitOrForceEnd(3000ms, 1000ms);
        }
    }

    // The next line of standard output, or nothing when none arrives in time.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto at = buffered_.find('\n'); at != std::string::npos) {
                std::string result = buffered_.substr(0, at);
                buffered_.erase(0, at + 1);
                return result;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd entry{child_->standardOutput(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(child_->standardOutput(), chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    int port() {
        if (port_ == 0) {
            const auto listening = line();
            EXPECT_TRUE(listening && listening->starts_with("listening 127.0.0.1:")) << listening.value_or("<nothing>");
            if (listening) port_ = std::stoi(listening->substr(std::string("listening 127.0.0.1:").size()));
            hostKey_ = line().value_or("");
            sftp_ = line().value_or("");
        }
        return port_;
    }
    const std::string& hostKeyLine() { return hostKey_; }
    const std::string& sftpLine() { return sftp_; }
    ChildProcess& process() { return *child_; }

private:
    std::optional<ChildProcess> child_;
    std::string buffered_;
    int port_ = 0;
    std::string hostKey_;
    std::string sftp_;
};

const std::string seedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

TEST(AssistServer, PrintsItsReceiptAndTheSeedsHostKeyThenStopsWhenInputEnds) {
    TemporaryFolder scratch("vt-assistd");
    makeKey(scratch.path() / "key");
    const std::string expected = expectedHostKeyLine(seedHex, scratch.path());
    for (const std::string& spelling : {seedHex, std::string(Hex::encodeUpper(*Hex::decode(seedHex)))}) {
        const std::string configuration =
            "bind 127.0.0.1:0\nauthorized-grant g1 " + publicKeyLine(scratch.path() / "key") + "\nhost-key-seed " + spelling + "\nend\n";
        const auto result = runShell("'" + serverProgram.string() + "'", 10s,
                                     ByteView(reinterpret_cast<const std::uint8_t*>(configuration.data()), configuration.size()));
        EXPECT_EQ(result.status, (ChildExitStatus{true, 0, 0})) << text(result.standardError);
        std::istringstream lines(text(result.standardOutput));
        std::string listening, hostKey, sftp, extra;
        std::getline(lines, listening);
        std::getline(lines, hostKey);
        std::getline(lines, sftp);
        EXPECT_FALSE(std::getline(lines, extra)) << extra;
        EXPECT_TRUE(listening.starts_with("listening 127.0.0.1:") && listening.size() > 20) << listening;
        EXPECT_EQ(hostKey, "host-key " + expected);
        EXPECT_EQ(hostKey.size(), std::string("host-key ssh-ed25519 ").size() + 68);
        EXPECT_EQ(sftp, "sftp /usr/lib/openssh/sftp-server");
    }
}

TEST(AssistServer, RefusesEachFaultyConfigurationWithOneLineAndNothingOnStdout) {
    TemporaryFolder scratch("vt-assistd");
    makeKey(scratch.path() / "key");
    const std::string key = publicKeyLine(scratch.path() / "key");
    const std::string grant = "authorized-grant g1 " + key + "\n";
    // A port that is taken: a listening socket of this test.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string takenPort = std::to_string(ntohs(address.sin_port));

    struct Case {
        const char* situation;
        std::string configuration;
        std::string message;  // the whole line, or its start when it ends in "…"
    };
    const std::vector<Case> cases = {
        {"no keys at all", "end\n", "no authorized-key lines \xE2\x80\x94 refusing to serve an open door"},
        {"a duplicate id", grant + grant + "end\n", "duplicate grant id g1"},
        {"an id of 129 bytes", "authorized-grant " + std::string(129, 'a') + " " + key + "\nend\n",
         "grant id must be 1\xE2\x80\x93"
         "128 ASCII letters, digits, '-', '_', or '.'"},
        {"an id holding a slash", "authorized-grant a/b " + key + "\nend\n",
         "grant id must be 1\xE2\x80\x93"
         "128 ASCII letters, digits, '-', '_', or '.'"},
        {"a capitalised terminator", grant + "End\n", "unknown configuration key End"},
        {"end followed by a word", grant + "end now\n", "unknown configuration key end"},
        {"a grant without a key", "authorized-grant g1\nend\n", "authorized-grant requires an id and public key"},
        {"a seed of 63 characters", grant + "host-key-seed " + seedHex.substr(1) + "\nend\n", "host-key-seed must be 64 hex chars, got 63"},
        {"a seed holding g", grant + "host-key-seed g" + seedHex.substr(1) + "\nend\n", "host-key-seed is not valid hex"},
        {"rekey-bytes above 1 GiB", grant + "rekey-bytes 1073741825\nend\n", "rekey-bytes must be at most 1073741824"},
        {"rekey-bytes negative", grant + "rekey-bytes -1\nend\n", "rekey-bytes must be a byte count"},
        {"rekey-bytes in exponent form", grant + "rekey-bytes 1e3\nend\n", "rekey-bytes must be a byte count"},
        {"rekey-bytes empty", grant + "rekey-bytes\nend\n", "rekey-bytes must be a byte count"},
        {"a line that is not a key", "authorized-grant g1 hello world\nend\n", "not an OpenSSH public key line: hello world"},
        {"an empty authorized-key", "authorized-key\nend\n", "not an OpenSSH public key line: "},
        {"an undecodable key", "authorized-grant g1 ssh-ed25519 AAAA!!!!\nend\n", "unparseable public key in ssh-ed25519 AAAA!!!!: …"},
        {"a key of a truncated body", "authorized-grant g1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\nend\n",
         "unparseable public key in ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==: …"},
        {"a taken port", "bind 127.0.0.1:" + takenPort + "\n" + grant + "end\n", "could not bind 127.0.0.1:" + takenPort + ": …"},
        {"an address without a port", "bind 127.0.0.1\n" + grant + "end\n", "could not bind 127.0.0.1: …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const auto result = runShell("'" + serverProgram.string() + "'", 10s,
                                     ByteView(reinterpret_cast<const std::uint8_t*>(c.configuration.data()), c.configuration.size()));
        EXPECT_EQ(result.status, (ChildExitStatus{true, 1, 0}));
        EXPECT_EQ(text(result.standardOutput), "");
        const std::string stderrText = text(result.standardError);
        const std::string ellipsis = "\xE2\x80\xA6";
        if (c.message.ends_with(ellipsis)) {
            const std::string start = "vt-assistd: " + c.message.substr(0, c.message.size() - ellipsis.size());
            EXPECT_TRUE(stderrText.starts_with(start) && stderrText.size() > start.size() + 1) << stderrText;
            EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
        } else {
            EXPECT_EQ(stderrText, "vt-assistd: " + c.message + "\n");
        }
    }
    ::close(taken);
}

// A server with one admitted grant key, and the client's command line to reach it.
class AssistServerSessions : public ::testing::Test {
protected:
    void SetUp() override {
        makeKey(scratch_.path() / "key");
        makeKey(scratch_.path() / "stranger");
        fs::create_directories(home());
    }

    fs::path home() const { return scratch_.path() / "home"; }

    // `options` names the server's program and environment when they are not the usual ones.
    RunningServer& start(const std::string& extra = {}, const std::optional<ChildProcessOptions>& options = std::nullopt) {
        const std::string configuration = "bind 127.0.0.1:0\nauthorized-grant g1 " + publicKeyLine(scratch_.path() / "key") +
                                          "\nhost-key-seed " + seedHex + "\n" + extra + "end\n";
        if (options)
            server_.emplace(configuration, *options);
        else
            server_.emplace(configuration, home());
        port_ = server_->port();
        std::ofstream(scratch_.path() / "known_hosts") << "[127.0.0.1]:" << port_ << " " << server_->hostKeyLine().substr(9) << "\n";
        return *server_;
    }

    std::string ssh(const std::string& options = {}, const std::string& key = "key") const {
        return "ssh -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" +
               (scratch_.path() / "known_hosts").string() + "' -i '" + (scratch_.path() / key).string() + "' -p " + std::to_string(port_) +
               " " + options + " anyone@127.0.0.1 ";
    }

    TemporaryFolder scratch_{"vt-assistd"};
    std::optional<RunningServer> server_;
    int port_ = 0;
};

TEST_F(AssistServerSessions, ReportsTheCommandsExitStatusAndSignals) {
    start();
    const struct {
        const char* command;
        int status;
    } cases[] = {{"exit 3", 3}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137}, {"true", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto result = runShell(ssh() + "'" + c.command + "'");
        EXPECT_EQ(result.status.code, c.status) << text(result.standardError);
    }
}

TEST_F(AssistServerSessions, GivesTheCommandOnlyTheNamedVariablesAndTheHomeAsItsFolder) {
    start();
    const auto result = runShell(ssh("-o SendEnv=LANG -o SetEnv=SECRET=1") + "'env; echo cwd=$(pwd)'");
    ASSERT_EQ(result.status.code, 0) << text(result.standardError);
    std::istringstream lines(text(result.standardOutput));
    std::string line;
    bool sawPath = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("cwd=")) {
            EXPECT_EQ(line, "cwd=" + home().string());
            continue;
        }
        const std::string name = line.substr(0, line.find('='));
        // The shell itself adds PWD, SHLVL and _; nothing else of the server or client may pass.
        static const std::set<std::string> allowed = {"HOME",   "PATH",   "USER", "LOGNAME", "SHELL", "LANG",
                                                      "LC_ALL", "TMPDIR", "PWD",  "SHLVL",   "_"};
        EXPECT_TRUE(allowed.contains(name)) << line;
        if (name == "PATH") sawPath = true;
    }
    EXPECT_TRUE(sawPath);
}

TEST_F(AssistServerSessions, DeliversEveryByteOfLargeOutputToASlowReaderBeforeTheStatus) {
    start();
    // The command takes the digest of 8 MiB before it writes them; the client's reader waits 2 s
    // before it reads anything, so the channel window and the pipe both fill.
    const fs::path err = scratch_.path() / "err";
    const auto result = runShell(ssh() + "'head -c 8388608 /dev/urandom > big; sha256sum < big >&2; cat big; rm big; exit 5' 2>'" +
                                     err.string() + "' | (sleep 2; sha256sum); echo status=${PIPESTATUS[0]}",
                                 120s);
    const std::string written = readFile(err);
    ASSERT_EQ(written.size(), 64u + 4u) << written;
    EXPECT_EQ(text(result.standardOutput), written + "status=5\n");
}

TEST_F(AssistServerSessions, FeedsTheClientsInputToTheCommandUntilItsEof) {
    start();
    // 4 MiB of input to a command that reads it slowly at first, so that the pipe fills and the
    // server must hold the rest back; the command sees end of file once the client's input ends
    // and goes on running after it.
    const fs::path input = scratch_.path() / "input.bin";
    runShell("head -c 4194304 /dev/urandom > '" + input.string() + "'");
    const auto result =
        runShell(ssh() + "'sleep 1; sha256sum; echo after-eof' < '" + input.string() + "'; sha256sum < '" + input.string() + "'");
    ASSERT_EQ(result.status.code, 0) << text(result.standardError);
    std::istringstream lines(text(result.standardOutput));
    std::string remote, after, local;
    std::getline(lines, remote);
    std::getline(lines, after);
    std::getline(lines, local);
    EXPECT_EQ(remote, local);
    EXPECT_EQ(after, "after-eof");
}

TEST_F(AssistServerSessions, RefusesAShellWithTheTwoLineTextOnStdoutAndReportsAnInteractiveSession) {
    RunningServer& server = start();
    const auto result = runShell(ssh("-tt") + " < /dev/null");
    EXPECT_EQ(result.status.code, 1);
    EXPECT_NE(text(result.standardOutput)
                  .find("vantle: interactive shell needs a PTY (the pty lane is not built yet).\r\n"
                        "Use `ssh -p <port> <user>@localhost \"<command>\"` for the pipe lane.\r\n"),
              std::string::npos)
        << text(result.standardOutput);
    EXPECT_EQ(server.line(), "event session-open 1 g1");
    EXPECT_EQ(server.line(), "event session-kind 1 interactive");
    EXPECT_EQ(server.line(), "event session-close 1");
}

TEST_F(AssistServerSessions, TransfersFilesOverSftpAndSaysWhenThereIsNoSftpServer) {
    start();
    const fs::path source = scratch_.path() / "source.bin";
    runShell("head -c 10485760 /dev/urandom > '" + source.string() + "'");
    const std::string batch = "put " + source.string() + " " + (home() / "uploaded.bin").string() + "\nget " +
                              (home() / "uploaded.bin").string() + " " + (scratch_.path() / "back.bin").string() + "\n";
    std::ofstream(scratch_.path() / "batch") << batch;
    const auto sftp = [&] {
        return "sftp -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" +
               (scratch_.path() / "known_hosts").string() + "' -i '" + (scratch_.path() / "key").string() + "' -P " +
               std::to_string(port_) + " -b '" + (scratch_.path() / "batch").string() + "' anyone@127.0.0.1";
    };
    const auto transfer = runShell(sftp(), 120s);
    ASSERT_EQ(transfer.status.code, 0) << text(transfer.standardError);
    const auto sums =
        runShell("sha256sum '" + source.string() + "' '" + (scratch_.path() / "back.bin").string() + "' | cut -d' ' -f1 | uniq | wc -l");
    EXPECT_EQ(text(sums.standardOutput), "1\n");

    server_.reset();
    start("no-sftp\n");
    EXPECT_EQ(server_->sftpLine(), "sftp none");
    const auto refused = runShell(sftp(), 60s);
    EXPECT_NE(refused.status.code, 0);
    EXPECT_NE(text(refused.standardError).find("vantle: this peer has no sftp-server; file transfer is unavailable"), std::string::npos)
        << text(refused.standardError);
}

TEST_F(AssistServerSessions, RefusesForwardsWhileTheSessionCarriesOn) {
    start();
    const auto remote = runShell(ssh("-R 0:127.0.0.1:9") + "'echo carried-on'");
    EXPECT_EQ(remote.status.code, 0) << text(remote.standardError);
    EXPECT_EQ(text(remote.standardOutput), "carried-on\n");
    EXPECT_NE(text(remote.standardError).find("forwarding failed"), std::string::npos) << text(remote.standardError);
    // A local forward opens a direct-tcpip channel; -W opens the same kind at once.
    const auto local = runShell(ssh("-W 127.0.0.1:9"));
    EXPECT_NE(local.status.code, 0);
    EXPECT_NE(text(local.standardError).find("open failed"), std::string::npos) << text(local.standardError);
}

TEST_F(AssistServerSessions, AdmitsOnlyGrantKeysAndNumbersOnlyAdmittedSessions) {
    RunningServer& server = start();
    const auto first = runShell(ssh() + "true");
    EXPECT_EQ(first.status.code, 0) << text(first.standardError);
    EXPECT_EQ(server.line(), "event session-open 1 g1");
    EXPECT_EQ(server.line(), "event session-kind 1 command");
    EXPECT_EQ(server.line(), "event session-close 1");

    const auto stranger = runShell(ssh({}, "stranger") + "true");
    EXPECT_EQ(stranger.status.code, 255);
    EXPECT_NE(text(stranger.standardError).find("Permission denied (publickey)"), std::string::npos) << text(stranger.standardError);

    std::ofstream(scratch_.path() / "known_hosts") << "[127.0.0.1]:" << port_ << " " << publicKeyLine(scratch_.path() / "stranger") << "\n";
    const auto wrongHost = runShell(ssh() + "true");
    EXPECT_EQ(wrongHost.status.code, 255);
    EXPECT_NE(text(wrongHost.standardError).find("Host key verification failed"), std::string::npos) << text(wrongHost.standardError);

    std::ofstream(scratch_.path() / "known_hosts") << "[127.0.0.1]:" << port_ << " " << server.hostKeyLine().substr(9) << "\n";
    const auto second = runShell(ssh() + "true");
    EXPECT_EQ(second.status.code, 0) << text(second.standardError);
    EXPECT_EQ(server.line(), "event session-open 2 g1");
}

TEST_F(AssistServerSessions, OffersOnlyItsListedAlgorithms) {
    start();
    std::vector<std::string> options;
    for (const char* kex :
         {"curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group16-sha512", "diffie-hellman-group14-sha256"})
        options.push_back(std::string("-o KexAlgorithms=") + kex);
    for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr"})
        options.push_back(std::string("-o Ciphers=") + cipher);
    for (const char* mac : {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256",
                            "hmac-sha1-etm@openssh.com", "hmac-sha1"})
        options.push_back(std::string("-o Ciphers=aes128-ctr -o MACs=") + mac);
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        const auto result = runShell(ssh(option) + "'echo ok'");
        EXPECT_EQ(result.status.code, 0) << text(result.standardError);
        EXPECT_EQ(text(result.standardOutput), "ok\n");
    }
    const auto cbc = runShell(ssh("-o Ciphers=aes128-cbc") + "true");
    EXPECT_EQ(cbc.status.code, 255);
    EXPECT_NE(text(cbc.standardError).find("no matching cipher"), std::string::npos) << text(cbc.standardError);
}

// The running `sleep <marker>` processes (nohup and setsid exec the sleep, so it is named so too).
std::vector<pid_t> sleepProcesses(const std::string& marker) { return testing::processesRunning({"sleep", marker}); }

bool sleepProcessRuns(const std::string& marker) { return !sleepProcesses(marker).empty(); }

// A sleep duration no other test or engineer's run uses, so that its processes can be told apart.
std::string uniqueSleep(const std::string& seconds) { return seconds + "." + std::to_string(100000 + SecureRandom::uniform(900000)); }

// Ends what a failing run left behind, by the process ids found for its own markers.
void endSleeps(const std::vector<std::string>& markers) {
    for (const std::string& marker : markers)
        for (const pid_t pid : sleepProcesses(marker)) ::kill(pid, SIGKILL);
}

// The children of `parent` that have ended and not been reaped.
std::vector<pid_t> zombieChildren(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        const std::string stat = readFile(fs::path("/proc") / entry->d_name / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && state == "Z") found.push_back(std::stoi(entry->d_name));
    }
    ::closedir(proc);
    return found;
}

TEST_F(AssistServerSessions, EndsAtOnceWhenItsInputClosesAndLeavesNoCommandRunning) {
    RunningServer& server = start();
    ChildProcessOptions options;
    options.executable = "/bin/bash";
    // The command's own process is what the server kills: Debian's /bin/sh does not exec a lone
    // command, so the command execs sleep itself to be that process.
    options.arguments = {"-c", ssh() + "'exec sleep 100.4711'"};
    options.environment = {"PATH=/usr/bin:/bin", "HOME=/root"};
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    ChildProcess client = ChildProcess::spawn(options);
    EXPECT_EQ(server.line(20s).value_or(""), "event session-open 1 g1");
    EXPECT_EQ(server.line().value_or(""), "event session-kind 1 command");
    for (int i = 0; i < 50 && !sleepProcessRuns("100.4711"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(sleepProcessRuns("100.4711"));

    const auto closedAt = std::chrono::steady_clock::now();
    server.process().closeStandardInput();
    const auto status = server.process().waitFor(1000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ChildExitStatus{true, 0, 0}));
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 1000ms);
    EXPECT_TRUE(client.waitFor(5000ms).has_value());
    for (int i = 0; i < 20 && sleepProcessRuns("100.4711"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sleepProcessRuns("100.4711"));
}

// What a helper's command leaves running (a background job, one under nohup, one in a session of
// its own, one under a command still running) must not outlive the grant: the server ends all of
// it when it stops, as its parent stops it when a grant ends or is cut.
TEST_F(AssistServerSessions, EndsEveryProcessItsCommandsLeftRunningWhenItStops) {
    RunningServer& server = start();
    const std::string background = uniqueSleep("300"), nohup = uniqueSleep("300"), ownSession = uniqueSleep("300"),
                      underRunning = uniqueSleep("300");
    const std::vector<std::string> markers = {background, nohup, ownSession, underRunning};
    // The first command returns at once: its jobs hold none of its streams.
    const auto detached =
        runShell(ssh() + "'sleep " + background + " </dev/null >/dev/null 2>&1 & nohup sleep " + nohup +
                 " </dev/null >/dev/null 2>&1 & setsid sleep " + ownSession + " </dev/null >/dev/null 2>&1 & echo started'");
    EXPECT_EQ(text(detached.standardOutput), "started\n") << text(detached.standardError);
    // The second still runs when the server stops.
    ChildProcessOptions options;
    options.executable = "/bin/bash";
    options.arguments = {"-c", ssh() + "'sleep " + underRunning + " & wait'"};
    options.environment = {"PATH=/usr/bin:/bin", "HOME=/root"};
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    ChildProcess client = ChildProcess::spawn(options);
    for (const std::string& marker : markers) EXPECT_TRUE(eventually([&] { return sleepProcessRuns(marker); }, 10s)) << marker;

    server.process().closeStandardInput();
    // Generous limits: on a loaded machine ending four process groups takes a while.
    const auto status = server.process().waitFor(5000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ChildExitStatus{true, 0, 0}));
    EXPECT_TRUE(client.waitFor(5000ms).has_value());
    for (const std::string& marker : markers) EXPECT_TRUE(eventually([&] { return !sleepProcessRuns(marker); }, 5000ms)) << marker;
    endSleeps(markers);
}

// A process that a command left behind and that ends while the server serves on is not kept as
// a zombie of the server's until it stops.
TEST_F(AssistServerSessions, ReapsWhatACommandLeftBehindOnceItEnds) {
    RunningServer& server = start();
    const auto result =
        runShell(ssh() + "'setsid sleep 0.3 </dev/null >/dev/null 2>&1 & sleep 0.3 </dev/null >/dev/null 2>&1 & echo started'");
    EXPECT_EQ(text(result.standardOutput), "started\n") << text(result.standardError);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(zombieChildren(server.process().pid()), std::vector<pid_t>{});
}

// The client closes one channel of a connection that stays open (a second client shares the
// connection of a master): the command is killed at once, and only the command; what it started
// in the background runs on until the server stops.
TEST_F(AssistServerSessions, KillsTheCommandWhenTheClientClosesItsChannel) {
    RunningServer& server = start();
    const std::string command = uniqueSleep("100"), left = uniqueSleep("100");
    const std::string control = (scratch_.path() / "control").string();
    ChildProcessOptions options;
    options.executable = "/bin/bash";
    options.environment = {"PATH=/usr/bin:/bin", "HOME=/root"};
    options.arguments = {"-c", "exec " + ssh("-M -S '" + control + "' -N")};
    ChildProcess master = ChildProcess::spawn(options);
    ASSERT_TRUE(eventually([&] { return fs::exists(control); }, 20s));
    EXPECT_EQ(server.line(), "event session-open 1 g1");

    options.arguments = {"-c", "exec " + ssh("-S '" + control + "'") + "'sleep " + left + " </dev/null >/dev/null 2>&1 & exec sleep " +
                                   command + "'"};
    ChildProcess client = ChildProcess::spawn(options);
    EXPECT_EQ(server.line(), "event session-kind 1 command");
    EXPECT_TRUE(eventually([&] { return sleepProcessRuns(command) && sleepProcessRuns(left); }, 10s));
    client.kill();
    (void)client.wait();

    EXPECT_TRUE(eventually([&] { return !sleepProcessRuns(command); }, 2000ms));
    EXPECT_TRUE(master.isRunning());
    EXPECT_TRUE(sleepProcessRuns(left));
    EXPECT_EQ(server.line(200ms), std::nullopt);  // the connection is still open

    server.process().closeStandardInput();
    EXPECT_TRUE(server.process().waitFor(1000ms).has_value());
    EXPECT_TRUE(eventually([&] { return !sleepProcessRuns(left); }, 1000ms));
    endSleeps({command, left});
}

// The command's PATH is the server's own when that is valid UTF-8, else the usual system
// folders; it starts in the server's HOME, or where the server runs when HOME is empty or unset.
TEST_F(AssistServerSessions, GivesTheCommandTheDefaultPathAndFolderWhenTheServerHasNone) {
    const fs::path serverFolder = scratch_.path();
    const struct {
        const char* situation;
        std::vector<std::string> environment;
        std::string path;
        fs::path folder;
    } cases[] = {
        {"no PATH", {"HOME=" + home().string(), "USER=root"}, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", home()},
        {"a PATH that is not UTF-8", {"HOME=" + home().string(), "PATH=/usr/bin:/bin:\xFF"}, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", home()},
        {"its own PATH", {"HOME=" + home().string(), "PATH=/usr/bin:/bin"}, "PATH=/usr/bin:/bin", home()},
        {"an empty HOME", {"HOME=", "PATH=/usr/bin:/bin"}, "PATH=/usr/bin:/bin", serverFolder},
        {"no HOME", {"PATH=/usr/bin:/bin"}, "PATH=/usr/bin:/bin", serverFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        server_.reset();
        start({}, ChildProcessOptions{.executable = serverProgram, .environment = c.environment, .workingDirectory = serverFolder});
        const auto result = runShell(ssh() + "'env; echo cwd=$(pwd)'");
        ASSERT_EQ(result.status.code, 0) << text(result.standardError);
        const std::string output = "\n" + text(result.standardOutput);
        EXPECT_NE(output.find("\n" + c.path + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\ncwd=" + c.folder.string() + "\n"), std::string::npos) << output;
    }
}

// A refused attempt is answered 2 s after it arrived, the first one (method "none") too, and the
// tenth refusal ends the connection: nine keys that are not admitted leave the client no turn for
// the admitted one, eight do.
TEST_F(AssistServerSessions, AnswersEachRefusalAfterTwoSecondsAndDropsTheConnectionAtTheTenth) {
    start();
    for (int i = 0; i < 9; ++i) makeKey(scratch_.path() / ("other" + std::to_string(i)));
    const auto client = [&](int strangers) {
        std::string keys;
        for (int i = 0; i < strangers; ++i) keys += " -i '" + (scratch_.path() / ("other" + std::to_string(i))).string() + "'";
        ChildProcessOptions options;
        options.executable = "/bin/bash";
        options.arguments = {
            "-c", "ssh -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" +
                      (scratch_.path() / "known_hosts").string() + "'" + keys + " -i '" + (scratch_.path() / "key").string() + "' -p " +
                      std::to_string(port_) + " anyone@127.0.0.1 'echo admitted'"};
        options.environment = {"PATH=/usr/bin:/bin", "HOME=/root"};
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::pipe();
        return ChildProcess::spawn(options);
    };
    const auto startedAt = std::chrono::steady_clock::now();
    ChildProcess eight = client(8);
    ChildProcess nine = client(9);
    const auto read = [](ChildProcess& child) {
        std::string all;
        char chunk[4096];
        for (ssize_t got; (got = ::read(child.standardOutput(), chunk, sizeof chunk)) > 0;)
            all.append(chunk, static_cast<std::size_t>(got));
        return all;
    };
    EXPECT_EQ(read(eight), "admitted\n");
    EXPECT_EQ(eight.wait(), (ChildExitStatus{true, 0, 0}));
    // "none" and eight keys refused, each no sooner than 2 s after it arrived.
    EXPECT_GE(std::chrono::steady_clock::now() - startedAt, 18s);
    EXPECT_EQ(read(nine), "");
    EXPECT_EQ(nine.wait(), (ChildExitStatus{true, 255, 0}));
}

// The largest byte limit, 1 GiB, is taken (with or without its "+"), and the configured limit
// is the one the connection keeps: a small one makes the server renew the keys during 1 MiB in
// each direction, where the default renews them not once.
TEST_F(AssistServerSessions, TakesARekeyLimitOfUpToOneGibibyte) {
    const struct {
        std::string configuration;
        bool renewed;
    } cases[] = {{"rekey-bytes 1073741824\n", false}, {"rekey-bytes +1073741824\n", false}, {"", false}, {"rekey-bytes 65536\n", true}};
    const std::string input(1024 * 1024, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        server_.reset();
        start(c.configuration);
        // The command counts what it got and sends as much back; the count comes first.
        const auto result = runShell(ssh("-v") + "'wc -c; head -c 1048576 /dev/zero' | wc -c", 60s,
                                     ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
        EXPECT_EQ(text(result.standardOutput), std::to_string(std::string("1048576\n").size() + input.size()) + "\n")
            << text(result.standardError);
        const std::string log = text(result.standardError);
        std::size_t exchanges = 0;
        for (std::size_t at = 0; (at = log.find("SSH2_MSG_KEXINIT received", at)) != std::string::npos; ++at) ++exchanges;
        EXPECT_EQ(exchanges > 1, c.renewed) << exchanges;
    }
}

// The "NoNewPrivs" and "Seccomp" lines of each thread of `pid` (one text a thread, by thread id).
std::map<pid_t, std::string> confinementOfThreads(pid_t pid) {
    std::map<pid_t, std::string> threads;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::istringstream status(readFile(task.path() / "status"));
        std::string line, confinement;
        while (std::getline(status, line))
            if (line.starts_with("NoNewPrivs:") || line.starts_with("Seccomp:")) confinement += line + "\n";
        threads[static_cast<pid_t>(std::stoi(task.path().filename().string()))] = confinement;
    }
    return threads;
}

// A stranger's connection is parsed on a thread confined from its first byte (here a connection
// that sends nothing at all), while the commands a grant runs, started by the server's own
// thread, are the person's own: no filter, and set-id programs keep working for them.
TEST_F(AssistServerSessions, ConfinesEachConnectionsThreadButNotTheCommandsItRuns) {
    RunningServer& server = start();
    const pid_t pid = server.process().pid();
    const std::string confined = "NoNewPrivs:\t1\nSeccomp:\t2\n", unconfined = "NoNewPrivs:\t0\nSeccomp:\t0\n";
    const auto confinedThreads = [&] {
        const auto threads = confinementOfThreads(pid);
        return std::count_if(threads.begin(), threads.end(), [&](const auto& thread) { return thread.second == confined; });
    };
    EXPECT_EQ(confinedThreads(), 0);

    const int stranger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stranger, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stranger, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(eventually([&] { return confinedThreads() == 1; }, 10s));
    // The thread that accepts and the one that starts commands stay as they were.
    EXPECT_EQ(confinementOfThreads(pid)[pid], unconfined);

    const auto result = runShell(ssh() + "'grep -E \"^(NoNewPrivs|Seccomp):\" /proc/self/status'");
    EXPECT_EQ(result.status.code, 0) << text(result.standardError);
    EXPECT_EQ(text(result.standardOutput), unconfined);
    ::close(stranger);
}

// Run by an ordinary user, the server hides its memory from that same user (the seed is in it)
// and holds the user's own group alone, even when it was started holding another one (here
// through a setgid copy), so no command it runs can reach what that group guards.
TEST(AssistServerAsOrdinaryUser, HidesItsMemoryAndHoldsOnlyTheUsersGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t user = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;
    const auto standIn = testing::systemStandInGroup(group);
    ASSERT_TRUE(standIn.has_value());

    TemporaryFolder scratch("vt-assistd-user", "/tmp");
    fs::permissions(scratch.path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    makeKey(scratch.path() / "key");
    const fs::path plain = scratch.path() / "vt-assistd";
    const fs::path setgid = scratch.path() / "vt-assistd-setgid";
    fs::copy_file(serverProgram, plain);
    fs::copy_file(serverProgram, setgid);
    ASSERT_EQ(::chmod(plain.c_str(), 0755), 0);
    ASSERT_EQ(::chown(setgid.c_str(), 0, standIn->id), 0);
    ASSERT_EQ(::chmod(setgid.c_str(), 02755), 0);

    const auto asUser = [&](const std::vector<std::string>& command) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        options.arguments = {"--reuid=" + std::to_string(user),
                             "--regid=" + std::to_string(group),
                             "--clear-groups",
                             "--",
                             "/usr/bin/env",
                             "-i",
                             "HOME=" + scratch.path().string(),
                             "PATH=/usr/bin:/bin"};
        options.arguments.insert(options.arguments.end(), command.begin(), command.end());
        return options;
    };
    const std::string configuration =
        "bind 127.0.0.1:0\nauthorized-grant g1 " + publicKeyLine(scratch.path() / "key") + "\nhost-key-seed " + seedHex + "\nend\n";
    for (const fs::path& program : {plain, setgid}) {
        SCOPED_TRACE(program.filename().string());
        RunningServer server(configuration, asUser({program.string()}));
        ASSERT_GT(server.port(), 0);
        const std::string pid = std::to_string(server.process().pid());

        const auto environ = ChildProcess::run(asUser({"/bin/cat", "/proc/" + pid + "/environ"}), {}, 10s);
        EXPECT_NE(environ.status.code, 0) << text(environ.standardOutput);
        EXPECT_TRUE(environ.standardOutput.empty());

        std::istringstream status(readFile("/proc/" + pid + "/status"));
        std::string line;
        std::string gidLine;
        while (std::getline(status, line))
            if (line.starts_with("Gid:")) gidLine = line;
        const std::string g = std::to_string(group);
        EXPECT_EQ(gidLine, "Gid:\t" + g + "\t" + g + "\t" + g + "\t" + g);
    }
}

}  // namespace
}  // namespace vantle
