// The delivery of the access requests that invites pre-authorized, against the stand-in relay and
// real assist stores: what reaches the invitee's mailbox, which rows leave the store, and what the
// person is told when it works, when it cannot and when it is tried again.

#include "Vantle/Intake/InviteAccessDeliveryDesk.h"
#include "support/AccessRequestFixtures.h"
#include "support/DeskHostDouble.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InviteAccessDelivery : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // The skip returns from SetUp and the test body does not run, so the empty relay_ and
        // desk_ are never dereferenced.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relay_.emplace(folder_.path() / "relay");
        InviteAccessDeliveryDesk::Ports ports;
        // Each call hands out a fresh clone, and the fixture keeps its own identity to compare
        // signatures and key ids with.
        ports.identity = [this] { return std::make_shared<const DeviceIdentity>(devices_.a.clone()); };
        ports.groups = [this] { return groups_; };
        // Read at each delivery, so a test can take the key away and give it back without building
        // a new desk.
        ports.sshPublicKey = [this] { return sshKey_; };
        // Made without a folder, unlike the two stores below. The helpers add() and rows() make
        // theirs the same way and so see the same rows.
        ports.preauthorizations = std::make_shared<const InviteAccessPreauthorizationStore>();
        ports.requests = std::make_shared<const OutboundAccessRequestStore>(stores_);
        ports.grants = std::make_shared<const OutboundAssistStore>(stores_);
        ports.relay = relay_->sharedClient();
        // Runs the job on the spot, so a delivery is over when the call returns and the tests need
        // no waiting.
        ports.background = [](std::function<void()> job) { job(); };
        // The inner cast names the base through which the host is taken as a DeskHost.
        desk_ = std::make_shared<InviteAccessDeliveryDesk>(static_cast<DeskHost&>(static_cast<SecretIntakeHost&>(host_)), std::move(ports));
#endif
    }

    // The callback must have been called by the time deliver() returns, including when there was
    // nothing to send or the sending failed.
    void deliver() {
        bool done = false;
        desk_->deliver([&] { done = true; });
        EXPECT_TRUE(done);
    }

    // Makes a row created an hour ago whose deadline is an hour ahead, so it is live. Without
    // boundTo it stands for an invite that no device has joined yet.
    InviteAccessPreauthorization row(std::string ticket, std::optional<std::string> boundTo) const {
        const BridgeDate now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        InviteAccessPreauthorization row;
        row.ticketId = std::move(ticket);
        row.groupId = group_.id;
        row.project = group_.project;
        row.inviteeDisplayName = "Bob";
        row.accessRequest = {.requestedDays = 7, .reason = "Help with the machine"};
        row.createdAt = now - 1h;
        row.joinDeadline = now + 1h;
        row.responderDeviceKeyId = std::move(boundTo);
        // The device id and the time of binding go together: a row has both or neither.
        if (row.responderDeviceKeyId) row.boundAt = now;
        return row;
    }

    void add(const InviteAccessPreauthorization& r) const { InviteAccessPreauthorizationStore().add(r, std::chrono::system_clock::now()); }
    std::vector<InviteAccessPreauthorization> rows() const {
        return InviteAccessPreauthorizationStore().preauthorizations(std::chrono::system_clock::now());
    }
    // Asks the relay directly, without the desk, for what is waiting for one device in this group.
    std::vector<TaggedPayload> mailboxOf(const DeviceIdentity& device) const {
        return relay_->client().fetch(RelayMessageKinds::accessRequest, GroupId(group_.id), DeviceKeyId(device.publicKey().keyID()));
    }

    testing::TemporaryFolder folder_{"vt-invite-access", "/tmp"};
    testing::ProtectedStateStandIn state_;
    // Built from folder_, which therefore has to be declared above it.
    fs::path stores_ = folder_.path() / "Vidaze/v1";
    testing::AccessDevices devices_;
    SecretGroup group_ = testing::accessGroup(devices_);
    std::vector<SecretGroup> groups_{group_};
    std::optional<std::string> sshKey_ = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop";
    testing::RecordingDeskHost host_;
    std::optional<testing::TrustedRelayStandIn> relay_;
    std::shared_ptr<InviteAccessDeliveryDesk> desk_;
};

// Delivers twice, first with no row at all and then with one that is not bound. An unbound row
// names no device to send to, so it must simply stay.
TEST_F(InviteAccessDelivery, WithoutABoundRowNothingIsTouched) {
    deliver();
    EXPECT_FALSE(fs::exists(stores_ / "outbound-requests.json")) << "no preauthorization file: no other store touched";
    add(row("ticket-unbound", std::nullopt));
    deliver();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_FALSE(fs::exists(stores_ / "outbound-requests.json"));
    // The relay was not even contacted, which an empty mailbox alone would not prove.
    EXPECT_TRUE(relay_->standIn().requestLines().empty());
    EXPECT_TRUE(host_.announced.empty());
    EXPECT_FALSE(host_.errorMessage);
}

TEST_F(InviteAccessDelivery, ABoundRowBecomesOneSignedRequestToTheJoinedDevice) {
    add(row("ticket-bob", devices_.b.publicKey().keyID()));
    deliver();
    const std::vector<TaggedPayload> mailbox = mailboxOf(devices_.b);
    ASSERT_EQ(mailbox.size(), 1u);
    // Decoded from the mailbox as the invitee would receive it, so the checks cover what was sent
    // and not what the desk meant to send.
    const AccessRequest request = AccessRequest::decode(BridgeJSON::decode(ByteView(mailbox[0].payload)));
    EXPECT_TRUE(request.verifySignature());
    EXPECT_EQ(request.requesterKeyId(), devices_.a.publicKey().keyID());
    EXPECT_EQ(request.requesterDisplayName, "Ana");
    EXPECT_EQ(request.requestedDays, 7);
    EXPECT_TRUE(request.id.starts_with("access-v2-"));
    EXPECT_TRUE(request.rendezvousPort);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(host_.announced, std::vector<std::string>{"Sent Bob a 7-day access request"});
    EXPECT_FALSE(host_.errorMessage);

    // A new store object over the same folder, so the pending request is read from what was saved.
    const std::vector<PendingOutboundAccessRequest> pending = OutboundAccessRequestStore(stores_).requests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].responderDisplayName, "Bob");
    EXPECT_EQ(pending[0].project, "payments");
    EXPECT_FALSE(pending[0].jumpUser);
    // Set once the relay has taken the request. After a failed post it is empty, as the next test
    // shows.
    EXPECT_TRUE(pending[0].canonicalSubmittedAt);
}

// Three deliveries of one row: without an SSH key, with a relay that answers 503, and with
// everything in order.
TEST_F(InviteAccessDelivery, FailuresKeepTheRowAndARetryPostsTheSameRequest) {
    add(row("ticket-bob", devices_.b.publicKey().keyID()));
    sshKey_.reset();
    deliver();
    EXPECT_EQ(host_.errorMessage,
              "Could not send Bob the access request their invite pre-authorized: No SSH public key found. "
              "Create one with `ssh-keygen -t ed25519`.");
    EXPECT_EQ(rows().size(), 1u);
    // The missing key is noticed before a request is made, so nothing is saved to try again with.
    EXPECT_FALSE(fs::exists(stores_ / "outbound-requests.json"));

    sshKey_ = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop";
    relay_->standIn().forceAnswer(503, "unavailable");
    deliver();
    EXPECT_EQ(host_.errorMessage, "Could not send Bob the access request their invite pre-authorized: The relay returned HTTP 503.");
    EXPECT_EQ(rows().size(), 1u);
    // The request is saved before it is posted. That is what lets the next delivery send this one
    // and not a second one with another id.
    const std::vector<PendingOutboundAccessRequest> unsent = OutboundAccessRequestStore(stores_).requests();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_FALSE(unsent[0].canonicalSubmittedAt);

    // Lifts the forced answer, so the relay takes posts again.
    relay_->standIn().forceAnswer(std::nullopt);
    deliver();
    const std::vector<TaggedPayload> mailbox = mailboxOf(devices_.b);
    ASSERT_EQ(mailbox.size(), 1u);
    EXPECT_EQ(AccessRequest::decode(BridgeJSON::decode(ByteView(mailbox[0].payload))), unsent[0].request) << "the same request";
    EXPECT_TRUE(rows().empty());
    // The only announcement of the three deliveries. A saved request was found, so the wording
    // differs from that of a first sending.
    EXPECT_EQ(host_.announced, std::vector<std::string>{"Bob already has an access request waiting"});
}

TEST_F(InviteAccessDelivery, ARowWhoseDeviceLeftTheGroupIsDroppedWithoutAWord) {
    // A fresh identity that was never in the group, so no member matches the row's device.
    const DeviceIdentity stranger;
    add(row("ticket-gone", stranger.publicKey().keyID()));
    InviteAccessPreauthorization otherGroup = row("ticket-other-group", devices_.b.publicKey().keyID());
    // Here the device is Bob's and still a member, but the group named is not among those the desk
    // is given.
    otherGroup.groupId = "grp_removed";
    add(otherGroup);
    // Added last, so it is sent only if the two dropped rows do not stop the pass.
    add(row("ticket-bob", devices_.b.publicKey().keyID()));
    deliver();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(mailboxOf(devices_.b).size(), 1u) << "the row after them is still handled";
    EXPECT_EQ(host_.announced, std::vector<std::string>{"Sent Bob a 7-day access request"});
    EXPECT_FALSE(host_.errorMessage);
}

}  // namespace
}  // namespace vantle
