// The update lanes of the staged app, run as two throw-away users' computers against the stand-in
// relay, which also serves the release: `--fleet-status` reads the signed version document and both
// computers' health beacons, and `--background-update` on a computer without a tray app checks, fails an
// install whose archive is no app, records the failure and declines that version on its next run.

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleUpdateProtocol/ReleaseSigning.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "support/TwoDeviceHarness.h"
#include "support/ReleaseManifestText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;

class UpdateLanesEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        seedOneGroupOfTwoParties();
    }

    // Publishes a release whose archive is `archive`, downloadable from the stand-in.
    void publish(const std::string& version, const std::string& archive) {
        const auto key = ReleaseTrust::builtInKey();
        const std::string digest = Hex::encode(Sha256::hash(viewOf(archive)));
        const auto manifest = testing::signedManifest(ReleaseTrust::publicKeyId(key->x963Representation()), testing::testReleaseKeyPath(),
                                                      "linux", version, digest, relay().baseURL() + "download");
        relay().publishRelease(testing::manifestDocumentText(manifest), archive);
    }

    // This computer's peer facts as the lanes leave them (read as root, the test's own user).
    static nlohmann::json peerFacts(const Device& device) {
        const std::filesystem::path file = device.home() / ".local/share/Vantle/Vidaze/v1/peer-facts.json";
        if (!std::filesystem::exists(file)) return nlohmann::json::object();
        std::ifstream in(file);
        return nlohmann::json::parse(in);
    }

    std::pair<int, nlohmann::json> lane(Device& device, const std::string& flag) {
        const DeviceRun run = this->run(device, app, {flag}, 120s);
        EXPECT_TRUE(run.out.ends_with("}\n")) << run.out << run.err;
        return {run.status, nlohmann::json::parse(run.out.empty() ? "{}" : run.out)};
    }
};

TEST_F(UpdateLanesEndToEnd, TheFleetConvergesOnThePublishedVersionAndANewerOneFindsAComputerNotChecking) {
    // Key cards both ways, then Bob's heartbeat with his health (a peer status run sends it) in a
    // later second, so that it replaces the bare one.
    for (Device* device : {&a(), &b(), &a(), &b()}) run(*device, app, {"--presence-list"}, 60s);
    std::this_thread::sleep_for(1100ms);
    run(b(), app, {"--peer-status"}, 60s);

    publish(VANTLE_VERSION_STRING, "archive");
    auto [status, receipt] = lane(a(), "--fleet-status");
    EXPECT_EQ(status, 0) << receipt.dump();
    EXPECT_EQ(receipt["publishedVersion"], VANTLE_VERSION_STRING);
    EXPECT_EQ(receipt["converged"], true);
    ASSERT_EQ(receipt["peers"].size(), 2u) << receipt.dump();
    EXPECT_EQ(receipt["peers"][0]["isLocal"], true);
    for (const auto& row : receipt["peers"]) EXPECT_EQ(row["standing"], "current") << receipt.dump();

    const std::string newer = std::string(VANTLE_VERSION_STRING) + ".1";
    publish(newer, "archive");
    std::tie(status, receipt) = lane(a(), "--fleet-status");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(receipt["converged"], false);
    EXPECT_EQ(receipt["mustHaltRollout"], false);
    // Bob runs no tray app and no update check is on record there: it will not move on its own.
    EXPECT_EQ(receipt["peers"][1]["standing"], "not-checking") << receipt.dump();
    EXPECT_TRUE(receipt["peers"][1]["summary"].get<std::string>().starts_with(
        "NOT CHECKING for updates — the tray app is not running and nothing else has checked (no check on record)"))
        << receipt.dump();
    EXPECT_TRUE(std::filesystem::exists(a().home() / ".local/share/Vantle/FleetObservations.json"));

    relay().publishRelease(std::nullopt);
    std::tie(status, receipt) = lane(a(), "--fleet-status");
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(receipt.contains("converged"));
    EXPECT_EQ(receipt["peers"][0]["standing"], "unknown");
}

TEST_F(UpdateLanesEndToEnd, TheBackgroundLaneChecksFailsAnArchiveThatIsNoAppAndThenDeclinesIt) {
    publish(VANTLE_VERSION_STRING, "archive");
    auto [status, receipt] = lane(b(), "--background-update");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(receipt["decision"], "upToDate") << receipt.dump();
    EXPECT_EQ(receipt["currentVersion"], VANTLE_VERSION_STRING);
    EXPECT_TRUE(peerFacts(b()).contains("updateCheckedAtUnix")) << "the check was not recorded for the heartbeat";

    const std::string newer = std::string(VANTLE_VERSION_STRING) + ".1";
    publish(newer, "not an archive of the app");
    std::tie(status, receipt) = lane(b(), "--background-update");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(receipt["decision"], "install");
    EXPECT_EQ(receipt["status"], "failed");
    EXPECT_EQ(receipt["offeredVersion"], newer);
    EXPECT_FALSE(receipt.contains("transactionId"));
    EXPECT_EQ(relay().requestsStartingWith("GET /download"), 1u);
    EXPECT_FALSE(std::filesystem::exists(b().home() / ".local/share/Vantle/Updates/v1/background-install.json"));

    EXPECT_FALSE(peerFacts(b()).contains("updateDecline")) << peerFacts(b()).dump();

    std::tie(status, receipt) = lane(b(), "--background-update");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(receipt["decision"], "previousAttemptFailed") << receipt.dump();
    EXPECT_EQ(relay().requestsStartingWith("GET /download"), 1u);
    EXPECT_EQ(peerFacts(b()).value("updateDecline", ""), "previous-failed") << peerFacts(b()).dump();

    relay().forceAnswer(404, "{}");
    std::tie(status, receipt) = lane(b(), "--background-update");
    EXPECT_EQ(receipt["decision"], "feedUnavailable");
    EXPECT_FALSE(receipt.contains("offeredVersion"));
}

}  // namespace
}  // namespace vantle
