// The request-access lane of the real staged app (`Vantle --request-access …`) over a temporary
// home, the protected-state stand-in and the stand-in relay: its row in the lane table, and a run
// killed between the relay post and its record, after which the next run posts the same request
// again (the peer drops the second copy by its request id).

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "standins/RelayStandIn.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::app;
using testing::staged::stagedBundle;

using testing::staged::LaneRun;

// The app runs as a child process while the test reads and edits the same home through the stores
// in its own process. The override set in SetUp and the VANTLE_TEST_HOME given to the child must
// name the same folder, or the two would see different groups and requests.
class RequestAccessLaneProcess : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
        fs::create_directories(relayFolder_.path());
        // The relay is made after both skips, so it is null in a skipped test. run() reads its
        // address and certificate and therefore needs it.
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder_.path());
#endif
    }
    // The override belongs to the whole process and would otherwise reach later tests, pointing
    // them at a home that has been removed.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    LaneRun run(std::vector<std::string> arguments, std::optional<std::string> crashPoint = std::nullopt) const {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(),
                               "VANTLE_TEST_GROUP=" + state_.group(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_RELAY_BASE_URL=" + relay_->baseURL(),
                               "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay_->certificate().string(),
                               "PATH=/usr/bin:/bin"};
        // The crash point is set for this one child, so a following run() without it goes through
        // to the end.
        if (crashPoint) options.environment.push_back("VANTLE_TEST_CRASH_POINT=" + *crashPoint);
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, 120s);
        // A child killed by signal 9 gives 137. Standard error is not kept.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // This computer's group made by the group lane, with Bob's party and device added.
    void seedGroupWithBob() {
        // The group comes from the real lane, so its stored form is the app's own. A failed
        // ASSERT_EQ leaves this helper only and not the test that called it.
        const LaneRun created = run({"--group-create", "Payments"});
        ASSERT_EQ(created.status, 0) << created.out;
        GroupRegistry registry;
        // This is a copy, and the changes to it reach the disk with the upsert below. The home is
        // fresh for each test, so the group just created is the first one.
        SecretGroup group = registry.groups().at(0);
        group.formation = Formation::dualPartyEqual;
        DeviceKeyReference device;
        // The device's id is derived from its public key, so the two must be set from the same
        // identity.
        device.id = bob_.publicKey().keyID();
        device.publicKey = bob_.publicKey();
        device.addedAt = group.createdAt;
        group.parties.push_back(
            Party{.id = "party-bob", .displayName = "Bob", .role = PartyRole::equal, .devices = {device}, .addedAt = group.createdAt});
        // The loop comes after the new party is added and covers the creator as well, so that
        // every role agrees with the dualPartyEqual formation.
        for (Party& party : group.parties) party.role = PartyRole::equal;
        registry.upsert(group);
        groupId_ = group.id;
    }

    // The lane looks for a public key in the home's .ssh folder, so a test that wants the refusal
    // leaves this call out.
    void writeSSHKey() const {
        fs::create_directories(home_.path() / ".ssh");
        std::ofstream(home_.path() / ".ssh/id_ed25519.pub") << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop\n";
    }

    // The relay's stored envelopes are decoded and the access requests picked out by their nonce
    // "access-req". Their ciphertext field is Base64 over the request's JSON, so no key is needed
    // to read the id. A request posted twice gives its id twice.
    std::vector<std::string> postedRequestIds() const {
        std::vector<std::string> ids;
        for (const std::string& body : relay_->storedBodies()) {
            const RelayEnvelope envelope = RelayEnvelope::decode(viewOf(body));
            const std::optional<Bytes> payload = Base64::decode(envelope.ciphertext);
            if (envelope.nonce == "access-req" && payload) ids.push_back(AccessRequest::decode(BridgeJSON::decode(ByteView(*payload))).id);
        }
        return ids;
    }

    testing::TemporaryFolder home_{"vt-request-access-home"};
    testing::TemporaryFolder runtime_{"vt-request-access-run"};
    testing::TemporaryFolder relayFolder_{"vt-request-access-relay", "/tmp"};
    testing::ProtectedStateStandIn state_;
    std::unique_ptr<standins::RelayStandIn> relay_;
    DeviceIdentity bob_;
    std::string groupId_;
};

TEST_F(RequestAccessLaneProcess, TheLaneAnswersItsGrammarAndItsRefusals) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        int status;
    };
    // Errors in the grammar exit with 64, and a well-formed request for an unknown group exits
    // with 1.
    const std::vector<Case> cases = {
        {{"--request-access"}, "Usage: Vantle --request-access <name> --group <project>", 64},
        {{"--request-access", "Bob", "--group"}, "Missing argument after --group", 64},
        {{"--request-access", "Bob", "--group", "nothere"}, "No group for project 'nothere'.", 1},
    };
    for (const Case& c : cases) {
        const LaneRun lane = run(c.arguments);
        EXPECT_EQ(lane.status, c.status) << lane.out;
        // dump() writes the keys in sorted order without spaces, so message comes before status
        // and the whole line is compared byte for byte.
        EXPECT_EQ(lane.out, nlohmann::json({{"message", c.message}, {"status", "error"}}).dump() + "\n");
    }
    seedGroupWithBob();
    // The group was created as Payments and is asked for as payments, and the lane must still find
    // it. The refusal is then about the missing key.
    const LaneRun noKey = run({"--request-access", "Bob", "--group", "payments", "--wait", "0"});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_EQ(nlohmann::json::parse(noKey.out)["message"], "No SSH public key found. Create one with `ssh-keygen -t ed25519` first.");
    // The key is checked before anything is posted, so the relay must have stored nothing.
    EXPECT_EQ(relay_->storedCount(), 0u);
}

TEST_F(RequestAccessLaneProcess, KilledAfterThePostTheNextRunPostsTheSameRequestAgain) {
    seedGroupWithBob();
    writeSSHKey();
    const LaneRun killed = run({"--request-access", "Bob", "--group", "payments", "--wait", "0"}, "outbound-access-request.posted");
    // Signal 9 cannot be caught, so the app gets no chance to tidy up or print a receipt, and its
    // output is empty.
    EXPECT_EQ(killed.status, 128 + 9) << killed.out;
    EXPECT_TRUE(killed.out.empty());
    ASSERT_EQ(postedRequestIds().size(), 1u);
    // The request is already stored, without a time of submission. It must be saved before the
    // post, because a run killed in between would otherwise leave no id for the next run to use
    // again.
    const std::vector<PendingOutboundAccessRequest> unrecorded = OutboundAccessRequestStore().requests();
    ASSERT_EQ(unrecorded.size(), 1u);
    EXPECT_FALSE(unrecorded[0].canonicalSubmittedAt) << "the post was not recorded";

    const LaneRun resumed = run({"--request-access", "Bob", "--group", "payments", "--wait", "0"});
    // Status 3 means the request is posted and still pending.
    ASSERT_EQ(resumed.status, 3) << resumed.out;
    const nlohmann::json receipt = nlohmann::json::parse(resumed.out);
    EXPECT_EQ(receipt["status"], "pending");
    EXPECT_EQ(receipt["reusedPendingRequest"], true);
    EXPECT_EQ(receipt["requestId"], unrecorded[0].request.id);
    // The relay keeps both copies, so the same id must appear twice. A new id in the second place
    // would reach the peer as a second request.
    EXPECT_EQ(postedRequestIds(), (std::vector<std::string>{unrecorded[0].request.id, unrecorded[0].request.id}));
    // The resumed run got past the point of the kill, so the same stored request now has its time
    // of submission.
    EXPECT_TRUE(OutboundAccessRequestStore().requests().at(0).canonicalSubmittedAt);
}

}  // namespace
}  // namespace vantle
