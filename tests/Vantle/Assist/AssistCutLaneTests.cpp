// The requester's cut lane: its grammar, who receives the signed cut through the stand-in relay,
// and that the local record goes only once some device took the cut.

#include "Vantle/Assist/AssistCutLane.h"

#include "VantleAssistProtocol/AssistCut.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "AssistTestSupport.h"
#include "RelayAssistFixture.h"

#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
using namespace std::chrono_literals;

TEST(AssistCutLaneGrammar, UsageErrorsAndTheLastGroupPair) {
    const std::string usage = nlohmann::json{{"message", AssistCutLane::usage}, {"status", "error"}}.dump() + "\n";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--assist-cut", "g1", "x", "--group", "p"},  // the pairs start at the third argument
             {"--assist-cut", "--group", "p"},             // a grant id never begins with "--"
             {"--assist-cut", "g1"},
             {"--assist-cut", "g1", "--group"},
             {"--assist-cut", "--g1", "--group", "p"},
         }) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(AssistCutLane::run(arguments), 64) << arguments.size();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), usage);
    }
    EXPECT_EQ(AssistCutLane::parse({"--assist-cut", "g1", "--group", "p", "--group", "q"}), (AssistCutLane::Arguments{"g1", "q"}));
    EXPECT_EQ(AssistCutLane::parse({"--assist-cut", "g1", "--note", "v", "--group", "p", "--tail"}), (AssistCutLane::Arguments{"g1", "p"}));
}

class CutLane : public ::testing::Test {
protected:
    CutLane() {
        registry.upsert(group(
            "grp-A", "billing", "Family",
            {party("p-bo", "Bo", {&me}, now), party("p-ana", "Ana", {&ana, &anasLaptop}, now), party("p-cy", "Cy", {&cy}, now)}, now));
        registry.upsert(group("grp-solo", "solo", "Solo", {party("p-bo", "Bo", {&me}, now)}, now));
        OutboundAssistGrant record = outboundGrant("g1", now + 2h);
        outbound.upsert(record);
    }

    const BridgeDate now = wholeSecondsNow();
    RelayFixture fixture;
    std::shared_ptr<const DeviceIdentity> identity = std::make_shared<DeviceIdentity>();
    const DeviceIdentity& me = *identity;
    DeviceIdentity ana, anasLaptop, cy;
    std::shared_ptr<testing::ProtectedStateStandIn> state = testing::sharedProtectedState();
    GroupRegistry registry{"Groups"};
    OutboundAssistStore outbound{fixture.folder() / "Vidaze"};

    AssistCutLane::Receipt send(const std::string& project, const std::string& grantId = "g1") {
        return AssistCutLane::send(grantId, project, identity, registry, fixture.pairing(), outbound, now);
    }
    std::vector<std::string> recipients() const {
        std::vector<std::string> ids;
        for (const auto& envelope : fixture.posted()) ids.push_back(envelope["recipient_key_id"]);
        return ids;
    }
    bool recordHeld() const {
        const auto grants = outbound.grants();
        return std::any_of(grants.begin(), grants.end(), [](const OutboundAssistGrant& g) { return g.requestId == "g1"; });
    }
    std::string failure(const std::string& project) {
        try {
            (void)send(project);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(CutLane, DeliversASignedCutToTheGrantingPartyAndDropsTheRecord) {
    const AssistCutLane::Receipt receipt = send("family");  // the display name in any case
    const std::vector<std::string> granting{ana.publicKey().keyID(), anasLaptop.publicKey().keyID()};
    EXPECT_EQ(receipt.deliveredToDeviceIds, granting);
    EXPECT_EQ(recipients(), granting);
    EXPECT_TRUE(receipt.localRecordRemoved);
    EXPECT_FALSE(recordHeld());

    for (const auto& envelope : fixture.posted()) {
        EXPECT_EQ(envelope["group_id"], "grp-A");
        EXPECT_EQ(envelope["sender_key_id"], me.publicKey().keyID());
        EXPECT_EQ(envelope["nonce"], "assist-cut");
        EXPECT_EQ(envelope["signature"], "-");
        EXPECT_EQ(envelope["ttl_seconds"], 604800);
        const Bytes payload = *Base64::decode(envelope["ciphertext"].get<std::string>());
        BridgeJSON::requireCanonical(payload);
        const AssistCut cut = AssistCut::decode(BridgeJSON::decode(ByteView(payload)));
        EXPECT_TRUE(AssistCutCeremony::isAuthorized(cut, {me.publicKey().keyID()}, now));
        EXPECT_EQ(cut.groupId, "grp-A");
        EXPECT_EQ(cut.requestId, "g1");
        EXPECT_EQ(cut.issuedAt, now);
    }
    const nlohmann::json printed = nlohmann::json::parse(BridgeJSON::encodeString(receipt.toJSON()));
    EXPECT_EQ(printed["status"], "ok");
    EXPECT_EQ(printed["requestId"], "g1");
    EXPECT_EQ(printed["project"], "family");
    EXPECT_EQ(printed["localRecordRemoved"], true);
    EXPECT_EQ(printed["note"], std::string(AssistCutLane::note));
    EXPECT_EQ(printed.size(), 7u);
}

TEST_F(CutLane, WithoutAMatchingRecordEveryOtherPartyIsReached) {
    OutboundAssistGrant renamed = outboundGrant("g1", now + 2h);
    renamed.responderDisplayName = "Somebody";
    outbound.upsert(renamed);
    const std::vector<std::string> others{ana.publicKey().keyID(), anasLaptop.publicKey().keyID(), cy.publicKey().keyID()};
    EXPECT_EQ(send("billing").deliveredToDeviceIds, others);
    // No record at all: the same, and the removal of nothing still counts as done.
    const AssistCutLane::Receipt again = send("billing", "g-unrecorded");
    EXPECT_EQ(again.deliveredToDeviceIds, others);
    EXPECT_TRUE(again.localRecordRemoved);
}

TEST_F(CutLane, RefusesWithoutAGroupAPeerOrASingleDelivery) {
    EXPECT_EQ(failure("BILLING"), "No group for project BILLING");  // projects match exactly
    EXPECT_EQ(failure("solo"), "No peer device to deliver the cut to in solo");
    fixture.relay().forceAnswer(500);
    EXPECT_EQ(failure("billing"), "The cut could not be delivered to any peer device");
    EXPECT_TRUE(recordHeld());
}

}  // namespace
}  // namespace vantle
