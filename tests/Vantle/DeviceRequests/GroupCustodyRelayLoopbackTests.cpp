// Two devices hand a group custody root over through the stand-in relay on loopback (real HTTPS,
// the app's relay transport and client), and the possession receipt comes back the same way.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/GroupCustodyCapsuleReceipt.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRelayProtocol/GroupCustodyRelay.h"
#include "standins/RelayStandIn.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vantle {
namespace {

using testing::custodyDevices;
using testing::custodyGroup;
using testing::verifiedRow;

TEST(GroupCustodyRelayLoopback, TwoDevicesThroughTheStandInRelay) {
#if !defined(VANTLE_TEST_HOOKS)
    GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
    vantle::testing::TemporaryFolder folder("vantle-custody-relay", "/tmp");
    standins::RelayStandIn relay(folder.path());
    TestHooks::setHTTPSTrustAnchorsOverride(relay.certificate());
    struct Restore {
        ~Restore() { TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt); }
    } restore;
    const HTTPRelayMailbox client(relay.baseURL());

    const DeviceIdentity& a = custodyDevices().a;
    const DeviceIdentity& b = custodyDevices().b;
    // Each device keeps its own copy of the group, in which both rows are custody-verified.
    const SecretGroup groupAtA = custodyGroup();
    const SecretGroup groupAtB = custodyGroup();

    // 1. A makes the root, keeps its own capsule, and posts the root sealed to B.
    const GroupCustodyRootMaterial root = GroupCustodyCrypto::generate(groupAtA, 1, GroupCustodyDate{790000000.5});
    const DeviceCustodyCapsule capsuleAtA = GroupCustodyCrypto::makeLocalCapsule(root, a, GroupCustodyDate{790000000.75});
    client.post(GroupCustodyCrypto::makeRelayEnvelope(root, a, verifiedRow(b), "custody-root-7f0c", 3600));

    // 2. B fetches and accepts it, stores its capsule and answers with a possession receipt.
    const std::vector<StoredRelayEnvelope> forB = client.list(GroupId("family"), DeviceKeyId(b.publicKey().keyID()));
    ASSERT_EQ(forB.size(), 1u);
    const AcceptedGroupCustodyRoot accepted =
        GroupCustodyCrypto::acceptRelayEnvelope(forB[0], b, verifiedRow(a), "family-secrets", "family", GroupCustodyDate{790000050.125});
    client.ack(EnvelopeId(forB[0].id));
    const GroupCustodyCapsuleReceipt stored(accepted.localCapsule, GroupCustodyCrypto::capsuleID(accepted.localCapsule),
                                            GroupCustodyDate{790000051.0625});
    const GroupCustodyPossessionReceipt receipt = GroupCustodyCrypto::makePossessionReceipt(stored, a.publicKey().keyID(), b);
    client.post(GroupCustodyCrypto::makePossessionEnvelope(receipt, b, verifiedRow(a), groupAtB, "custody-possession-7f0c"));

    // 3. A fetches the receipt and accepts it.
    const std::vector<StoredRelayEnvelope> forA = client.list(GroupId("family"), DeviceKeyId(a.publicKey().keyID()));
    ASSERT_EQ(forA.size(), 1u);
    const GroupCustodyPossessionReceipt back = GroupCustodyCrypto::acceptPossessionEnvelope(forA[0], a, verifiedRow(b), groupAtA);
    EXPECT_EQ(back, receipt);
    EXPECT_EQ(back.capsuleId, stored.capsuleId);

    // Both devices now open the same root from their own capsules.
    const GroupCustodyRootMaterial atA = GroupCustodyCrypto::openLocalCapsule(capsuleAtA, a, "family-secrets", "family");
    const GroupCustodyRootMaterial atB = GroupCustodyCrypto::openLocalCapsule(accepted.localCapsule, b, "family-secrets", "family");
    EXPECT_TRUE(atA.root.equals(atB.root));
    EXPECT_EQ(atA.descriptor, atB.descriptor);
#endif
}

}  // namespace
}  // namespace vantle
