// `Vantle --peer-status` of two computers of one group, each played by a throw-away Unix user
// running the staged app against the stand-in relay: each run sends this computer's health on its
// heartbeat, and the other reads it back as a row with a summary; a heartbeat without health
// tokens reads as "unknown"; the grammar; and a reader that went away.

#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;

const std::string note =
    "Health comes from the peer's own beacon on the presence heartbeat. `unknown` means that peer sent no report \xE2\x80\x94 an older "
    "build, or not running \xE2\x80\x94 never that it is healthy. `unreadable` means this registry lacks the public key needed to open a "
    "report.";

class PeerStatusEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        seedOneGroupOfTwoParties();
    }

    nlohmann::json document(Device& device, const std::string& lane, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {lane};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const DeviceRun run = this->run(device, app, arguments, 60s);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with("}\n")) << run.out;
        return nlohmann::json::parse(run.out);
    }

    static const nlohmann::json& peer(const nlohmann::json& document, const std::string& name) {
        for (const auto& row : document["peers"])
            if (row["displayName"] == name) return row;
        throw std::runtime_error("no row for " + name + " in " + document.dump());
    }

    // Heartbeats are stamped in whole seconds, and the ledger keeps an observation until a strictly
    // newer one comes: a heartbeat that must replace the last one is sent in a later second.
    static void nextSecond() { std::this_thread::sleep_for(1100ms); }

    // Key cards both ways, then a heartbeat each way, as the presence list exchanges them.
    void establishPresence() {
        for (Device* device : {&a(), &b(), &a(), &b()}) document(*device, "--presence-list");
    }
};

TEST_F(PeerStatusEndToEnd, EachRunCarriesItsHealthAndAHeartbeatWithoutTokensReadsUnknown) {
    establishPresence();
    nextSecond();
    const nlohmann::json fromB = document(b(), "--peer-status");
    EXPECT_EQ(peer(fromB, "Bob")["isLocal"], true);

    const nlohmann::json fromA = document(a(), "--peer-status");
    EXPECT_EQ(fromA["status"], "ok");
    EXPECT_EQ(fromA["note"], note);
    ASSERT_EQ(fromA["peers"].size(), 2u) << fromA.dump();
    const nlohmann::json& bob = peer(fromA, "Bob");
    EXPECT_EQ(bob["health"], "reporting");
    EXPECT_EQ(bob["presence"], "online");
    EXPECT_EQ(bob["reportIsFresh"], true);
    EXPECT_EQ(bob["appVersion"], VANTLE_VERSION_STRING);
    EXPECT_EQ(bob["trayRunning"], false);
    EXPECT_EQ(bob["activeGrantCount"], 0);
    EXPECT_EQ(bob["buildKind"], "tenant");
    EXPECT_EQ(bob["canOpenHeartbeats"], true);
    EXPECT_EQ(bob["summary"], std::string("v") + VANTLE_VERSION_STRING +
                                  "; tray app not running \xE2\x80\x94 the assist daemon checks for updates instead; no active grant.")
        << bob.dump();
    const nlohmann::json& alice = peer(fromA, "Alice");
    EXPECT_EQ(alice["isLocal"], true);
    EXPECT_EQ(alice["canOpenHeartbeats"], true);
    EXPECT_EQ(alice["reportIsFresh"], true);
    EXPECT_EQ(alice["health"], "reporting");

    // The filters: a name that matches nobody, and the group by its display name in capitals.
    EXPECT_EQ(document(a(), "--peer-status", {"nobody"})["peers"].size(), 0u);
    EXPECT_EQ(document(a(), "--peer-status", {"--group", "PAYMENTS", "bo"})["peers"].size(), 1u);

    nextSecond();
    document(b(), "--presence-list");
    const nlohmann::json later = document(a(), "--peer-status", {"Bob"});
    ASSERT_EQ(later["peers"].size(), 1u);
    EXPECT_EQ(later["peers"][0]["health"], "unknown");
    EXPECT_EQ(later["peers"][0]["summary"],
              "No health report \xE2\x80\x94 an older build, or Vantle is not running. Presence says online.");
}

TEST_F(PeerStatusEndToEnd, GrammarErrorsAndAReaderThatWentAway) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--peer-status", "--group"}, std::vector<std::string>{"--peer-status", "--x"}}) {
        const DeviceRun refused = run(a(), app, arguments, 30s);
        EXPECT_EQ(refused.status, 64);
        EXPECT_EQ(refused.out, "{\"message\":\"Usage: Vantle --peer-status [<name>] [--group <project>]\",\"status\":\"error\"}\n");
    }
    EXPECT_EQ(relay().requestLines().size(), 0u) << "a refused command line reaches nothing";

    // Standard output whose reader has gone: the document cannot be written, and the status says so.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    ChildProcessOptions options = asDevice(a(), app, {"--peer-status"}, {});
    options.standardOutput = ChildStream::fromDescriptor(ends[1]);
    ChildProcess process = ChildProcess::spawn(options);
    ::close(ends[1]);
    const ChildExitStatus status = process.waitOrForceEnd(60s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
}

}  // namespace
}  // namespace vantle
