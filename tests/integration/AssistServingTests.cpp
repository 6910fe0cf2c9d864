// Serving a grant end to end on loopback: the bundle's vt-assistd under its supervisor, the tunnel
// key in the item store, and a reverse tunnel through Debian's own sshd standing in for the
// rendezvous connector, reached through a Host alias of a client configuration of the test's. A
// requester's ssh then runs a command through the tunnel and the session lands in the log; the
// connector's refusals land in the fault receipt.

#include "Vantle/Assist/AssistEmbeddedServerProcess.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "Vantle/Assist/AssistTunnelProcessTable.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "support/FileContents.h"
#include "support/LoopbackConnector.h"
#include "support/OtherUsers.h"
#include "support/ProcessStatus.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantle::testing::ConnectorAccount;
using vantle::testing::TemporaryFolder;
using Connector = vantle::testing::LoopbackConnector;

namespace vantle {
namespace {

using testing::eventually;
using testing::groupsOf;

using testing::staged::serverProgram;
const std::vector<std::string> plainEnvironment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/root", "LANG=C"};

using testing::readText;

void writeFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, mode);
}

ChildProcess::Result run(const std::string& program, std::vector<std::string> arguments, std::chrono::milliseconds timeout = 30s) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.environment = plainEnvironment;
    return ChildProcess::run(options, {}, timeout);
}

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

int freePort() { return vantle::testing::freeLoopbackPort(); }

// The tunnels' ssh client configuration: a file of the test's own, handed to the tunnels through
// the test build's seam, so the user's ~/.ssh is never read or changed.
class TunnelSshConfig {
public:
    explicit TunnelSshConfig(fs::path file) : file_(std::move(file)) {
        writeFile(file_, "");
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
        TestHooks::setSshConfigOverride(file_);
    }
    ~TunnelSshConfig() { TestHooks::setSshConfigOverride(std::nullopt); }
    void set(const std::string& block) { writeFile(file_, block); }

private:
    fs::path file_;
};

class AssistServing : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "needs Debian's openssh-server";
        ASSERT_TRUE(account.usable()) << account.failure();
        // The test holds a stand-in protected group as its effective group, as the app holds
        // its own; no child the assist parts start may keep it.
        if (::getuid() == 0) {
            if (auto group = vantle::testing::systemStandInGroup(::getgid())) {
                ASSERT_EQ(::setegid(group->id), 0);
                standInGroup = group->id;
            }
        }
        state.emplace();
        keychain = std::make_shared<KeychainStore>(std::string(AssistKeychain::service), KeychainBackend::dataProtection, nullptr,
                                                   std::make_shared<KeychainItems>());
        store = scratch.path() / "store";
        connector.emplace(account.name());
        alias = "vt-connector-" + Uuid::random().substr(0, 8);
        tunnelLine = AssistTunnel::ensureTunnelKeypair(*keychain, store);
        const auto made =
            run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "requester", "-f", (scratch.path() / "requester").string()});
        ASSERT_EQ(made.status.code, 0);
        requesterLine = trimmed(readText(scratch.path() / "requester.pub"));
        rendezvousPort = freePort();
    }
    void TearDown() override {
        table.reset();
        server.reset();
        state.reset();
        if (standInGroup) (void)::setegid(::getgid());
    }

    // The alias the grant names: the connector's address and port, and a known-hosts file of the
    // test's.
    void aliasTo(int port) {
        sshConfig.set("Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n  UserKnownHostsFile " +
                      (scratch.path() / "connector_known_hosts").string() + "\n");
    }

    StoredAssistGrant grant(const std::string& id) const {
        StoredAssistGrant g;
        g.requestId = id;
        g.requesterName = "Ana";
        g.expiresAt = std::chrono::system_clock::now() + 3600s;
        g.host = alias;
        g.port = rendezvousPort;
        g.user = account.name();
        g.createdAt = std::chrono::system_clock::now();
        return g;
    }

    void makeTable(std::function<BridgeDate()> now = nullptr) {
        AssistTunnelProcessTable::Configuration c;
        c.directory = store;
        c.keychain = keychain;
        c.logDescriptor = -1;
        c.now = std::move(now);
        table.emplace(std::move(c));
    }

    void makeServer(std::function<std::optional<fs::path>()> executable = [] { return std::optional<fs::path>(serverProgram); }) {
        AssistEmbeddedServerProcess::Configuration c;
        c.executable = std::move(executable);
        c.keychain = keychain;
        server.emplace(std::move(c));
    }

    // The daemon's event handling: each event into the session log, the helper's end announced.
    AssistEmbeddedServerProcess::EventHandler recorder() {
        return [this](const AssistEmbeddedServerEvent& event) {
            AssistSessionLogStore log(store);
            const BridgeDate now = std::chrono::system_clock::now();
            switch (event.kind) {
            case AssistEmbeddedServerEvent::Case::opened: (void)log.recordOpened(event.id, "Ana", now); break;
            case AssistEmbeddedServerEvent::Case::activity: log.recordActivity(event.id, event.sessionKind, now); break;
            case AssistEmbeddedServerEvent::Case::closed: log.recordClosed(event.id, now); break;
            case AssistEmbeddedServerEvent::Case::helperStopped: {
                log.closeSessions(event.helperInstanceId, now);
                std::lock_guard guard(eventsLock);
                stoppedHelpers.push_back(event.helperInstanceId);
                break;
            }
            }
        };
    }

    ChildProcess::Result requesterCommand(const std::string& command, std::chrono::milliseconds timeout = 30s) {
        const fs::path knownHosts = scratch.path() / "server_known_hosts";
        writeFile(knownHosts, "[127.0.0.1]:" + std::to_string(rendezvousPort) + " " +
                                  AssistEmbeddedServer::hostPublicKeyLine(AssistEmbeddedServer::hostKeySeed(*keychain)) + "\n");
        return run("/usr/bin/ssh",
                   {"-F", "/dev/null", "-p", std::to_string(rendezvousPort), "-i", (scratch.path() / "requester").string(), "-o",
                    "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                    "UserKnownHostsFile=" + knownHosts.string(), "x@127.0.0.1", command},
                   timeout);
    }

    std::optional<AssistTunnelFaultReceipt::Record> receipt() const {
        const nlohmann::json object = nlohmann::json::parse(readText(store / "assist-tunnel-fault.json"), nullptr, false);
        if (!object.is_object()) return std::nullopt;
        return AssistTunnelFaultReceipt::current(std::chrono::system_clock::now(), store);
    }

    bool faultRecorded(AssistTunnelFault fault, const std::string& grantId) const {
        return eventually([&] {
            const auto r = receipt();
            return r && r->fault == fault && r->grantId == grantId;
        });
    }

    TemporaryFolder scratch{"vt-serving"};
    ConnectorAccount account;
    TunnelSshConfig sshConfig{scratch.path() / "ssh_config"};
    std::optional<gid_t> standInGroup;
    std::optional<vantle::testing::ProtectedStateStandIn> state;
    std::shared_ptr<KeychainStore> keychain;
    fs::path store;
    std::optional<Connector> connector;
    std::string alias;
    std::string tunnelLine;
    std::string requesterLine;
    int rendezvousPort = 0;
    std::optional<AssistTunnelProcessTable> table;
    std::optional<AssistEmbeddedServerProcess> server;
    std::mutex eventsLock;
    std::vector<std::string> stoppedHelpers;
};

TEST_F(AssistServing, ACommandThroughTheReverseTunnelLandsInTheSessionLog) {
    aliasTo(connector->port());
    connector->admit(tunnelLine, rendezvousPort);
    AssistGrantStore(store).upsert(grant("g1"));
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");

    makeServer();
    const auto grants = AssistEmbeddedServer::authorizedGrants({"g1"}, AssistProvisioner(store).contents());
    ASSERT_EQ(grants.size(), 1u);
    const int port = server->ensureRunning(grants, recorder());
    EXPECT_GE(port, 1025);
    EXPECT_LE(port, 65535);

    makeTable();
    table->ensureRunning(AssistGrantStore(store).load().at(0), port);
    const auto tunnel = table->tunnelProcessId("g1");
    ASSERT_TRUE(tunnel);
    // Read once the child runs ssh: right after the start it may still be the test's copy.
    std::string commandLine;
    EXPECT_TRUE(eventually([&] {
        commandLine = readText("/proc/" + std::to_string(*tunnel) + "/cmdline");
        return commandLine.starts_with("/usr/bin/ssh");
    }));
    EXPECT_NE(commandLine.find(std::string("-R") + '\0' + "127.0.0.1:" + std::to_string(rendezvousPort) +
                               ":127.0.0.1:" + std::to_string(port) + '\0' + account.name() + "@" + alias),
              std::string::npos);
    EXPECT_EQ(commandLine.find("tunnel_key" + std::string(1, '\0')), std::string::npos) << "no private key file is named";

    ASSERT_TRUE(eventually([&] { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }));
    const auto answer = requesterCommand("echo ok");
    EXPECT_EQ(stringOf(answer.standardOutput), "ok\n") << stringOf(answer.standardError);

    ASSERT_TRUE(eventually([&] {
        const auto entries = AssistSessionLogStore(store).readEntries();
        return entries.size() == 1 && entries[0].closedAt;
    }));
    const auto entry = AssistSessionLogStore(store).readEntries().at(0);
    const std::size_t colon = entry.id.find(':');
    EXPECT_TRUE(Uuid::isCanonicalLowercase(entry.id.substr(0, colon)));
    EXPECT_EQ(entry.id.substr(colon), ":1");
    EXPECT_EQ(entry.kinds, std::vector<AssistSessionKind>{AssistSessionKind::command});

    // vt-assistd holds nothing of the protected group; the tunnel's ssh keeps it as its effective
    // group, so the kernel made it non-dumpable at its exec, and no agent runs beside it.
    if (standInGroup) {
        for (gid_t gid : groupsOf(*server->serverProcessId())) EXPECT_NE(gid, *standInGroup) << "vt-assistd";
        const auto groups = groupsOf(*tunnel);
        ASSERT_EQ(groups.size(), 4u);
        EXPECT_EQ(groups[1], *standInGroup) << "the effective group of ssh";
    }
    EXPECT_EQ(readText("/proc/" + std::to_string(*tunnel) + "/environ").find("SSH_AUTH_SOCK"), std::string::npos);

    // The connector's host key, recorded by this first tunnel in the pin file of the protected
    // state, and nowhere in the home.
    const auto pin = ProtectedFolder::open(std::string(AssistTunnelProcessTable::knownHostsFolder))
                         .readOwnPrivateIfExists(AssistTunnelProcessTable::knownHostsFileName(alias), 64 * 1024);
    ASSERT_TRUE(pin);
    EXPECT_TRUE(stringOf(*pin).starts_with("[127.0.0.1]:" + std::to_string(connector->port()) + " ssh-ed25519 ")) << stringOf(*pin);
    EXPECT_FALSE(fs::exists(scratch.path() / "connector_known_hosts"));
    table->stop("g1");
}

TEST_F(AssistServing, TheTunnelKeyAndTheSeedLiveOnlyInTheItemStore) {
    EXPECT_TRUE(tunnelLine.starts_with("ssh-ed25519 "));
    EXPECT_TRUE(tunnelLine.ends_with(" vantle-assist-tunnel"));
    EXPECT_EQ(AssistTunnel::ensureTunnelKeypair(*keychain, store), tunnelLine);

    // ssh-keygen reads the stored key as the very pair of the public line.
    const auto privateText = AssistTunnel::privateKeyText(*keychain);
    ASSERT_TRUE(privateText);
    const fs::path exported = scratch.path() / "exported";
    writeFile(exported, std::string(exposedText(*privateText)));
    const auto derived = run("/usr/bin/ssh-keygen", {"-y", "-f", exported.string()});
    EXPECT_EQ(trimmed(stringOf(derived.standardOutput)), tunnelLine) << stringOf(derived.standardError);
    fs::remove(exported);

    // A public file lost is made again from the private key; a stale one without its key goes.
    fs::remove(store / "tunnel_key.pub");
    EXPECT_EQ(AssistTunnel::ensureTunnelKeypair(*keychain, store), tunnelLine);
    writeFile(store / "tunnel_key.pub", "ssh-rsa AAAA other\n");
    EXPECT_THROW(
        {
            try {
                AssistTunnel::ensureTunnelKeypair(*keychain, store);
            } catch (const AssistTunnel::TunnelError& error) {
                EXPECT_STREQ(error.what(), "The tunnel public key could not be read.");
                throw;
            }
        },
        AssistTunnel::TunnelError);
    writeFile(store / "tunnel_key.pub", tunnelLine + "\n");

    // The seed, and a seed item of the wrong length replaced.
    const SecretBytes seed = AssistEmbeddedServer::hostKeySeed(*keychain);
    EXPECT_EQ(AssistEmbeddedServer::hostKeySeed(*keychain).exposedView().size(), 32u);
    EXPECT_TRUE(AssistEmbeddedServer::hostKeySeed(*keychain).equals(seed));
    keychain->set(std::string(62, 'a'), AssistKeychain::hostKeySeedAccount);
    const SecretBytes replaced = AssistEmbeddedServer::hostKeySeed(*keychain);
    EXPECT_EQ(replaced.size(), 32u);
    EXPECT_EQ(exposedText(*keychain->value(AssistKeychain::hostKeySeedAccount)).size(), 64u);

    // Serve once, so that everything a serving run writes is there; then no file of the home or
    // of the store holds the key's body or the seed's digits.
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");
    makeServer();
    (void)server->ensureRunning(AssistEmbeddedServer::authorizedGrants({"g1"}, AssistProvisioner(store).contents()), recorder());
    const std::string seedHex(exposedText(*keychain->value(AssistKeychain::hostKeySeedAccount)));
    std::vector<std::string> needles = {seedHex};
    std::istringstream armoured{std::string(exposedText(*AssistTunnel::privateKeyText(*keychain)))};
    // Every body line but the first, which every unencrypted key of this form begins alike.
    bool header = true;
    for (std::string line; std::getline(armoured, line);) {
        if (line.starts_with("-----")) continue;
        if (!std::exchange(header, false) && line.size() >= 40) needles.push_back(line);
    }
    const fs::path home = ::getpwuid(::getuid())->pw_dir;
    for (const fs::path& root : {store, home / ".ssh", home / ".local/share/Vantle", scratch.path()}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file() || it->file_size() > 4 * 1024 * 1024) continue;
            if (it->path().string().starts_with(state->root().string())) continue;
            const std::string content = readText(it->path());
            for (const std::string& needle : needles) EXPECT_EQ(content.find(needle), std::string::npos) << it->path();
        }
    }
}

TEST_F(AssistServing, TheSupervisorKeepsAServerForTheSameGrantsAndReportsEveryWayItEnds) {
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");
    const fs::path otherKey = scratch.path() / "other";
    ASSERT_EQ(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", otherKey.string()}).status.code, 0);
    AssistProvisioner(store).installAuthorizedKey(trimmed(readText(otherKey.string() + ".pub")), "g2");
    makeServer();
    auto grants = AssistEmbeddedServer::authorizedGrants({"g1", "g2"}, AssistProvisioner(store).contents());
    ASSERT_EQ(grants.size(), 2u);
    const int port = server->ensureRunning(grants, recorder());
    const pid_t first = *server->serverProcessId();
    std::reverse(grants.begin(), grants.end());
    EXPECT_EQ(server->ensureRunning(grants, recorder()), port);
    EXPECT_EQ(*server->serverProcessId(), first);

    // One grant's key changed: a new server instance.
    const fs::path thirdKey = scratch.path() / "third";
    ASSERT_EQ(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", thirdKey.string()}).status.code, 0);
    const std::string thirdLine = trimmed(readText(thirdKey.string() + ".pub"));
    grants[0].publicKey = AssistEmbeddedServer::openSSHKey(thirdLine).value();
    (void)server->ensureRunning(grants, recorder());
    EXPECT_NE(*server->serverProcessId(), first);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(eventsLock);
        return stoppedHelpers.size() == 1;
    }));

    // Two blocks of one grant written by hand: the server refuses its configuration and the start
    // ends at once.
    const std::string byHand = AssistProvisioner(store).contents() + "restrict,pty " + thirdLine + " # vantle-assist=g1\n";
    const auto twice = AssistEmbeddedServer::authorizedGrants({"g1"}, byHand);
    ASSERT_EQ(twice.size(), 2u);
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)server->ensureRunning(twice, recorder());
        ADD_FAILURE() << "started";
    } catch (const AssistEmbeddedServerError& error) {
        EXPECT_STREQ(error.what(), "vt-assistd did not report a listening port: no receipt within 5s");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    // Without the executable.
    AssistEmbeddedServerProcess missing({.executable = [] { return std::optional<fs::path>(); }, .keychain = keychain});
    try {
        (void)missing.ensureRunning(grants, recorder());
        ADD_FAILURE() << "started";
    } catch (const AssistEmbeddedServerError& error) {
        EXPECT_STREQ(error.what(), "vt-assistd is not present next to the app \u2014 this build cannot serve assist itself.");
    }
}

// The ssh processes on this computer whose command line carries the forward to the port.
std::vector<pid_t> tunnelsTo(int rendezvousPort) {
    const std::string forward = std::string("-R") + '\0' + "127.0.0.1:" + std::to_string(rendezvousPort) + ":";
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string commandLine = readText(entry.path() / "cmdline");
        if (commandLine.starts_with("/usr/bin/ssh") && commandLine.find(forward) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

TEST_F(AssistServing, TheUsersSharedConnectionsAndBackgroundingCannotKeepATunnelPastItsCut) {
    // What a person's own ssh configuration may say for every host, the connector among them.
    sshConfig.set("Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(connector->port()) + "\n  UserKnownHostsFile " +
                  (scratch.path() / "connector_known_hosts").string() + "\n  ControlMaster auto\n  ControlPath " +
                  (scratch.path() / "cm-%C").string() + "\n  ControlPersist yes\n  ForkAfterAuthentication yes\n");
    connector->admit(tunnelLine, rendezvousPort);
    makeTable();
    table->ensureRunning(grant("g1"), freePort());
    ASSERT_TRUE(eventually([&] { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }));

    // ssh would go to the background only once the connector has confirmed the forward, just
    // after the port opens: a moment for it to do so, so the cut meets it there.
    std::this_thread::sleep_for(2s);
    table->stop("g1");
    EXPECT_TRUE(eventually([&] { return tunnelsTo(rendezvousPort).empty(); })) << "an ssh of the tunnel outlived its cut";
    EXPECT_TRUE(eventually([&] { return !LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }));
    for (pid_t pid : tunnelsTo(rendezvousPort)) (void)::kill(pid, SIGKILL);
}

TEST_F(AssistServing, AStoredKeyTheServerCannotLoadLeavesTheOtherGrantsServed) {
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");
    // The block of a grant approved before keys were read whole: its type and no key.
    const std::string stored = AssistProvisioner(store).contents() +
                               "# vantle-assist g0\nrestrict,pty ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== # vantle-assist=g0\n";
    makeServer();
    const int port = server->ensureRunning(AssistEmbeddedServer::authorizedGrants({"g0", "g1"}, stored), recorder());
    EXPECT_GE(port, 1025);
}

TEST_F(AssistServing, RestartsLeaveNoEndedServersEventReaderBehind) {
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g2");
    makeServer();
    const std::string contents = AssistProvisioner(store).contents();
    for (std::size_t restart = 0; restart < 4; ++restart) {
        // Every start serves another set of grants than the one before, so each is a new server.
        (void)server->ensureRunning(
            AssistEmbeddedServer::authorizedGrants(restart % 2 == 0 ? std::set<std::string>{"g1"} : std::set<std::string>{"g2"}, contents),
            recorder());
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(eventsLock);
            return stoppedHelpers.size() == restart;
        }));
    }
    // The running server's reader, and at most the last ended one's if it had not quite finished.
    EXPECT_LE(server->eventReaderCount(), 2u);
}

// The helper's command leaves jobs running through the tunnel (one in the background, one under
// nohup, one in a session of its own); when the grant goes and the supervisor stops the server,
// none of them runs on under this account.
TEST_F(AssistServing, TheEndOfAGrantEndsWhatItsHelperLeftRunning) {
    aliasTo(connector->port());
    connector->admit(tunnelLine, rendezvousPort);
    AssistGrantStore(store).upsert(grant("g1"));
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");
    makeServer();
    const int port = server->ensureRunning(AssistEmbeddedServer::authorizedGrants({"g1"}, AssistProvisioner(store).contents()), recorder());
    makeTable();
    table->ensureRunning(grant("g1"), port);
    ASSERT_TRUE(eventually([&] { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }));

    std::vector<std::string> sleeps;
    for (int i = 0; i < 3; ++i) sleeps.push_back("300." + std::to_string(std::random_device()() % 900000 + 100000));
    const auto answer =
        requesterCommand("sleep " + sleeps[0] + " </dev/null >/dev/null 2>&1 & nohup sleep " + sleeps[1] +
                         " </dev/null >/dev/null 2>&1 & setsid sleep " + sleeps[2] + " </dev/null >/dev/null 2>&1 & echo started");
    EXPECT_EQ(stringOf(answer.standardOutput), "started\n") << stringOf(answer.standardError);
    for (const std::string& sleep : sleeps)
        EXPECT_TRUE(eventually([&] { return !testing::processesRunning({"sleep", sleep}).empty(); }, 10s)) << sleep;

    AssistGrantStore(store).remove("g1");
    table->stop("g1");
    server->stop();
    for (const std::string& sleep : sleeps) {
        EXPECT_TRUE(eventually([&] { return testing::processesRunning({"sleep", sleep}).empty(); }, 1s)) << sleep;
        for (const pid_t pid : testing::processesRunning({"sleep", sleep})) ::kill(pid, SIGKILL);
    }
}

TEST_F(AssistServing, AServerKilledClosesItsOpenSessions) {
    aliasTo(connector->port());
    connector->admit(tunnelLine, rendezvousPort);
    AssistGrantStore(store).upsert(grant("g1"));
    AssistProvisioner(store).installAuthorizedKey(requesterLine, "g1");
    makeServer();
    const int port = server->ensureRunning(AssistEmbeddedServer::authorizedGrants({"g1"}, AssistProvisioner(store).contents()), recorder());
    makeTable();
    table->ensureRunning(grant("g1"), port);
    ASSERT_TRUE(eventually([&] { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }));

    std::thread held([&] { (void)requesterCommand("sleep 20", 40s); });
    ASSERT_TRUE(eventually([&] {
        const auto entries = AssistSessionLogStore(store).readEntries();
        return entries.size() == 1 && entries[0].isOpen();
    }));
    ASSERT_EQ(::kill(*server->serverProcessId(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(eventsLock);
        return stoppedHelpers.size() == 1;
    }));
    const auto entries = AssistSessionLogStore(store).readEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].closedAt);
    EXPECT_TRUE(entries[0].id.starts_with(stoppedHelpers[0] + ":"));
    table->terminateAll();
    held.join();
}

TEST_F(AssistServing, EachRefusalOfTheConnectorIsRecordedForItsGrant) {
    std::atomic<std::int64_t> offset{0};
    makeTable([&] { return std::chrono::system_clock::now() + std::chrono::seconds(offset.load()); });
    const int assistPort = freePort();

    // The key is not installed at the connector.
    aliasTo(connector->port());
    table->ensureRunning(grant("g-key"), assistPort);
    EXPECT_TRUE(faultRecorded(AssistTunnelFault::keyNotInstalled, "g-key"));
    const BridgeDate firstAt = receipt()->at;
    // The same fault again within 300 s keeps its first time.
    const auto ended = [&] {
        table->reapUnknown({"g-key"});
        return !table->tunnelProcessId("g-key");
    };
    ASSERT_TRUE(eventually(ended));
    offset = 120;
    table->ensureRunning(grant("g-key"), assistPort);
    ASSERT_TRUE(eventually(ended));
    EXPECT_EQ(receipt()->at, firstAt);
    offset = 0;

    // The rendezvous port is already taken at the connector.
    connector->admit(tunnelLine, rendezvousPort);
    ChildProcessOptions squatter;
    squatter.executable = "/usr/bin/python3";
    squatter.arguments = {"-c", "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(rendezvousPort) +
                                    "))\ns.listen()\ntime.sleep(60)"};
    squatter.environment = plainEnvironment;
    ChildProcess busy = ChildProcess::spawn(squatter);
    ASSERT_TRUE(eventually([&] { return LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(rendezvousPort), 200ms); }));
    table->ensureRunning(grant("g-busy"), assistPort);
    EXPECT_TRUE(faultRecorded(AssistTunnelFault::rendezvousPortBusy, "g-busy"));
    busy.kill();

    // The connector's port is closed.
    aliasTo(freePort());
    table->ensureRunning(grant("g-closed"), assistPort);
    EXPECT_TRUE(faultRecorded(AssistTunnelFault::rendezvousUnreachable, "g-closed"));

    // Another host key is known for the connector.
    aliasTo(connector->port());
    const fs::path otherHost = scratch.path() / "other_host";
    ASSERT_EQ(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", otherHost.string()}).status.code, 0);
    const std::string otherLine =
        "[127.0.0.1]:" + std::to_string(connector->port()) + " " + trimmed(readText(otherHost.string() + ".pub")) + "\n";
    ProtectedFolder::open(std::string(AssistTunnelProcessTable::knownHostsFolder))
        .writeAtomically(AssistTunnelProcessTable::knownHostsFileName(alias),
                         ByteView(reinterpret_cast<const std::uint8_t*>(otherLine.data()), otherLine.size()));
    table->ensureRunning(grant("g-changed"), assistPort);
    EXPECT_TRUE(faultRecorded(AssistTunnelFault::hostKeyChanged, "g-changed"));
}

}  // namespace
}  // namespace vantle
