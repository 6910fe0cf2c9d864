// Which custodians this computer expects for a project: nothing for a project no organization
// owns; every expected name while this computer's party is not found; its own name dropped (in
// any case or outer spaces, every time it occurs) once it is.

#include "Vantle/Projects/LocalOrganizationExpectations.h"
#include "support/DiagnosticsFixtures.h"
#include "support/GroupFixtures.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

const BridgeDate expectedSeeded = BridgeDate(std::chrono::seconds(1'790'000'000));
const std::string ownKey = "devkey_0000000000000000000000000000000a";

OrganizationMembership expectedEntry(std::string id, std::string name, OrganizationRole role) {
    return OrganizationMembership(std::move(id), std::move(name), role, std::nullopt, std::nullopt, expectedSeeded);
}

class LocalOrganizationExpectationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrganizationRegistry().upsert(
            Organization("grp_field", "Field Team", "me", {OrganizationProject("billing", "Billing", expectedSeeded)},
                         {expectedEntry("me", "Sam", OrganizationRole::admin), expectedEntry("me-2", "SAM", OrganizationRole::custodian),
                          expectedEntry("bo", "Bo", OrganizationRole::custodian), expectedEntry("bo-2", "Bo", OrganizationRole::custodian)},
                         expectedSeeded, expectedSeeded, expectedSeeded));
    }
    void seedGroup(std::string id) {
        SecretGroup group =
            testing::groupOf(std::move(id), "billing", "Field Team", testing::equalPartyOfOneDevice("me", "sam", ownKey, expectedSeeded),
                             testing::equalPartyOfOneDevice("bo", "Bo", "devkey_0000000000000000000000000000000b", expectedSeeded));
        group.formation = Formation::dualPartyEqual;
        GroupRegistry().upsert(group);
    }
    std::optional<CustodianExpectation> ask(std::optional<std::string> key, std::string_view project = "billing") const {
        return LocalOrganizationExpectations(OrganizationRegistry(), GroupRegistry(), [key] { return key; }).expectation(project);
    }

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
};

TEST_F(LocalOrganizationExpectationsTest, TheAnswerFollowsWhetherThisComputerIsFound) {
    const std::vector<std::string> everyone{"Sam", "SAM", "Bo", "Bo"};
    EXPECT_FALSE(ask(ownKey, "loose").has_value());
    EXPECT_EQ(ask(std::nullopt), (CustodianExpectation{everyone, false}));
    EXPECT_EQ(ask(ownKey), (CustodianExpectation{everyone, false})) << "no group yet";
    seedGroup("grp_other");
    EXPECT_EQ(ask(ownKey), (CustodianExpectation{everyone, false})) << "a group of another id is not consulted";
    seedGroup("grp_field");
    EXPECT_EQ(ask("DEVKEY_0000000000000000000000000000000A"), (CustodianExpectation{everyone, false})) << "key ids compare exactly";
    // "bo-2" holds no party of the group: its devices were retired from it.
    EXPECT_EQ(ask(ownKey), (CustodianExpectation{{"Bo"}, true}));
}

// A device retired from the group takes its member out of the expected custodians, so the
// project's folder is not refused for lack of a recipient who can no longer hold its key.
TEST_F(LocalOrganizationExpectationsTest, AMemberWhoseDevicesWereRetiredIsNotExpected) {
    seedGroup("grp_field");
    ASSERT_EQ(ask(ownKey), (CustodianExpectation{{"Bo"}, true}));
    // Bo's devices retired: Bo's party has left the group, which this computer now holds alone.
    SecretGroup alone = *GroupRegistry().group("grp_field");
    alone.parties.pop_back();
    alone.parties.front().role = PartyRole::owner;
    alone.formation = Formation::singleParty;
    GroupRegistry().upsert(alone);
    EXPECT_EQ(ask(ownKey), (CustodianExpectation{{}, true}));
}

}  // namespace
}  // namespace vantle
