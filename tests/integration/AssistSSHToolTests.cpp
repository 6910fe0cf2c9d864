// `vantle assist ssh` end to end on loopback, run by a throw-away operator user with a home of its
// own: Debian's sshd as the jump host (the rendezvous connector) and a second sshd on the
// rendezvous port playing the helped computer's server, or an impostor with another host key that
// prints the expected account for any command. The tool runs as a setgid copy holding a stand-in
// protected group, so its own and its ssh child's groups can be read while ssh runs.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "support/LoopbackConnector.h"
#include "support/OtherUsers.h"
#include "support/ProcessStatus.h"
#include "support/TwoDeviceHarness.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> plainEnvironment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/root", "LANG=C"};

ChildProcess::Result runPlain(const std::string& program, std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.environment = plainEnvironment;
    return ChildProcess::run(options, {}, 60s);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writePublic(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int freePort() { return vantle::testing::freeLoopbackPort(); }

std::vector<pid_t> childrenOf(pid_t pid) {
    std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    pid_t child = 0;
    while (text >> child) children.push_back(child);
    return children;
}

// An account with a shell that the jump host and the helped server admit (sshd does not read a
// password field of "*" as locked).
class ShellAccount {
public:
    ShellAccount() {
        name_ = "vt-land-" + std::to_string(std::random_device{}() % 100000000);
        made_ = vantle::testing::addAccountAtAFreeUid(name_, {"--system", "--no-create-home", "--shell", "/bin/sh", "-p", "*"}).made;
    }
    ~ShellAccount() {
        if (made_) vantle::testing::removeAccount(name_);
    }
    const std::string& name() const { return name_; }
    bool made() const { return made_; }

private:
    std::string name_;
    bool made_ = false;
};

// Debian's sshd on 127.0.0.1 with a host key and authorized keys of its own folder.
class Sshd {
public:
    Sshd(const fs::path& folder, int port, const std::string& account, const std::string& authorizedKeys, const std::string& extra = "")
        : folder_(folder), port_(port) {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        if (!fs::exists("/run/sshd")) fs::create_directories("/run/sshd");
        if (!fs::exists(folder_ / "host_key")) {
            EXPECT_EQ(runPlain("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "host_key").string()}).status.code,
                      0);
        }
        writePublic(folder_ / "authorized_keys", authorizedKeys);
        writePublic(folder_ / "sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                                 (folder_ / "host_key").string() + "\nPidFile none\nAuthorizedKeysFile " +
                                                 (folder_ / "authorized_keys").string() +
                                                 "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                                                 "AllowTcpForwarding yes\nStrictModes no\nAllowUsers " +
                                                 account + "\n" + extra);
        ChildProcessOptions options;
        options.executable = "/usr/sbin/sshd";
        options.arguments = {"-D", "-e", "-f", (folder_ / "sshd_config").string()};
        options.environment = plainEnvironment;
        sshd_.emplace(ChildProcess::spawn(options));
        EXPECT_TRUE(eventually([&] { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(port_), 200ms); }, 10s));
    }
    ~Sshd() { stop(); }
    void stop() {
        if (sshd_) sshd_->waitOrForceEnd(0ms, 1000ms);
        sshd_.reset();
    }
    std::string hostKeyLine() const { return trimmed(readFile(folder_ / "host_key.pub")); }
    int port() const { return port_; }

private:
    fs::path folder_;
    int port_;
    std::optional<ChildProcess> sshd_;
};

class AssistSSHTool : public TwoDeviceTest {
protected:
    void SetUp() override {
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "needs Debian's openssh-server";
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(account.made());
        // ssh finds ~/.ssh through the user database: the operator's home is the device's, named
        // by a short link, since ssh's control socket path under it must fit a socket address.
        shortHome = "/tmp/vt-op-" + std::to_string(std::random_device{}() % 1000000);
        fs::create_symlink(a().home(), shortHome);
        ASSERT_EQ(runPlain("/usr/sbin/usermod", {"-d", shortHome.string(), a().user().name()}).status.code, 0);

        scratch = a().home().parent_path() / "servers";
        fs::create_directories(scratch);
        fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        for (const char* key : {"operator", "jump"}) {
            ASSERT_EQ(
                runPlain("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", (scratch / key).string()}).status.code,
                0);
        }
        writeAsOwn(a(), a().home() / ".ssh/id_ed25519", readFile(scratch / "operator"));
        writeAsOwn(a(), a().home() / ".ssh/jump", readFile(scratch / "jump"));

        jumpPort = freePort();
        rendezvousPort = freePort();
        jumpHost.emplace(scratch / "jump-host", jumpPort, account.name(), readFile(scratch / "jump.pub"));
        writeAsOwn(a(), a().home() / ".ssh/known_hosts", "[127.0.0.1]:" + std::to_string(jumpPort) + " " + jumpHost->hostKeyLine() + "\n");
        writeAsOwn(
            a(), a().home() / ".vssh/config.json",
            nlohmann::json{
                {"host", "127.0.0.1"}, {"user", account.name()}, {"port", jumpPort}, {"keyPath", (a().home() / ".ssh/jump").string()}}
                .dump());
        helped.emplace(scratch / "helped", rendezvousPort, account.name(), readFile(scratch / "operator.pub"));
        marker = scratch / "impostor-ran";

        // The tool as the installed one is: setgid to a stand-in protected group.
        const auto group = systemStandInGroup(a().user().gid());
        ASSERT_TRUE(group);
        standInGroup = group->id;
        standInGroupName = group->name;
        setgidTool = scratch / "vantle";
        fs::copy_file(tool, setgidTool, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chown(setgidTool.c_str(), 0, standInGroup), 0);
        ASSERT_EQ(::chmod(setgidTool.c_str(), 02755), 0);
        // The tool reads the grants from the protected state, whose root must be of that group.
        ASSERT_EQ(::chown(a().stateRoot().c_str(), a().user().uid(), standInGroup), 0);
    }

    void TearDown() override {
        helped.reset();
        jumpHost.reset();
        // ssh's shared master connection outlives a run by design; it and the servers' session
        // processes are ended by their ids before the users go.
        if (!IsSkipped()) endProcessesOf({a().user().uid(), accountUid()});
        TwoDeviceTest::TearDown();
        if (!shortHome.empty()) fs::remove(shortHome);
    }
    uid_t accountUid() const {
        const struct passwd* entry = ::getpwnam(account.name().c_str());
        return entry == nullptr ? 0 : entry->pw_uid;
    }
    static void endProcessesOf(const std::vector<uid_t>& users) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid == 0) continue;
            if (std::find(users.begin(), users.end(), info.st_uid) != users.end()) ::kill(std::stoi(name), SIGKILL);
        }
    }

    nlohmann::json grant(const std::string& id, const std::string& peer, const std::optional<std::string>& hostKey) const {
        nlohmann::json g = {{"requestId", id},
                            {"groupDisplayName", "Payments"},
                            {"responderDisplayName", peer},
                            {"expiresAt", "2099-01-31T18:00:00Z"},
                            {"sshHost", "127.0.0.1"},
                            {"sshPort", rendezvousPort},
                            {"sshUser", "vt-connector"},
                            {"localUser", account.name()},
                            {"createdAt", "2026-01-01T00:00:00Z"}};
        if (hostKey) g["hostPublicKey"] = *hostKey;
        return g;
    }
    // Where the app keeps the grants: the user's protected folder "Assist/v1" in the device's state
    // root, which the tool reaches with its stand-in protected group.
    void storeGrants(const nlohmann::json& grants) {
        fs::path at = a().stateRoot() / std::to_string(a().user().uid());
        for (const char* part : {"", "Assist", "v1"}) {
            if (*part != '\0') at /= part;
            fs::create_directories(at);
            ASSERT_EQ(::chown(at.c_str(), a().user().uid(), standInGroup), 0);
            ASSERT_EQ(::chmod(at.c_str(), 0700), 0);
        }
        const fs::path file = at / "outbound-grants.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << grants.dump();
        ASSERT_EQ(::chown(file.c_str(), a().user().uid(), a().user().gid()), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    DeviceRun assistSSH(const std::vector<std::string>& words, std::chrono::milliseconds limit = 90s) {
        std::vector<std::string> arguments = {"assist", "ssh"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return run(a(), setgidTool, arguments, limit, {"VANTLE_TEST_HOME=" + shortHome.string(), "VANTLE_TEST_GROUP=" + standInGroupName});
    }
    fs::path knownHosts() {
        return a().home() / ".ssh/vt-assist" / ("known_hosts-" + std::to_string(rendezvousPort) + "-" + account.name());
    }

    // Every entry of the home but the two folders ssh may write into.
    std::map<std::string, std::string> homeOutsideSSHFolders() {
        std::map<std::string, std::string> entries;
        for (auto it = fs::recursive_directory_iterator(a().home()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), a().home()).string();
            if (relative.starts_with(".ssh/vt-assist") || relative.starts_with(".ssh/controlmasters")) continue;
            entries[relative] = it->is_regular_file() ? readFile(it->path()) : std::string("<folder>");
        }
        return entries;
    }

    ShellAccount account;
    fs::path shortHome;
    fs::path scratch;
    int jumpPort = 0;
    int rendezvousPort = 0;
    std::optional<Sshd> jumpHost;
    std::optional<Sshd> helped;
    fs::path marker;
    gid_t standInGroup = 0;
    std::string standInGroupName;
    fs::path setgidTool;
};

TEST_F(AssistSSHTool, LandsOnThePinnedServerAndPrintsTheRecipe) {
    storeGrants(nlohmann::json::array({grant("g1", "Bob", helped->hostKeyLine())}));

    const DeviceRun printed = assistSSH({"bob", "--print"});
    ASSERT_EQ(printed.status, 0) << printed.out << printed.err;
    const auto receipt = nlohmann::json::parse(printed.out);
    EXPECT_EQ(receipt["hostKeySource"], "grant");
    EXPECT_TRUE(receipt["hostPublicKeyPresent"]);
    EXPECT_EQ(receipt["jumpUser"], account.name());
    EXPECT_EQ(readFile(knownHosts()), "[localhost]:" + std::to_string(rendezvousPort) + " " + helped->hostKeyLine() + "\n");
    EXPECT_FALSE(fs::exists(a().home() / ".ssh/controlmasters")) << "--print starts no ssh";

    // A session that lasts until the groups of the tool and its ssh child are read (a minute at
    // most), however busy the machine. Its output goes to a file: ssh's shared master may keep a
    // pipe open after the session.
    const fs::path output = scratch / "session-output";
    const fs::path groupsRead = scratch / "groups-read";
    const std::string session = "i=0; while [ ! -e " + groupsRead.string() + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; whoami";
    const int outputFile = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errorFile = ::open((scratch / "session-errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(outputFile, 0);
    ChildProcess tool = ChildProcess::spawn([&] {
        auto options = asDevice(a(), setgidTool, {"assist", "ssh", "Bob", "--", session},
                                {"VANTLE_TEST_HOME=" + shortHome.string(), "VANTLE_TEST_GROUP=" + standInGroupName});
        options.standardOutput = ChildStream::fromDescriptor(outputFile);
        options.standardError = ChildStream::fromDescriptor(errorFile);
        return options;
    }());
    ::close(outputFile);
    ::close(errorFile);
    pid_t toolPid = 0, sshPid = 0;
    ASSERT_TRUE(eventually([&] {
        // setpriv and env exec in place: the pid is the tool's once its command line says so.
        if (readFile("/proc/" + std::to_string(tool.pid()) + "/cmdline").starts_with(setgidTool.string())) toolPid = tool.pid();
        for (pid_t child : toolPid ? childrenOf(toolPid) : std::vector<pid_t>{})
            if (readFile("/proc/" + std::to_string(child) + "/cmdline").starts_with("/usr/bin/ssh")) sshPid = child;
        return sshPid != 0;
    }));
    for (pid_t pid : {toolPid, sshPid}) {
        const auto groups = groupsOf(pid);
        EXPECT_EQ(groups.size(), 4u) << "pid " << pid;
        for (gid_t gid : groups) EXPECT_NE(gid, standInGroup) << "pid " << pid;
    }
    writePublic(groupsRead, "");
    const auto status = tool.wait();
    EXPECT_EQ(status.code, 0) << readFile(scratch / "session-errors");
    EXPECT_EQ(readFile(output), account.name() + "\n");
    EXPECT_TRUE(fs::is_directory(a().home() / ".ssh/controlmasters"));
    EXPECT_EQ(fs::status(a().home() / ".ssh/controlmasters").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AssistSSHTool, AnImpostorOnThePortIsNamedAndNothingRunsThere) {
    helped->stop();
    const std::string pinned = helped->hostKeyLine();
    // Another server on the rendezvous port, with its own host key, admitting the operator and
    // printing the expected account for any command.
    // Cy's grant names another account on the same port, so it is not folded into Bob's.
    nlohmann::json cyGrant = grant("g2", "Cy", std::nullopt);
    cyGrant["localUser"] = "cy";
    Sshd impostor(scratch / "impostor", rendezvousPort, account.name(), readFile(scratch / "operator.pub"),
                  "ForceCommand /usr/bin/touch " + marker.string() + "; echo " + account.name() + "\n");
    storeGrants(nlohmann::json::array({grant("g1", "Bob", pinned), cyGrant}));

    const DeviceRun result = assistSSH({"Bob", "--", "whoami"});
    EXPECT_EQ(result.status, 17) << result.out << result.err;
    EXPECT_NE(result.err.find("differs from the one Bob's grant pinned"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Pinned: SHA256:"), std::string::npos);
    EXPECT_NE(result.err.find("Live:   SHA256:"), std::string::npos);
    EXPECT_NE(result.err.find("also granted to Cy"), std::string::npos);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(fs::exists(marker)) << "no session was opened on the impostor";
    EXPECT_EQ(readFile(knownHosts()), "[localhost]:" + std::to_string(rendezvousPort) + " " + pinned + "\n")
        << "the file keeps the grant's key";
}

TEST_F(AssistSSHTool, AStoppedPeerAndAMissingStore) {
    // A grant file in the home, where earlier versions kept it, is anyone's: the tool never reads it.
    writeAsOwn(a(), a().home() / ".local/share/Vantle/Vidaze/v1/outbound-grants.json",
               nlohmann::json::array({grant("g1", "Bob", helped->hostKeyLine())}).dump());
    const DeviceRun none = assistSSH({"Bob"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(nlohmann::json::parse(none.out)["message"], "No outbound assist-grant store on this computer. Approve a grant first.");

    storeGrants(nlohmann::json::array({grant("g1", "Bob", helped->hostKeyLine())}));
    helped->stop();
    const DeviceRun away = assistSSH({"Bob", "--", "whoami"});
    EXPECT_EQ(away.status, 255) << away.err;
    EXPECT_NE(away.err.find("assist ssh: Bob's computer did not answer through the tunnel."), std::string::npos) << away.err;
    EXPECT_NE(away.err.find("The grant is valid until 2099-01-31T18:00:00Z."), std::string::npos);
}

TEST_F(AssistSSHTool, HostileGrantsRunNothingAndWriteNothingElsewhere) {
    storeGrants(nlohmann::json::array({grant("g0", "Bob", helped->hostKeyLine())}));
    ASSERT_EQ(assistSSH({"Bob", "--print"}).status, 0);
    const auto before = homeOutsideSSHFolders();

    // What ssh appends after a user or host ("@host") becomes a comment of the payload.
    const std::string touch = "touch " + marker.string() + " #";
    struct Case {
        std::string what;
        std::string field;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"blank in host", "sshHost", "127.0.0.1 " + touch},
        {"quote in host", "sshHost", "127.0.0.1'; " + touch + "; '"},
        {"semicolon in host", "sshHost", "127.0.0.1;" + touch},
        {"command substitution in host", "sshHost", "$(touch " + marker.string() + ")"},
        {"option as host", "sshHost", "-oProxyCommand=" + touch},
        {"path as account", "localUser", "../../.bashrc"},
        {"option as account", "localUser", "-oX"},
        {"line break in host key", "hostPublicKey", helped->hostKeyLine() + "\n[localhost]:1 ssh-ed25519 AAAAattacker"},
    };
    for (const auto& c : cases) {
        nlohmann::json g = grant("g-" + c.what.substr(0, 4), "Bob", helped->hostKeyLine());
        g[c.field] = c.value;
        storeGrants(nlohmann::json::array({g}));
        const DeviceRun result = assistSSH({"Bob", "--", "whoami"}, 60s);
        EXPECT_NE(result.status, 0) << c.what << "\n" << result.out << result.err;
        EXPECT_FALSE(fs::exists(marker)) << c.what;
    }
    // Jump users from the jump configuration: one with a quote, one that ssh would read as an
    // option of its own.
    storeGrants(nlohmann::json::array({grant("g9", "Bob", helped->hostKeyLine())}));
    for (const std::string& user : {"x'; " + touch + "; '", "-oProxyCommand=" + touch}) {
        writeAsOwn(a(), a().home() / ".vssh/config.json", nlohmann::json{{"host", "127.0.0.1"}, {"user", user}, {"port", jumpPort}}.dump());
        const DeviceRun refused = assistSSH({"Bob", "--", "whoami"}, 60s);
        EXPECT_NE(refused.status, 0) << user;
        EXPECT_FALSE(fs::exists(marker)) << user;
    }

    auto after = homeOutsideSSHFolders();
    after.erase(".vssh/config.json");
    auto expected = before;
    expected.erase(".vssh/config.json");
    EXPECT_EQ(after, expected) << "nothing written outside ~/.ssh/vt-assist and ~/.ssh/controlmasters";
    for (const auto& entry : fs::directory_iterator(a().home() / ".ssh/vt-assist")) {
        const std::string content = readFile(entry.path());
        EXPECT_LE(std::count(content.begin(), content.end(), '\n'), 1) << entry.path();
    }
}

}  // namespace
}  // namespace vantle::testing
