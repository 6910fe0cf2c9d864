// The window's project and organization listings over real registries in a temporary protected
// state: projects merged from the groups, organizations migrated from the groups when none are
// stored, retirement and party counts taken from the stored records.

#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "support/DiagnosticsFixtures.h"
#include "support/GroupFixtures.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// One fixed instant serves as each date in both tests, so no result depends on the clock. It also
// stands as the retirement date of the project "old", where having a date at all is what makes the
// project retired.
const BridgeDate listed = BridgeDate(std::chrono::seconds(1'790'000'000));

// Each group has two equal parties, ana and bo, with one device apiece. That is where the party
// counts of 2 below come from, whatever id, project or name the caller passes.
SecretGroup listedGroup(std::string id, std::string project, std::string name) {
    SecretGroup group = testing::groupOf(std::move(id), std::move(project), std::move(name),
                                         testing::equalPartyOfOneDevice("ana", "Ana", "devkey_00000000000000000000000000000001", listed),
                                         testing::equalPartyOfOneDevice("bo", "Bo", "devkey_00000000000000000000000000000002", listed));
    group.formation = Formation::dualPartyEqual;
    group.createdAt = listed;
    group.updatedAt = listed;
    return group;
}

class RecoveryListings : public ::testing::Test {
protected:
    // Members are constructed in declaration order and destroyed in reverse, so the home exists
    // before the state is set up and outlives it. Keep this order.
    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
};

TEST_F(RecoveryListings, GroupsGiveProjectsAndMigratedOrganizationsWhenNoneAreStored) {
    GroupRegistry groups;
    groups.upsert(listedGroup("grp_b", "web", "web site"));
    groups.upsert(listedGroup("grp_a", "api", "Api"));
    // This is a second registry object, separate from the one written through, so the groups it
    // lists must come from the stored state and not from the memory of the first.
    auto registry = std::make_shared<const GroupRegistry>();

    const auto projects = LocalGroupProjects(registry).localProjects();
    ASSERT_EQ(projects.size(), 2u);
    // "api" was stored second yet is listed first, so the listing does not follow insertion order.
    EXPECT_EQ(projects[0].identifier, "api");
    EXPECT_EQ(projects[1].displayName, "web site");
    EXPECT_EQ(projects[1].partyCount, 2u);
    EXPECT_FALSE(projects[1].isRetired);

    // No organization has been stored, so each group yields one: it takes the group's id and holds
    // the group's single project.
    const auto organizations = LocalOrganizationProjects(std::make_shared<const OrganizationRegistry>(), registry).localOrganizations();
    ASSERT_EQ(organizations.size(), 2u);
    EXPECT_EQ(organizations[0].id, "grp_a");
    ASSERT_EQ(organizations[0].projects.size(), 1u);
    EXPECT_EQ(organizations[0].projects[0].identifier, "api");
    EXPECT_EQ(organizations[0].projects[0].partyCount, 2u);
}

TEST_F(RecoveryListings, StoredOrganizationsCarryRetirementAndTheirGroupsPartyCount) {
    // The group's id equals the organization's id below. That match lets the organization's
    // projects find their party count.
    GroupRegistry().upsert(listedGroup("grp_field", "web", "Field Team"));
    auto member = [](std::string id) {
        return OrganizationMembership(id, id, OrganizationRole::custodian, std::nullopt, std::nullopt, listed);
    };
    OrganizationRegistry organizations;
    organizations.upsert(Organization(
        "grp_field", "Field Team", "ana", {OrganizationProject("web", "Web", std::nullopt), OrganizationProject("old", "Old", listed)},
        {OrganizationMembership("ana", "Ana", OrganizationRole::admin, std::nullopt, std::nullopt, listed), member("bo"), member("cy")},
        std::nullopt, listed, listed));
    const auto listedOrganizations =
        LocalOrganizationProjects(std::make_shared<const OrganizationRegistry>(), std::make_shared<const GroupRegistry>())
            .localOrganizations();
    ASSERT_EQ(listedOrganizations.size(), 1u);
    // A retired project stays in the listing and is only flagged. "web" has no retirement date and
    // "old" has one.
    ASSERT_EQ(listedOrganizations[0].projects.size(), 2u);
    // The group of the organization's id counts two parties, not the three members.
    EXPECT_EQ(listedOrganizations[0].projects[0].partyCount, 2u);
    EXPECT_FALSE(listedOrganizations[0].projects[0].isRetired);
    EXPECT_TRUE(listedOrganizations[0].projects[1].isRetired);
}

}  // namespace
}  // namespace vantle
