// The retirement plan's refusals and rewritten group, and the retirement lane's body over a real
// registry: facts from an injected target source, and a confirmed retirement that another writer
// races between the lane's read and its write.

#include "Vantle/Groups/GroupLane.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantleDeviceProtocol/GroupDeviceRetirement.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

using testing::custodyDevices;
using testing::custodyParty;
using testing::unverifiedRow;
using testing::verifiedRow;
using Refusal = GroupDeviceRetirement::Refusal;

// Passed as the current time to plan and retire, so it is also the updatedAt expected on a
// rewritten group.
const BridgeDate later = *BridgeJSON::parseDate("2026-03-01T10:00:00Z");

// Party "p1" holds A alone; party "p2" holds B and C.
SecretGroup retirementGroup() {
    // The second party gets C as an extra, unverified row, so that retiring C still leaves B there
    // and the refusal for a party's only device does not arise. C is pushed last, which the plan
    // test relies on when it removes it with pop_back.
    SecretGroup group = testing::custodyGroup("grp", "payments");
    DeviceKeyReference c = unverifiedRow(custodyDevices().c);
    c.label = "Old laptop";
    group.parties[1].devices.push_back(c);
    return group;
}

// Plans, facts and receipts name devices by key ID, so the tests compare these strings rather than
// the identities.
const std::string a = custodyDevices().a.publicKey().keyID();
const std::string b = custodyDevices().b.publicKey().keyID();
const std::string c = custodyDevices().c.publicKey().keyID();

TEST(GroupDeviceRetirementPlan, RefusalsComeInTheirOrderAndAPermittedPlanChangesOnlyTheParty) {
    const SecretGroup group = retirementGroup();
    // The facts hold the local device's key ID, if there is one, followed by the two sets of
    // targeted key IDs behind the grant and request refusals.
    struct Case {
        std::string device;
        GroupDeviceRetirement::Facts facts;
        std::vector<Refusal> refusals;
    };
    // Refusals are gathered in a fixed order, not cut off at the first. A is both the local device
    // and the sole device of its party, so it yields two; with no local device known, just the
    // second remains. Targets that name B do not hold back C, and an unknown device yields
    // deviceNotInGroup alone.
    const std::vector<Case> cases = {
        {"devkey_nobody", {a, {}, {}}, {Refusal::deviceNotInGroup}},
        {a, {a, {}, {}}, {Refusal::localDevice, Refusal::onlyDeviceOfParty}},
        {a, {std::nullopt, {}, {}}, {Refusal::onlyDeviceOfParty}},
        {c, {a, {c}, {c}}, {Refusal::liveAssistGrant, Refusal::pendingRequest}},
        {c, {c, {c}, {c}}, {Refusal::localDevice, Refusal::liveAssistGrant, Refusal::pendingRequest}},
        {c, {a, {b}, {b}}, {}},
    };
    for (const Case& test : cases) {
        const GroupDeviceRetirement::Plan plan = GroupDeviceRetirement::plan(group, test.device, test.facts, later);
        EXPECT_EQ(plan.refusals, test.refusals) << test.device;
        EXPECT_EQ(plan.permitted(), test.refusals.empty());
        // A rewritten group is present exactly when there are no refusals, so a caller can't find
        // something to write in a refused plan.
        EXPECT_EQ(plan.retired.has_value(), test.refusals.empty());
    }

    const GroupDeviceRetirement::Plan missing = GroupDeviceRetirement::plan(group, "devkey_nobody", {}, later);
    EXPECT_FALSE(missing.partyDisplayName);
    EXPECT_TRUE(missing.remainingDeviceKeyIds.empty());

    const GroupDeviceRetirement::Plan plan = GroupDeviceRetirement::plan(group, c, {a, {}, {}}, later);
    EXPECT_EQ(plan.partyDisplayName, "Person p2");
    EXPECT_EQ(plan.deviceLabel, "Old laptop");
    EXPECT_TRUE(plan.hadRetainedPublicKey);
    EXPECT_EQ(plan.remainingDeviceKeyIds, std::vector<std::string>{b});
    // The expected group starts as a copy of the input, loses C and takes the new time. Comparing
    // whole groups then catches a change to any other compared field.
    SecretGroup expected = group;
    expected.parties[1].devices.pop_back();
    expected.updatedAt = later;
    EXPECT_EQ(*plan.retired, expected);

    // A group that was invalid already yields nothing to write.
    SecretGroup invalid = group;
    // Clearing the display name makes the group invalid. The refusal is then deviceNotInGroup
    // although C is in the group, and the party's name is still filled in.
    invalid.displayName.clear();
    const GroupDeviceRetirement::Plan refused = GroupDeviceRetirement::plan(invalid, c, {a, {}, {}}, later);
    EXPECT_EQ(refused.refusals, std::vector<Refusal>{Refusal::deviceNotInGroup});
    EXPECT_EQ(refused.partyDisplayName, "Person p2");
    EXPECT_FALSE(refused.retired);
}

// Answers the lane's questions about targets from plain sets that each test fills in. The date
// passed by the lane is ignored, so expiry plays no part here.
class ScriptedTargets final : public GroupLane::RetirementTargetSource {
public:
    std::set<std::string> liveGrantTargets(BridgeDate) override {
        // The hook runs while the lane is still gathering facts, which lets a test change the
        // registry in the middle of a retire call. Calling an empty std::function throws, hence
        // the check.
        if (duringRead) duringRead();
        return live;
    }
    std::set<std::string> pendingAccessRequestTargets(BridgeDate) override { return accessRequests; }
    std::set<std::string> pendingPeerSecretEntryTargets(BridgeDate) override { return peerEntries; }
    std::set<std::string> live, accessRequests, peerEntries;
    std::function<void()> duringRead;
};

class GroupRetireLane : public ::testing::Test {
protected:
    void SetUp() override { registry_.upsert(retirementGroup()); }
    // Members are built in declaration order and destroyed in reverse, so the protected state is
    // in place before the registry exists and outlasts it.
    testing::ProtectedStateStandIn state_;
    GroupRegistry registry_{"Groups"};
    ScriptedTargets targets_;
};

TEST_F(GroupRetireLane, TheSourcesTargetsRefuseAndNothingIsWritten) {
    targets_.live = {c};
    // Just the peer entry set names C, while accessRequests stays empty. That one source must be
    // enough to produce the "pending-request" refusal.
    targets_.peerEntries = {c};
    // Held as a copy, so the comparison after the call shows whether the registry changed.
    const auto before = registry_.groups();
    const GroupLane::RetireOutcome outcome = GroupLane::retire(registry_, "payments", c, true, a, targets_, later);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.receipt.status, "refused");
    EXPECT_EQ(outcome.receipt.refusals, (std::vector<std::string>{"live-assist-grant", "pending-request"}));
    EXPECT_TRUE(outcome.receipt.confirmed);
    EXPECT_EQ(registry_.groups(), before);

    // A project with no group is an exception, not a receipt with the status "refused".
    EXPECT_THROW(GroupLane::retire(registry_, "elsewhere", c, true, a, targets_, later), GroupLane::GroupLaneError);
}

TEST_F(GroupRetireLane, AConfirmedRetirementKeepsAChangeMadeSinceItsRead) {
    // While the lane gathers its facts, another process adds a device to the other party.
    const DeviceIdentity joined;
    // This write lands inside the retire call, after the lane has begun. If the lane saved the
    // group it read at the start, the joined device would vanish, so the removal has to be applied
    // to the group as stored at the time of writing.
    targets_.duringRead = [&] {
        SecretGroup group = registry_.groups().front();
        group.parties[0].devices.push_back(verifiedRow(joined));
        registry_.upsert(group);
    };
    const GroupLane::RetireOutcome outcome = GroupLane::retire(registry_, "payments", c, true, a, targets_, later);
    ASSERT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.receipt.status, "retired");

    const SecretGroup stored = registry_.groups().front();
    // The size is asserted first because the next line indexes the second device.
    ASSERT_EQ(stored.parties[0].devices.size(), 2u) << "the join was erased";
    EXPECT_EQ(stored.parties[0].devices[1].id, joined.publicKey().keyID());
    ASSERT_EQ(stored.parties[1].devices.size(), 1u);
    EXPECT_EQ(stored.parties[1].devices[0].id, b);
    EXPECT_EQ(stored.updatedAt, later);
}

// The retired device re-sends the join of the invite it answered: the ticket no longer admits it.
TEST_F(GroupRetireLane, ARetiredDeviceCannotComeBackWithTheJoinOfItsEarlierInvite) {
    const IssuedInviteStore issued;
    // The ticket is recorded four hours before the retirement and expires twenty hours after it.
    // The last claim comes one hour after, so its refusal can only be due to the retirement and
    // not to the expiry.
    issued.record(IssuedInvite{.ticketId = "t-cy",
                               .groupId = "grp",
                               .inviteeDisplayName = "Cy",
                               .inviteeRole = "equal",
                               .expiresAt = later + std::chrono::hours(20)},
                  later - std::chrono::hours(4));
    JoinRequest join;
    join.ticketId = "t-cy";
    join.groupId = "grp";
    join.inviteeDisplayName = "Cy";
    join.inviteeRole = "equal";
    join.inviteePublicKey = custodyDevices().c.publicKey();
    // C answers the ticket first, which makes the later claims repeats from the key already
    // admitted.
    ASSERT_TRUE(issued.claim(join, later - std::chrono::hours(3)));

    // A refused retirement leaves the ticket as it was.
    targets_.live = {c};
    ASSERT_EQ(GroupLane::retire(registry_, "payments", c, true, a, targets_, later).exitCode, 2);
    EXPECT_TRUE(issued.claim(join, later));
    targets_.live.clear();

    ASSERT_EQ(GroupLane::retire(registry_, "payments", c, true, a, targets_, later).exitCode, 0);
    // The test never calls the invite store's retireDevice itself. The mark on the ticket
    // therefore comes from the lane's successful retirement.
    EXPECT_FALSE(issued.claim(join, later + std::chrono::hours(1)));
    EXPECT_EQ(issued.invites().at(0).retiredDeviceKeyIds, std::vector<std::string>{c});
}

}  // namespace
}  // namespace vantle
