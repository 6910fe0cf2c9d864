// Assist from the request to the cut, on two computers of one group played by two throw-away Unix
// users, each with the real app running under an X server of its own, against the stand-in relay.
// Bob asks Alice for access; Alice's app shows "Access Requested" and she approves it by real X
// input and her scripted password; Bob's app records the grant and installs Alice's tunnel key at
// the rendezvous connector through his stand-in production tool; Alice's tunnel daemon dials out;
// Bob's `vantle assist ssh Alice -- whoami` lands on Alice's account. Then both sides' status, and
// Bob's cut, after which nothing lands and Alice serves no grant. And the repair when the connector
// loses Alice's tunnel key: her daemon offers it to Bob through the relay, and his reprovision puts
// it back.
//
// The connector is Debian's sshd on loopback under the account the grants name; the stand-in
// production tool rewrites the file of its keys. Alice's tunnels read the test's ssh client
// configuration (the test build's seam), never her ~/.ssh; Bob's own ssh reads his ~/.ssh as a
// person's would, reached through his entry in the user database.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, Alice's screen with the prompt is saved there.

#include "Vantle/Assist/AssistRendezvousHost.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "support/FileContents.h"
#include "support/LoopbackConnector.h"
#include "support/TollhouseStandIn.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;
using testing::readText;

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class AssistEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/sbin/usermod"})
            if (::access(program, X_OK) != 0) GTEST_SKIP() << "needs " << program << " (Debian's openssh)";
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(account_.usable()) << "no connector account " << AssistRendezvousHost::connectorUser << ": " << account_.failure();
        connector_.emplace(account_.name());
        group_ = seedOneGroupOfTwoParties();
        // Bob's app gives the grant the group's rendezvous port (its home slot: nothing is held
        // yet), one of a fixed range in the kernel's range for outgoing connections, where Alice's
        // tunnel then listens at the connector: reserved as the tests' own ports are, and free of
        // any socket, before anything asks for it.
        const std::optional<std::int64_t> port = AssistRendezvousPorts::freePort(group_.id, {});
        ASSERT_TRUE(port && testing::reserveLoopbackPort(static_cast<int>(*port), 180s))
            << "the rendezvous port " << port.value_or(0) << " stayed taken";
        // Each retains the other's key from the presence exchange, so signatures can be checked.
        ASSERT_EQ(run(a(), app, {"--presence-list"}, 60s).status, 0);
        ASSERT_EQ(run(b(), app, {"--presence-list"}, 60s).status, 0);
        prepareAlice();
        prepareBob();
        if (HasFatalFailure()) return;
        startApp(a(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers().string(), "VANTLE_TEST_SSH_CONFIG=" + aliceSSHConfig().string(),
                       "VANTLE_TEST_ASSIST_DAEMON_TIMING=1000,300000,1000"});
        if (HasFatalFailure()) return;
        startApp(b());
    }

    void TearDown() override {
        if (!IsSkipped()) {
            // The apps, Alice's supervised tunnel daemon with its server, tunnel and agent, Bob's
            // shared ssh connection and the connector's sessions: ended by their ids before the
            // users go, until none is left (a supervisor may start a daemon between two looks).
            a().stopApp();
            b().stopApp();
            std::vector<uid_t> users = {a().user().uid(), b().user().uid()};
            if (const struct passwd* made = account_.madeHere() ? ::getpwnam(account_.name().c_str()) : nullptr)
                users.push_back(made->pw_uid);
            EXPECT_TRUE(eventually(10s, [&] { return endProcessesOf(users) == 0; }));
        }
        connector_.reset();
        TwoDeviceTest::TearDown();
        if (!shortHome_.empty()) fs::remove(shortHome_);
    }

    static fs::path assistStoreFolder(const Device& device) { return device.home() / ".local/share/Vantle/Vidaze/v1"; }
    static fs::path records(const Device& device) { return device.assistRecordsFolder(); }
    fs::path answers() { return a().home() / "answers"; }
    // Alice's supervised daemon's log, with her tunnels' ssh error output.
    fs::path tunnelLog() { return a().home() / ".local/share/Vantle/Logs/vt-assist-tunnel.log"; }
    fs::path aliceSSHConfig() { return a().home().parent_path() / "alice_ssh_config"; }

    // Alice's rendezvous connector is the loopback one: her computer's install setting names its
    // host, and her tunnels' ssh configuration its port and a known-hosts file of her own.
    void prepareAlice() {
        testing::writeInstallSetting(a().installRoot(), InstallSettings::assistRendezvousHost, "127.0.0.1");
        writeAsOwn(a(), answers(), "allow\n");
        std::ofstream(aliceSSHConfig()) << "Host 127.0.0.1\n  Port " << connector_->port() << "\n  UserKnownHostsFile "
                                        << (a().home() / ".ssh-connector-known-hosts").string() << "\n";
        ::chmod(aliceSSHConfig().c_str(), 0644);
    }

    // Bob's SSH key (his request carries it, and the connector admits it as a jump key), his jump
    // configuration and his known connector host; his stand-in production tool, whose connector
    // key list is the connector's kept key file. ssh finds ~/.ssh through the user database: his
    // home there is a short link to his home, since ssh's control socket under it must fit a
    // socket address.
    void prepareBob() {
        const fs::path scratch = b().home().parent_path() / "keys";
        fs::create_directories(scratch);
        const auto made = testing::connector_detail::runPlain(
            "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "bob", "-f", (scratch / "id").string()});
        ASSERT_EQ(made.status.code, 0) << stringOf(made.standardError);
        const std::string bobKeyLine = firstLine(readText(scratch / "id.pub"));
        writeAsOwn(b(), b().home() / ".ssh/id_ed25519", readText(scratch / "id"));
        writeAsOwn(b(), b().home() / ".ssh/id_ed25519.pub", bobKeyLine + "\n");
        connector_->admitJumpKey(bobKeyLine);

        shortHome_ = "/tmp/vt-bob-" + std::to_string(std::random_device{}() % 1000000);
        fs::create_symlink(b().home(), shortHome_);
        const auto moved = testing::connector_detail::runPlain("/usr/sbin/usermod", {"-d", shortHome_.string(), b().user().name()});
        ASSERT_EQ(moved.status.code, 0) << stringOf(moved.standardError);
        writeAsOwn(b(), b().home() / ".ssh/known_hosts",
                   "[127.0.0.1]:" + std::to_string(connector_->port()) + " " + connector_->hostKeyLine() + "\n");
        writeAsOwn(b(), b().home() / ".vssh/config.json",
                   nlohmann::json{{"host", "127.0.0.1"},
                                  {"user", account_.name()},
                                  {"port", connector_->port()},
                                  {"keyPath", (shortHome_ / ".ssh/id_ed25519").string()}}
                       .dump());

        // The device's app keeps no group at the door: it reads the tool as the person.
        testing::installTollhouseStandIn(b().installRoot(), 0755, b().home() / ".tollhouse-standin");
        const fs::path kept = connector_->keepKeysBy(b().user().uid(), b().user().gid());
        writeAsOwn(b(), b().home() / ".tollhouse-standin/connector-authorized-keys", kept.string() + "\n");
    }

    // Sends SIGKILL to every live process of the users; how many there were.
    static std::size_t endProcessesOf(const std::vector<uid_t>& users) {
        std::size_t found = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid == 0) continue;
            if (std::find(users.begin(), users.end(), info.st_uid) == users.end()) continue;
            // An ended process waiting for its parent to collect it counts no more, nor one that
            // ends while its status is read (the read fails with ESRCH, which the stream throws).
            std::string stat;
            try {
                stat = readText(entry.path() / "stat");
            } catch (const std::exception&) {
                continue;
            }
            if (const auto end = stat.rfind(") "); end != std::string::npos && stat.compare(end + 2, 1, "Z") == 0) continue;
            ::kill(std::stoi(name), SIGKILL);
            ++found;
        }
        return found;
    }

    DeviceRun vantle(Device& device, const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 60s) {
        return run(device, tool, arguments, limit);
    }
    // Bob's `vantle assist ssh`, with his home as his user database entry names it.
    DeviceRun assistSSH(const std::vector<std::string>& words) {
        std::vector<std::string> arguments = {"assist", "ssh"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return run(b(), tool, arguments, 90s, {"VANTLE_TEST_HOME=" + shortHome_.string()});
    }

    static nlohmann::json rowsOf(const fs::path& file) {
        const auto rows = nlohmann::json::parse(readText(file), nullptr, false);
        return rows.is_array() ? rows : nlohmann::json::array();
    }
    int rendezvousPort() {
        const auto grants = rowsOf(records(b()) / "outbound-grants.json");
        return grants.empty() ? 0 : grants[0].value("sshPort", 0);
    }
    static bool listening(int port) { return port > 0 && LoopbackProbe::acceptsConnection(static_cast<std::uint16_t>(port), 200ms); }

    // Bob asks Alice for access and she approves it at her prompt; Bob's app records the grant
    // (grantId_, with Alice's tunnel key tunnelKey_) and installs her tunnel key at the connector,
    // and her tunnel comes up.
    void bobHoldsAGrant() {
        // Bob asks and goes on with his day: the request stays pending for his app to collect.
        const DeviceRun asked = vantle(b(), {"request-access", "Alice", "--group", "payments", "--wait", "0"}, 90s);
        ASSERT_EQ(asked.status, 3) << asked.out << asked.err;
        EXPECT_EQ(nlohmann::json::parse(asked.out).value("status", ""), "pending") << asked.out;

        // Alice's app shows the prompt; Return approves, after her password.
        std::string prompt;
        ASSERT_TRUE(eventually(60s,
                               [&] {
                                   prompt = firstLine(a().display().visibleWindows(testing::accessRequestedTitle));
                                   return !prompt.empty();
                               }))
            << "Alice's app showed no prompt\n"
            << readText(a().appLog());
        screenshot(a(), "assist-access-requested");
        a().display().xdotool({"windowfocus", "--sync", prompt});
        std::this_thread::sleep_for(300ms);
        // Approve's own key: the prompt opens with Decline in focus, where Return declines.
        a().display().xdotool({"key", "alt+a"});
        ASSERT_TRUE(eventually(20s, [&] { return !rowsOf(records(a()) / "grants.json").empty(); })) << readText(a().appLog());
        EXPECT_EQ(readText(answers()), "") << "one password for the approval";
        EXPECT_TRUE(eventually(10s, [&] { return a().display().visibleWindows(testing::accessRequestedTitle).empty(); }))
            << "the prompt closed";
        grantId_ = rowsOf(records(a()) / "grants.json")[0].value("requestId", "");

        // Bob's app collects the grant; the tunnel key reaches the connector and Alice's tunnel comes up.
        ASSERT_TRUE(eventually(30s, [&] { return rendezvousPort() != 0; })) << readText(b().appLog());
        const nlohmann::json outbound = rowsOf(records(b()) / "outbound-grants.json")[0];
        EXPECT_EQ(outbound.value("requestId", ""), grantId_);
        EXPECT_EQ(outbound.value("localUser", ""), a().user().name());
        tunnelKey_ = outbound.value("tunnelPublicKey", "");
        ASSERT_FALSE(tunnelKey_.empty()) << outbound.dump();
        ASSERT_TRUE(eventually(45s, [&] { return listening(rendezvousPort()); })) << readText(tunnelLog()) << readText(b().appLog());
    }

    static nlohmann::json objectOf(const fs::path& file) {
        const auto object = nlohmann::json::parse(readText(file), nullptr, false);
        return object.is_object() ? object : nlohmann::json::object();
    }
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }
    // Every envelope posted to the relay with the tag, whether still held or not.
    std::vector<nlohmann::json> postedTagged(const std::string& tag) {
        std::vector<nlohmann::json> envelopes;
        for (const std::string& body : relay().postedBodies()) {
            const auto envelope = nlohmann::json::parse(body, nullptr, false);
            if (envelope.is_object() && envelope.value("nonce", "") == tag) envelopes.push_back(envelope);
        }
        return envelopes;
    }
    // The argument lists of Bob's stand-in production tool's runs that begin with the two words.
    std::vector<nlohmann::json> toolRuns(const std::string& first, const std::string& second) {
        std::vector<nlohmann::json> runs;
        std::istringstream lines(readText(b().home() / ".tollhouse-standin/log.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const auto entry = nlohmann::json::parse(line, nullptr, false);
            if (!entry.is_object() || !entry.contains("argv")) continue;
            const nlohmann::json& argv = entry["argv"];
            if (argv.size() >= 2 && argv[0] == first && argv[1] == second) runs.push_back(argv);
        }
        return runs;
    }

    // One JSON line, exit 0, within 9 s.
    nlohmann::json status(Device& device) {
        const auto started = std::chrono::steady_clock::now();
        const DeviceRun ran = vantle(device, {"assist", "status"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        EXPECT_EQ(ran.out.find('\n'), ran.out.size() - 1) << "one line: " << ran.out;
        const auto document = nlohmann::json::parse(ran.out, nullptr, false);
        EXPECT_EQ(document.value("status", ""), "ok") << ran.out;
        return document;
    }

    void screenshot(Device& device, const std::string& name) {
        const char* folder = std::getenv("VANTLE_PROMPT_SCREENSHOTS");
        if (folder == nullptr || !ChildProcess::canExecute("/usr/bin/import")) return;
        // Time for the window to be drawn, only when a person asked to see it.
        std::this_thread::sleep_for(1s);
        ChildProcessOptions options;
        options.executable = "/usr/bin/import";
        options.arguments = {"-display", device.display().name(), "-window", "root", (fs::path(folder) / (name + ".png")).string()};
        options.environment = {"PATH=/usr/bin:/bin"};
        ChildProcess::run(options, {}, 20s);
    }

    testing::ConnectorAccount account_{std::string(AssistRendezvousHost::connectorUser)};
    std::optional<testing::LoopbackConnector> connector_;
    SecretGroup group_;
    fs::path shortHome_;
    std::string grantId_;
    std::string tunnelKey_;
};

TEST_F(AssistEndToEnd, BobAsksAliceApprovesBobLandsOnHerAccountAndHisCutEndsIt) {
    bobHoldsAGrant();
    if (HasFatalFailure()) return;
    const std::string& grantId = grantId_;
    const std::string& tunnelKey = tunnelKey_;

    // The receipt without ssh, then the session.
    const DeviceRun printed = assistSSH({"Alice", "--print"});
    ASSERT_EQ(printed.status, 0) << printed.out << printed.err;
    const auto receipt = nlohmann::json::parse(printed.out);
    EXPECT_EQ(receipt.value("hostKeySource", ""), "grant");
    EXPECT_EQ(receipt.value("requestId", ""), grantId);
    EXPECT_FALSE(fs::exists(b().home() / ".ssh/controlmasters")) << "--print starts no ssh";

    const DeviceRun landed = assistSSH({"Alice", "--", "whoami"});
    EXPECT_EQ(landed.status, 0) << landed.out << landed.err;
    EXPECT_EQ(landed.out, a().user().name() + "\n") << landed.err;
    // A session is the connection, which ssh's shared master keeps open after the command.
    ASSERT_TRUE(eventually(15s, [&] {
        const auto sessions = rowsOf(assistStoreFolder(a()) / "sessions.json");
        return sessions.size() == 1 && sessions[0]["kinds"] == nlohmann::json::array({"command"});
    })) << readText(assistStoreFolder(a()) / "sessions.json");
    EXPECT_EQ(rowsOf(assistStoreFolder(a()) / "sessions.json")[0].value("requesterName", ""), "Bob");

    // Both sides' status.
    const nlohmann::json helped = status(a());
    ASSERT_EQ(helped["localInboundGrants"].size(), 1u) << helped.dump();
    EXPECT_EQ(helped["localInboundGrants"][0].value("requestId", ""), grantId);
    EXPECT_EQ(helped["localInboundGrants"][0].value("operatorKeyInstalled", false), true);
    const nlohmann::json requester = status(b());
    ASSERT_EQ(requester["outboundGrants"].size(), 1u) << requester.dump();
    EXPECT_EQ(requester["outboundGrants"][0].value("requestId", ""), grantId);
    EXPECT_EQ(requester["outboundGrants"][0].value("tunnelPublicKeyRetained", false), true);
    std::istringstream words(tunnelKey);
    std::string type, base64;
    words >> type >> base64;
    EXPECT_EQ(requester.dump().find(base64), std::string::npos) << "no tunnel key text in the status";

    // Bob's cut: nothing lands any more, and Alice's daemon drops the grant and its tunnel on its
    // next pass.
    const int port = rendezvousPort();
    const DeviceRun cut = vantle(b(), {"assist", "cut", grantId, "--group", "payments"});
    ASSERT_EQ(cut.status, 0) << cut.out << cut.err;
    EXPECT_EQ(nlohmann::json::parse(cut.out).value("status", ""), "ok") << cut.out;
    const DeviceRun after = assistSSH({"Alice", "--", "whoami"});
    EXPECT_NE(after.status, 0) << after.out << after.err;
    EXPECT_EQ(after.out.find(a().user().name() + "\n"), std::string::npos) << after.out;
    ASSERT_TRUE(eventually(30s, [&] { return rowsOf(records(a()) / "grants.json").empty(); })) << readText(tunnelLog());
    EXPECT_TRUE(eventually(10s, [&] { return !listening(port); })) << "the tunnel is down";
    const nlohmann::json served = status(a());
    for (const auto& grant : served["localInboundGrants"]) EXPECT_FALSE(grant.value("active", false)) << served.dump();
}

// The connector loses Alice's tunnel key while Bob holds the grant, and his own record of the grant
// carries no key to put back. Alice's tunnel, dialling again, is refused; her daemon offers the
// key to Bob's device through the relay, once; Bob's reprovision takes it up, and with --confirm
// installs it at the connector, after which her tunnel comes back and Bob lands on her account.
TEST_F(AssistEndToEnd, AConnectorThatLostAlicesTunnelKeyGetsItBackFromHerOfferThroughBobsReprovision) {
    bobHoldsAGrant();
    if (HasFatalFailure()) return;
    const int port = rendezvousPort();
    const fs::path faultReceipt = assistStoreFolder(a()) / std::string(AssistTunnelFaultReceipt::fileName);
    const fs::path offerLedger = assistStoreFolder(a()) / std::string(AssistTunnelKeyOfferLedger::fileName);

    // Steady state: the tunnel has been up at the start of a pass, which clears the fault of its
    // first dials, refused until Bob's app had installed the key (those may have offered it).
    ASSERT_TRUE(eventually(15s, [&] { return !fs::exists(faultReceipt); })) << readText(faultReceipt) << readText(tunnelLog());
    // As for a grant approved a quarter of an hour ago: an offer of those first dials no longer
    // holds a new one back.
    if (fs::exists(offerLedger)) {
        nlohmann::json aged = objectOf(offerLedger);
        for (auto entry : aged.items()) entry.value() = entry.value().get<long long>() - 900;
        writeAsOwn(a(), offerLedger, aged.dump());
    }
    const std::string offeredLine =
        "assist-tunnel-daemon: the connector is refusing this computer's tunnel key; offered it to the grant "
        "holder for 1 grant(s)\n";
    const std::size_t offersBefore = postedTagged("assist-tunnel-key-offer").size();
    const std::size_t offerLinesBefore = occurrences(readText(tunnelLog()), offeredLine);

    // Bob's record of the grant as one kept before tunnel keys were retained: the key can come
    // back only from Alice's offer.
    nlohmann::json outbound = rowsOf(records(b()) / "outbound-grants.json");
    ASSERT_EQ(outbound.size(), 1u) << outbound.dump();
    outbound[0].erase("tunnelPublicKey");
    writeProtectedAsOwn(b(), records(b()) / "outbound-grants.json", outbound.dump());

    // The connector drops the key from its list and, restarting without it, every session: Alice's
    // tunnel dials again and is refused.
    const DeviceRun removed =
        run(b(), b().installRoot() / "usr/local/bin/tollhouse",
            {"host-ssh", "assist-key-remove", "--grant", grantId_, "--confirm", "--json"}, 30s, {"HOME=" + b().home().string()});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    ASSERT_EQ(readText(b().home() / ".tollhouse-standin/assist-keys.json"), "[]");
    EXPECT_GE(connector_->dropSessions(), 1u) << "Alice's tunnel was connected";
    ASSERT_TRUE(eventually(30s, [&] { return objectOf(faultReceipt).value("fault", "") == "key-not-installed"; })) << readText(tunnelLog());
    const nlohmann::json fault = objectOf(faultReceipt);
    EXPECT_EQ(fault.value("grantId", ""), grantId_) << fault.dump();
    EXPECT_FALSE(listening(port));

    // The first pass that finds the fault offers the key, one envelope to each of Bob's devices
    // (he has one), and logs it.
    ASSERT_TRUE(eventually(15s, [&] { return postedTagged("assist-tunnel-key-offer").size() > offersBefore; })) << readText(tunnelLog());
    ASSERT_TRUE(eventually(10s, [&] { return occurrences(readText(tunnelLog()), offeredLine) > offerLinesBefore; }))
        << readText(tunnelLog());
    const std::vector<nlohmann::json> offers = postedTagged("assist-tunnel-key-offer");
    ASSERT_EQ(offers.size(), offersBefore + 1);
    const nlohmann::json& posted = offers.back();
    EXPECT_EQ(posted.value("recipient_key_id", ""), b().keyId());
    EXPECT_EQ(posted.value("sender_key_id", ""), a().keyId());
    EXPECT_EQ(posted.value("group_id", ""), group_.id);
    EXPECT_EQ(posted.value("ttl_seconds", 0), 3600);
    EXPECT_EQ(posted.value("signature", ""), "-");
    const std::optional<Bytes> payload = Base64::decode(posted.value("ciphertext", ""));
    ASSERT_TRUE(payload.has_value());
    const auto offer = nlohmann::json::parse(std::string(payload->begin(), payload->end()), nullptr, false);
    EXPECT_EQ(offer.value("requestId", ""), grantId_) << offer.dump();
    EXPECT_EQ(offer.value("tunnelPublicKey", ""), tunnelKey_) << offer.dump();
    const nlohmann::json ledger = objectOf(offerLedger);
    ASSERT_TRUE(ledger.contains(grantId_)) << ledger.dump();
    // Passes a second apart, with times in whole seconds.
    const long long offeredAfter = ledger[grantId_].get<long long>() - fault.value("at", 0LL);
    EXPECT_GE(offeredAfter, 0) << ledger.dump() << fault.dump();
    EXPECT_LE(offeredAfter, 3) << "offered on the pass that found the fault";

    // The next passes, each refused again as its tunnel dials, offer nothing more.
    const std::size_t refusals = occurrences(readText(tunnelLog()), "Permission denied");
    ASSERT_TRUE(eventually(30s, [&] { return occurrences(readText(tunnelLog()), "Permission denied") >= refusals + 3; }))
        << readText(tunnelLog());
    EXPECT_EQ(postedTagged("assist-tunnel-key-offer").size(), offersBefore + 1);
    EXPECT_EQ(occurrences(readText(tunnelLog()), offeredLine), offerLinesBefore + 1) << readText(tunnelLog());

    // Bob's preview takes the offered key up for his record and installs nothing.
    const std::size_t installsBefore = toolRuns("host-ssh", "assist-key-add").size();
    const DeviceRun preview = run(b(), app, {"--assist-reprovision"});
    ASSERT_EQ(preview.status, 0) << preview.out << preview.err;
    const auto previewed = nlohmann::json::parse(preview.out, nullptr, false);
    const nlohmann::json justTheGrant = nlohmann::json::array({grantId_});
    EXPECT_EQ(previewed.value("status", ""), "ok") << preview.out;
    EXPECT_EQ(previewed.value("executed", true), false) << preview.out;
    EXPECT_EQ(previewed["offeredGrantIds"], justTheGrant) << preview.out;
    EXPECT_EQ(previewed["restorableGrantIds"], justTheGrant) << preview.out;
    EXPECT_EQ(previewed["installedGrantIds"], nlohmann::json::array()) << preview.out;
    EXPECT_EQ(previewed["refusedOffers"], nlohmann::json::array()) << preview.out;
    EXPECT_EQ(previewed.value("offersChecked", false), true) << preview.out;
    EXPECT_EQ(previewed.value("offersReceived", 0u), offers.size()) << "every offer the relay holds for Bob";
    EXPECT_EQ(toolRuns("host-ssh", "assist-key-add").size(), installsBefore);
    EXPECT_EQ(readText(b().home() / ".tollhouse-standin/assist-keys.json"), "[]");
    EXPECT_EQ(rowsOf(records(b()) / "outbound-grants.json")[0].value("tunnelPublicKey", ""), tunnelKey_) << "the offered key is retained";

    // With --confirm the key goes back to the connector; Alice's tunnel comes up on its next pass
    // and Bob lands on her account, and the pass after clears the fault.
    const DeviceRun confirmed = run(b(), app, {"--assist-reprovision", "--confirm"});
    ASSERT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err;
    const auto executed = nlohmann::json::parse(confirmed.out, nullptr, false);
    EXPECT_EQ(executed.value("status", ""), "ok") << confirmed.out;
    EXPECT_EQ(executed["installedGrantIds"], justTheGrant) << confirmed.out;
    EXPECT_EQ(executed["failures"], nlohmann::json::array()) << confirmed.out;
    const std::vector<nlohmann::json> installs = toolRuns("host-ssh", "assist-key-add");
    ASSERT_EQ(installs.size(), installsBefore + 1);
    EXPECT_EQ(installs.back(),
              nlohmann::json::array({"host-ssh", "assist-key-add", "--grant", grantId_, "--key", tunnelKey_, "--confirm", "--json"}));
    ASSERT_TRUE(eventually(15s, [&] { return listening(port); })) << readText(tunnelLog());
    const DeviceRun landed = assistSSH({"Alice", "--", "whoami"});
    EXPECT_EQ(landed.status, 0) << landed.out << landed.err;
    EXPECT_EQ(landed.out, a().user().name() + "\n") << landed.err;
    EXPECT_TRUE(eventually(10s, [&] { return !fs::exists(faultReceipt); })) << readText(faultReceipt);
}

}  // namespace
}  // namespace vantle
