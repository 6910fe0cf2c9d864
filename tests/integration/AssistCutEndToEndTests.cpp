// Ending a grant through the relay between two computers of one group, each played by a
// throw-away Unix user running the staged app against the stand-in relay: Bob, who holds the
// grant, runs `Vantle --assist-cut`; Alice's assist tunnel daemon applies the cut on its next pass
// and deletes the envelope.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "support/FileContents.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>

#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::readText;

class AssistCutEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        group_ = seedOneGroupOfTwoParties();
    }
    void TearDown() override {
        if (daemon_) {
            // SIGTERM stands the daemon's assist down (tunnels, server) before it ends.
            ::kill(daemon_->pid(), SIGTERM);
            testing::eventually(10s, [&] { return ::kill(daemon_->pid(), 0) != 0 || daemonEnded(); });
            daemon_.reset();
        }
        TwoDeviceTest::TearDown();
    }

    static fs::path records(const Device& device) { return device.assistRecordsFolder(); }

    // Alice's daemon, one pass a second, its standard error in a file of the test's.
    void startAlicesDaemon() {
        ChildProcessOptions options =
            asDevice(a(), app, {"--assist-tunnel-daemon"}, {"VANTLE_TEST_ASSIST_DAEMON_TIMING=1000,300000,10000"});
        const int log = ::open(daemonLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        options.standardError = ChildStream::fromDescriptor(log);
        daemon_.emplace(ChildProcess::spawn(options));
        ::close(log);
    }
    bool daemonEnded() { return fs::exists(fs::path("/proc") / std::to_string(daemon_->pid()) / "status") == false; }
    fs::path daemonLog() { return a().home().parent_path() / "daemon-stderr.log"; }

    static std::vector<std::string> grantIds(const fs::path& file) {
        std::vector<std::string> ids;
        if (!fs::exists(file)) return ids;
        for (const auto& row : nlohmann::json::parse(readText(file))) ids.push_back(row["requestId"]);
        return ids;
    }

    // Alice granted Bob access in the group; Bob holds the grant. The tunnel aims at a loopback
    // port nothing listens on: the cut is what these tests watch, not the tunnel.
    void seedGrant();
    bool cutLineWritten() {
        return readText(daemonLog()).find("assist-tunnel-daemon: cut 1 grant(s) from the relay\n") != std::string::npos;
    }

    SecretGroup group_;
    std::optional<ChildProcess> daemon_;
};

void AssistCutEndToEnd::seedGrant() {
    const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    StoredAssistGrant inbound;
    inbound.requestId = "g-cut-1";
    inbound.requesterName = "Bob";
    inbound.expiresAt = now + 2h;
    inbound.host = "127.0.0.1";
    inbound.port = 9;
    inbound.user = "vt-assist";
    inbound.createdAt = now - 1min;
    inbound.groupId = group_.id;
    inbound.requesterKeyId = b().keyId();
    BridgeJSONValue inboundRows = BridgeJSONValue::array();
    inboundRows.append(inbound.toJSON());
    writeProtectedAsOwn(a(), records(a()) / "grants.json", BridgeJSON::encodeString(inboundRows));

    OutboundAssistGrant outbound;
    outbound.requestId = "g-cut-1";
    outbound.groupDisplayName = group_.displayName;
    outbound.project = group_.project;
    outbound.responderDisplayName = "Alice";
    outbound.expiresAt = now + 2h;
    outbound.sshHost = "127.0.0.1";
    outbound.sshPort = 9;
    outbound.sshUser = "vt-assist";
    outbound.createdAt = now - 1min;
    outbound.responderDeviceKeyId = a().keyId();
    outbound.groupId = group_.id;
    BridgeJSONValue outboundRows = BridgeJSONValue::array();
    outboundRows.append(outbound.toJSON());
    writeProtectedAsOwn(b(), records(b()) / "outbound-grants.json", BridgeJSON::encodeString(outboundRows));
}

TEST_F(AssistCutEndToEnd, BobsCutEndsAlicesGrantOnHerDaemonsNextPass) {
    seedGrant();
    startAlicesDaemon();

    const DeviceRun cut = run(b(), app, {"--assist-cut", "g-cut-1", "--group", group_.displayName});
    ASSERT_EQ(cut.status, 0) << cut.out << cut.err;
    const nlohmann::json receipt = nlohmann::json::parse(cut.out);
    EXPECT_EQ(receipt["status"], "ok");
    EXPECT_EQ(receipt["deliveredToDeviceIds"], nlohmann::json::array({a().keyId()}));
    EXPECT_EQ(receipt["localRecordRemoved"], true);
    EXPECT_TRUE(grantIds(records(b()) / "outbound-grants.json").empty());

    std::vector<nlohmann::json> cuts;
    for (const std::string& body : relay().storedBodies()) {
        const nlohmann::json envelope = nlohmann::json::parse(body);
        if (envelope["nonce"] == "assist-cut") cuts.push_back(envelope);
    }
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0]["ttl_seconds"], 604800);
    EXPECT_EQ(cuts[0]["signature"], "-");
    EXPECT_EQ(cuts[0]["recipient_key_id"], a().keyId());

    EXPECT_TRUE(testing::eventually(40s, [&] { return cutLineWritten(); })) << readText(daemonLog());
    EXPECT_TRUE(grantIds(records(a()) / "grants.json").empty());
    bool deleted = false;
    for (const std::string& line : relay().requestLines()) deleted = deleted || line.starts_with("DELETE /v1/envelopes/");
    EXPECT_TRUE(deleted);
}

TEST_F(AssistCutEndToEnd, AStalledRelayHoldsNoPassBeyondItsWaitAndTheCutComesLater) {
    seedGrant();
    const DeviceRun cut = run(b(), app, {"--assist-cut", "g-cut-1", "--group", group_.displayName});
    ASSERT_EQ(cut.status, 0) << cut.out << cut.err;

    // With every relay request left unanswered, each pass waits its 20 s for the relay work and
    // writes no outcome, and the passes go on: the grant stays until the relay answers again.
    relay().stall(true);
    startAlicesDaemon();
    std::this_thread::sleep_for(25s);
    EXPECT_FALSE(cutLineWritten()) << readText(daemonLog());
    EXPECT_EQ(grantIds(records(a()) / "grants.json"), std::vector<std::string>{"g-cut-1"});
    relay().stall(false);

    EXPECT_TRUE(testing::eventually(60s, [&] { return grantIds(records(a()) / "grants.json").empty(); })) << readText(daemonLog());
}

}  // namespace
}  // namespace vantle
