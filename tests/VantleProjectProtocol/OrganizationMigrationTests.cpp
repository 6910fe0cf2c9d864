// The start-up migration: every group gets one organization with its id, once; nothing else
// makes one.

#include "OrganizationFixtures.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleProjectProtocol/OrganizationError.h"
#include "VantleProjectProtocol/OrganizationMigration.h"
#include "VantleRecoveryChannel/RecoveryControlDirectory.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::organizationDate;
using testing::organizationIdsOf;
using testing::readText;
using testing::writeText;

Party partyOf(std::string id, std::string displayName, PartyRole role, BridgeDate addedAt, int device) {
    Party party;
    party.id = std::move(id);
    party.displayName = std::move(displayName);
    party.role = role;
    DeviceKeyReference reference;
    const std::string digits = std::to_string(device);
    reference.id = "devkey_" + std::string(32 - digits.size(), '0') + digits;
    reference.addedAt = addedAt;
    party.devices = {reference};
    party.addedAt = addedAt;
    return party;
}

SecretGroup groupOf(std::string id, Formation formation, std::vector<Party> parties) {
    SecretGroup group;
    group.id = id;
    group.project = id + "-project";
    group.displayName = "Group " + id;
    group.formation = formation;
    group.parties = std::move(parties);
    group.createdAt = organizationDate;
    group.updatedAt = organizationDate + std::chrono::hours(2);
    return group;
}

SecretGroup singleGroup(std::string id, int device) {
    return groupOf(id, Formation::singleParty, {partyOf(id + "-owner", "Owner of " + id, PartyRole::owner, organizationDate, device)});
}

class OrganizationMigrationTest : public ::testing::Test {
protected:
    testing::ProtectedStateStandIn state_;
    GroupRegistry groups_;
    OrganizationRegistry organizations_;
};

TEST(OrganizationMigrationRecord, EachFormationGetsItsAdminAndCustodians) {
    const BridgeDate early = organizationDate - std::chrono::hours(1);
    const BridgeDate late = organizationDate + std::chrono::hours(1);
    const struct {
        const char* situation;
        SecretGroup group;
        std::string originator;
    } rows[] = {
        {"a single party: its owner", singleGroup("solo", 1), "solo-owner"},
        {"two equal parties: the one added first",
         groupOf("pair", Formation::dualPartyEqual,
                 {partyOf("later", "Later", PartyRole::equal, late, 1), partyOf("earlier", "Earlier", PartyRole::equal, early, 2)}),
         "earlier"},
        {"two equal parties added at once: the first in party order",
         groupOf("tie", Formation::dualPartyEqual,
                 {partyOf("first", "First", PartyRole::equal, early, 1), partyOf("second", "Second", PartyRole::equal, early, 2)}),
         "first"},
        {"a successor added before the primary: the successor",
         groupOf("line", Formation::primarySuccessor,
                 {partyOf("primary", "Primary", PartyRole::primary, late, 1), partyOf("heir", "Heir", PartyRole::successor, early, 2),
                  partyOf("heir-2", "Heir 2", PartyRole::successor, early, 3)}),
         "heir"},
    };
    for (const auto& row : rows) {
        const Organization made = OrganizationMigration::organization(row.group);
        EXPECT_NO_THROW(made.validate()) << row.situation;
        EXPECT_EQ(made.id, row.group.id) << row.situation;
        EXPECT_EQ(made.displayName, row.group.displayName) << row.situation;
        EXPECT_EQ(made.originatorPartyId, row.originator) << row.situation;
        EXPECT_EQ(made.projects, (std::vector<OrganizationProject>{OrganizationProject(row.group.project, row.group.displayName, {})}))
            << row.situation;
        ASSERT_EQ(made.members.size(), row.group.parties.size()) << row.situation;
        for (std::size_t index = 0; index < made.members.size(); ++index) {
            const Party& party = row.group.parties[index];
            const OrganizationRole role = party.id == row.originator ? OrganizationRole::admin : OrganizationRole::custodian;
            EXPECT_EQ(made.members[index],
                      OrganizationMembership(party.id, party.displayName, role, std::nullopt, std::nullopt, party.addedAt))
                << row.situation;
        }
        EXPECT_FALSE(made.retiredAt) << row.situation;
        EXPECT_EQ(made.createdAt, row.group.createdAt) << row.situation;
        EXPECT_EQ(made.updatedAt, row.group.updatedAt) << row.situation;
    }
}

TEST_F(OrganizationMigrationTest, WithoutGroupsNothingIsMade) {
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 0u);
    EXPECT_FALSE(fs::exists(organizations_.directory()));
    EXPECT_FALSE(fs::exists(groups_.directory()));
}

// Every start runs the migration, and nearly every computer has no group: then the organizations
// are not read at all, so even a registry that would not decode is left alone and costs nothing.
TEST_F(OrganizationMigrationTest, WithoutGroupsTheOrganizationsAreNotRead) {
    organizations_.remove("nothing");
    writeText(organizations_.file(), "{not json");
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 0u);
    EXPECT_EQ(readText(organizations_.file()), "{not json");
}

// A start first asks whether the group file may be there, with one call that opens and makes
// nothing; only a yes reaches the registries.
TEST_F(OrganizationMigrationTest, AStartProbesForTheGroupFileBeforeReachingTheRegistries) {
    const fs::path groupFile = fs::path(GroupRegistry::defaultFolder) / std::string(GroupRegistry::fileName);
    EXPECT_FALSE(ProtectedFolder::mayHold(groupFile));
    OrganizationMigration::run();
    EXPECT_FALSE(fs::exists(groups_.directory()));
    EXPECT_FALSE(fs::exists(organizations_.directory()));
    // A path that is not plain is never answered no.
    for (const char* unplain : {"", "/etc/passwd", "Groups/../groups.json"}) EXPECT_TRUE(ProtectedFolder::mayHold(unplain)) << unplain;

    groups_.upsert(singleGroup("alpha", 1));
    EXPECT_TRUE(ProtectedFolder::mayHold(groupFile));
    OrganizationMigration::run();
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha"}));
}

// While a recovery lease stands, the groups may be a restore's half-written state (a kill between
// the group registry and the organizations): no organization is made from them until the lease
// is gone, so a rollback leaves nothing the retry of the restore would find in its way.
TEST_F(OrganizationMigrationTest, NothingIsMadeWhileARecoveryLeaseStands) {
    groups_.upsert(singleGroup("alpha", 1));
    const ProtectedFolder control =
        ProtectedFolder::open(fs::path(RecoveryControlDirectory::parentName) / std::string(RecoveryControlDirectory::folderName));
    control.writeAtomically(RecoveryIsolationLeaseStore::documentName, bytesOf("{}"));
    OrganizationMigration::run();
    EXPECT_FALSE(fs::exists(organizations_.file())) << "an organization was made from a restore's group";

    (void)control.remove(std::string(RecoveryIsolationLeaseStore::documentName));
    OrganizationMigration::run();
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha"}));
}

TEST_F(OrganizationMigrationTest, EveryGroupGetsOneOrganizationOnceAndARemovedOneComesBackWhileItsGroupStays) {
    for (const char* id : {"alpha", "beta", "gamma"}) groups_.upsert(singleGroup(id, static_cast<int>(id[0])));
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 3u);
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha", "beta", "gamma"}));

    // A second run changes nothing, byte for byte.
    const std::string before = readText(organizations_.file());
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 0u);
    EXPECT_EQ(readText(organizations_.file()), before);

    // An organization edited since is never compared with its group again.
    Organization renamed = *organizations_.organization("beta");
    renamed.displayName = "Renamed";
    organizations_.upsert(renamed);
    // A group made later gets its organization at the next run.
    groups_.upsert(singleGroup("delta", 4));
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 1u);
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
    EXPECT_EQ(organizations_.organization("beta")->displayName, "Renamed");

    // An organization removed with its group stays removed; one whose group remains is made again.
    organizations_.remove("gamma");
    groups_.remove("gamma");
    organizations_.remove("alpha");
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 1u);
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"beta", "delta", "alpha"}));
    // An organization whose group is gone stays.
    groups_.remove("delta");
    EXPECT_EQ(OrganizationMigration::reconcile(groups_, organizations_), 0u);
    EXPECT_TRUE(organizations_.organization("delta"));
}

TEST_F(OrganizationMigrationTest, ARunStopsAtARecordTheRulesRefuseAndTriesItAgainLater) {
    groups_.upsert(singleGroup("alpha", 1));
    groups_.upsert(singleGroup("beta", 2));
    groups_.upsert(singleGroup("gamma", 3));
    // A group file changed by other means: a party whose name no rule admits, and a group without
    // parties.
    std::string text = readText(groups_.file());
    text.replace(text.find("Owner of beta"), 13, " padded");
    writeText(groups_.file(), text);
    try {
        (void)OrganizationMigration::reconcile(groups_, organizations_);
        FAIL() << "the run went past the refused record";
    } catch (const OrganizationError& error) {
        EXPECT_STREQ(error.what(), "An organization member is invalid");
    }
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha"}));

    text.replace(text.find(" padded"), 7, "Owner of beta");
    const std::size_t parties = text.find("\"parties\":[", text.find("\"id\":\"gamma\""));
    ASSERT_NE(parties, std::string::npos);
    text.replace(parties, text.find("],\"project\"", parties) + 1 - parties, "\"parties\":[]");
    writeText(groups_.file(), text);
    EXPECT_THROW((void)OrganizationMigration::reconcile(groups_, organizations_), OrganizationError);
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha", "beta"}));
    // run() swallows the same failure, and a start goes on.
    OrganizationMigration::run();
    EXPECT_EQ(organizationIdsOf(organizations_.organizations()), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(OrganizationMigrationTest, AnUnreadableRegistryStopsTheRunButNotTheStart) {
    groups_.upsert(singleGroup("alpha", 1));
    organizations_.remove("nothing");
    writeText(organizations_.file(), "{not json");
    EXPECT_THROW((void)OrganizationMigration::reconcile(groups_, organizations_), DocumentError);
    OrganizationMigration::run();
    EXPECT_EQ(readText(organizations_.file()), "{not json");
}

}  // namespace
}  // namespace vantle
