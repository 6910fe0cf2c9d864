// `vantle assist status` and `vantle assist sweep` through the staged tool and app, run by a
// throw-away user of a two-computer group against the stand-in relay and the stand-in production
// tool: the status of a fresh home, the status while the relay does not answer, and a sweep that
// finds a live grant the connector does not serve.

#include "support/TollhouseStandIn.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::DeviceRun;

class AssistLanesEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        seedOneGroupOfTwoParties();
    }
    DeviceRun vantle(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 60s) {
        return run(a(), tool, arguments, limit);
    }
};

TEST_F(AssistLanesEndToEnd, StatusOfAFreshHomeAndOfAStalledRelay) {
    const auto started = std::chrono::steady_clock::now();
    const DeviceRun fresh = vantle({"assist", "status"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    ASSERT_TRUE(fresh.out.ends_with("}\n"));
    EXPECT_EQ(fresh.out.find('\n'), fresh.out.size() - 1) << "one line";
    const auto document = nlohmann::json::parse(fresh.out);
    EXPECT_EQ(document["status"], "ok");
    for (const char* list : {"localInboundGrants", "outboundGrants", "rendezvousCollisions", "pendingOutboundRequests",
                             "inviteAccessRequests", "pendingInboundRequests"})
        EXPECT_TRUE(document[list].empty()) << list;
    EXPECT_FALSE(document["outboundGrantRecordPresent"]);
    EXPECT_TRUE(document["inboundRequestsChecked"]) << "the relay answered for the one group";
    EXPECT_FALSE(document.contains("inboundRequestNote"));

    relay().stall(true);
    const auto stalledAt = std::chrono::steady_clock::now();
    const DeviceRun stalled = vantle({"assist", "status"});
    const auto took = std::chrono::steady_clock::now() - stalledAt;
    relay().stall(false);
    EXPECT_GE(took, 7500ms);
    EXPECT_LT(took, 9500ms);
    ASSERT_EQ(stalled.status, 0) << stalled.out << stalled.err;
    const auto late = nlohmann::json::parse(stalled.out);
    EXPECT_FALSE(late["inboundRequestsChecked"]);
    EXPECT_EQ(late["inboundRequestNote"], "The relay did not answer within 8s.");
    EXPECT_TRUE(late["note"].get<std::string>().ends_with(
        "The relay could not be asked what is waiting for THIS computer, so an empty pendingInboundRequests means unknown, not none."));
}

TEST_F(AssistLanesEndToEnd, ASweepFindingALiveGrantTheConnectorDoesNotServeIsADefect) {
    // The stand-in production tool where the install puts it, with an empty key list.
    // The device's app keeps no group at the door: it reads the tool as the person.
    // Its folder is the person's, reached from the install's tool home.
    ensureOwnFolder(a(), a().home() / ".tollhouse-standin");
    testing::installTollhouseStandIn(a().installRoot(), 0755, a().home() / ".tollhouse-standin");
    const nlohmann::json grant = {{"requestId", "g-live"},
                                  {"groupDisplayName", "Payments"},
                                  {"responderDisplayName", "Bob"},
                                  {"expiresAt", "2099-01-01T00:00:00Z"},
                                  {"sshHost", "connector.example"},
                                  {"sshPort", 40022},
                                  {"sshUser", "vt"},
                                  {"localUser", "bob"},
                                  {"createdAt", "2026-01-01T00:00:00Z"}};
    writeProtectedAsOwn(a(), a().assistRecordsFolder() / "outbound-grants.json", nlohmann::json::array({grant}).dump());

    for (const std::vector<std::string>& words : {std::vector<std::string>{"assist", "sweep"}, {"assist", "sweep", "now", "--confirm"}}) {
        const DeviceRun swept = vantle(words);
        EXPECT_EQ(swept.status, 3) << swept.out << swept.err;
        const auto receipt = nlohmann::json::parse(swept.out);
        EXPECT_EQ(receipt["status"], "defect");
        EXPECT_EQ(receipt["executed"], words.size() > 2);
        ASSERT_EQ(receipt["unservedGrants"].size(), 1u);
        EXPECT_EQ(receipt["unservedGrants"][0]["grantId"], "g-live");
    }
}

}  // namespace
}  // namespace vantle
