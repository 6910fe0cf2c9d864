// The organization rules and the service that keeps organizations and groups in step: the admin
// rules with their sentences, resolving, renaming with the group, the deletion blockers and a
// deletion, project identifier changes, and a change cut short between its two writes finished
// at the next start.

#include "Vantle/Projects/LocalProjectLifecycleFacts.h"
#include "Vantle/Projects/OrganizationGovernance.h"
#include "Vantle/Projects/OrganizationLifecycleService.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleProjectProtocol/OrganizationLifecycleJournal.h"
#include "VantleProjectProtocol/OrganizationMigration.h"
#include "support/DiagnosticsFixtures.h"
#include "support/GroupFixtures.h"
#include "support/ManualClock.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// Checks the admin rules on plain organization values first, then the service that writes
// organizations and groups together, then the recovery of a change cut short. The organization and
// the group share the id grp_field, and the service tests start with both stored. The recovery
// tests let a child process exit inside carryOut and then call OrganizationMigration::run in the
// parent, which plays the part of the next start. The facts about projects come from replaceable
// sources, so phrase roots and failures can be set per test.
const BridgeDate seeded = BridgeDate(std::chrono::seconds(1'790'000'000));

OrganizationMembership entry(std::string id, std::string name, OrganizationRole role, std::optional<std::string> person = std::nullopt) {
    return OrganizationMembership(std::move(id), std::move(name), role, std::nullopt, std::move(person), seeded);
}

// Ana (originator, admin), Ana's laptop (her second computer, a custodian), Bo (custodian), Cy
// (scoped member of "web").
Organization fieldTeam() {
    // The entry helper leaves the project scope empty, so Cy's is added afterwards.
    OrganizationMembership cy = entry("cy", "Cy", OrganizationRole::scopedMember);
    cy.projectScope = std::vector<std::string>{"web"};
    return Organization("grp_field", "Field Team", "ana",
                        {OrganizationProject("billing", "Billing", std::nullopt), OrganizationProject("web", "Web", std::nullopt)},
                        {entry("ana", "Ana", OrganizationRole::admin, "ana"),
                         entry("ana-laptop", "Ana's laptop", OrganizationRole::custodian, "ana"),
                         entry("bo", "Bo", OrganizationRole::custodian), cy},
                        std::nullopt, seeded, seeded);
}

// The group is keyed by "billing", the organization's first project, and holds Ana and Bo as
// parties. That key is why billing cannot be deleted on its own and why changing its identifier
// has to reach the group too.
SecretGroup fieldGroup() {
    SecretGroup group = testing::groupOf("grp_field", "billing", "Field Team",
                                         testing::equalPartyOfOneDevice("ana", "Ana", "devkey_00000000000000000000000000000001", seeded),
                                         testing::equalPartyOfOneDevice("bo", "Bo", "devkey_00000000000000000000000000000002", seeded));
    group.formation = Formation::dualPartyEqual;
    group.createdAt = seeded;
    group.updatedAt = seeded;
    return group;
}

// Turns a refusal into text that can be compared. A step that does not throw gives "no error",
// which matches none of the expected sentences, so a missing refusal fails the test instead of
// passing unnoticed.
std::string sentenceOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Names are matched without regard to case or outer spaces, but most refusals repeat them as
// typed: " ana " finds Ana and gives " ana  is already an admin" with both spaces kept. The
// second-computer sentence uses the stored name instead, so "ana's LAPTOP" comes back as "Ana's
// laptop".
TEST(OrganizationGovernance, EachRefusalSaysItsSentenceWithTheNameAsTyped) {
    const Organization team = fieldTeam();
    const struct {
        const char* situation;
        std::function<void()> step;
        std::string sentence;
    } cases[] = {
        {"promote an unknown name", [&] { (void)OrganizationGovernance::promoted(team, "Zed"); },
         "Zed is not a member of this organization"},
        {"promote an admin", [&] { (void)OrganizationGovernance::promoted(team, " ana "); }, " ana  is already an admin"},
        {"promote a scoped member", [&] { (void)OrganizationGovernance::promoted(team, "cy"); },
         "cy is a scoped member, not a custodian — only a custodian can be promoted"},
        {"promote an admin's second computer", [&] { (void)OrganizationGovernance::promoted(team, "ana's LAPTOP"); },
         "Ana's laptop is recorded as another machine belonging to Ana, who already administers this organization, so promoting "
         "it would add no one — if Ana's laptop is really someone else, say so with `--organization-identify` first."},
        {"demote a custodian", [&] { (void)OrganizationGovernance::demoted(team, "Bo"); }, "Bo is not an admin"},
        {"demote the originator", [&] { (void)OrganizationGovernance::demoted(team, "Ana"); },
         "The originator stays an admin; promote another admin before changing anything else"},
    };
    for (const auto& row : cases) {
        // Adds the situation to a failure message, since the rows share one assertion.
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(sentenceOf(row.step), row.sentence);
    }
}

TEST(OrganizationGovernance, PromotionAndDemotionCountEntriesNotPeople) {
    testing::ManualClock clock;
    Organization team = fieldTeam();
    // The changed organization is the return value, so it must be assigned back. The clock passed
    // in supplies updatedAt, which makes the date checkable.
    team = OrganizationGovernance::promoted(team, "  bo ", clock);
    EXPECT_EQ(team.members[2].role, OrganizationRole::admin);
    EXPECT_EQ(team.updatedAt, clock.now());
    team = OrganizationGovernance::demoted(team, "BO", clock);
    EXPECT_EQ(team.members[2].role, OrganizationRole::custodian);

    // The only admin entry that is not the originator's cannot go either once it is the last one.
    Organization alone = fieldTeam();
    // With Ana no longer the originator, the originator rule does not answer first and the
    // last-admin rule is reached: there is one admin entry, and removing it would leave none.
    alone.originatorPartyId = "gone";
    EXPECT_EQ(sentenceOf([&] { (void)OrganizationGovernance::demoted(alone, "Ana"); }), "An organization cannot be left without an admin");

    // One person with two admin entries may lose one of them.
    Organization twice = fieldTeam();
    // The role is set directly because promoted refuses a second machine of an existing admin.
    // There are now two admin entries for one person; a rule that counted people would see one and
    // refuse, while counting entries lets the laptop go and leaves Ana.
    twice.members[1].role = OrganizationRole::admin;
    twice = OrganizationGovernance::demoted(twice, "Ana's laptop", clock);
    EXPECT_EQ(twice.distinctAdminCount(), 1u);
}

class OrganizationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        organizations_.upsert(fieldTeam());
        groups_.upsert(fieldGroup());
    }

    // Facts with a phrase root held for the projects named.
    OrganizationLifecycleService serviceHolding(std::vector<std::string> roots = {}) {
        // Sources other than roots keep their defaults, so a phrase root is the one fact these
        // tests can switch on.
        LocalProjectLifecycleFacts::Sources sources;
        sources.roots = [roots] { return roots; };
        return OrganizationLifecycleService(organizations_, groups_,
                                            std::make_shared<LocalProjectLifecycleFacts>(organizations_, std::move(sources)), clock_);
    }

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
    testing::ManualClock clock_;
    // The tests change data through a service, or in a child process, and then read it through
    // these members. That works because the registries read stored state and do not keep a private
    // copy in memory.
    OrganizationRegistry organizations_;
    GroupRegistry groups_;
};

TEST_F(OrganizationServiceTest, ResolveTriesIdThenNameThenProject) {
    OrganizationLifecycleService service = serviceHolding();
    EXPECT_EQ(service.resolve("GRP_FIELD").id, "grp_field");
    EXPECT_EQ(service.resolve("  field team\n").id, "grp_field");
    EXPECT_EQ(service.resolve("web").id, "grp_field");
    // The three lookups differ in strictness. An id ignores case but not spaces, a name ignores
    // both, and a project id must match exactly, which is why the same word in capitals fails
    // below.
    EXPECT_EQ(sentenceOf([&] { (void)service.resolve(" grp_field "); }), "No organization matches ' grp_field '");
    EXPECT_EQ(sentenceOf([&] { (void)service.resolve("WEB"); }), "No organization matches 'WEB'");
}

TEST_F(OrganizationServiceTest, RenameCarriesTheGroupAlongAndRestoreOnlyMovesTheDate) {
    OrganizationLifecycleService service = serviceHolding();
    const Organization renamed = service.renameOrganization("grp_field", "Field Crew");
    EXPECT_EQ(renamed.displayName, "Field Crew");
    EXPECT_EQ(organizations_.organization("grp_field")->displayName, "Field Crew");
    // The group has its own copy of the display name, so a rename that wrote the organization
    // alone would leave the two apart.
    EXPECT_EQ(groups_.group("grp_field")->displayName, "Field Crew");
    EXPECT_EQ(groups_.group("grp_field")->updatedAt, clock_.now());

    // Moves the clock past the rename's date, so that the check on updatedAt can tell the
    // restore's write from the earlier one.
    clock_.advance(std::chrono::seconds(5));
    // The organization was not retired at this point; restoring it is still accepted and leaves
    // the name alone.
    const Organization restored = service.restoreOrganization("Field Crew");
    EXPECT_FALSE(restored.isRetired());
    EXPECT_EQ(restored.updatedAt, clock_.now());
    EXPECT_EQ(restored.displayName, "Field Crew");
}

TEST_F(OrganizationServiceTest, BlockersNameEveryDependencyAndRefuseTheDeletion) {
    OrganizationLifecycleService service = serviceHolding({"web"});
    // The counts come back in another order than they go in: the first argument, 2, is the device
    // confirmations and appears in the third line. The phrase root comes from the facts and not
    // from an argument.
    const std::vector<std::string> blockers = service.organizationDeletionBlockers(fieldTeam(), 2, 1, 1);
    EXPECT_EQ(blockers,
              (std::vector<std::string>{"Web: this computer holds its Recovery Phrase", "1 stored recovery capsule(s) belong to it",
                                        "2 device confirmation(s) were recorded for it", "1 recovery bundle(s) were built for it"}));
    // Zero counts add nothing, so what remains is the phrase root held for web.
    EXPECT_TRUE(service.organizationDeletionBlockers(fieldTeam(), 0, 0, 0).size() == 1);
    EXPECT_EQ(sentenceOf([&] {
                  // The list given by the caller is what decides and what is quoted, joined here
                  // as "a, b, and c". The call further down passes an empty list and succeeds
                  // although the root for web is still held, so a caller must collect the blockers
                  // first.
                  service.deleteOrganization("grp_field", {"a", "b", "c"});
              }),
              "Field Team cannot be deleted because a, b, and c. Retire it instead — it leaves the active list and keeps everything.");
    EXPECT_TRUE(organizations_.organization("grp_field").has_value());

    service.deleteOrganization("field team", {});
    EXPECT_FALSE(organizations_.organization("grp_field").has_value());
    EXPECT_FALSE(groups_.group("grp_field").has_value());
    // Nothing is left for the next start to finish.
    OrganizationMigration::run();
    EXPECT_TRUE(organizations_.organizations().empty());
}

TEST_F(OrganizationServiceTest, ProjectChangesKeepTheGroupKeyedAndRefuseWhatItPins) {
    OrganizationLifecycleService service = serviceHolding({"web"});
    EXPECT_EQ(sentenceOf([&] { (void)service.deleteProject("billing"); }),
              "billing is the project Field Team's custody records are keyed by, so it cannot be removed on its own. Delete or retire "
              "the organization instead.");
    EXPECT_EQ(sentenceOf([&] { (void)service.changeProjectIdentifier("nope", "other"); }),
              "No project called 'nope' exists on this computer");
    // Web has a phrase root on this computer in this setup and its identifier change is refused,
    // while billing, which has none, can be changed below. The check asks for a refusal without
    // fixing its wording.
    EXPECT_NE(sentenceOf([&] { (void)service.changeProjectIdentifier("web", "site"); }), "no error");

    const Organization moved = service.changeProjectIdentifier("billing", "payments");
    EXPECT_EQ(moved.projects[0].id, "payments");
    // The group's key follows the new identifier; left at billing, it would name a project the
    // organization no longer lists.
    EXPECT_EQ(groups_.group("grp_field")->project, "payments");

    const Organization retired = service.retireProject("payments");
    EXPECT_TRUE(retired.projects[0].isRetired());
    // The minute makes a rewritten date visible: retiring a project again must keep the date of
    // the first retirement.
    clock_.advance(std::chrono::seconds(60));
    EXPECT_EQ(service.retireProject("payments").projects[0].retiredAt, retired.projects[0].retiredAt);
}

// A child killed between the two writes of a rename: the group holds the new name, the
// organization the old. The next start finishes the rename.
TEST_F(OrganizationServiceTest, ARenameKilledBetweenItsWritesIsFinishedAtTheNextStart) {
    const int status = testing::runInChild([&] {
        OrganizationLifecycleService service = serviceHolding();
        const Organization before = *organizations_.organization("grp_field");
        Organization after = before;
        after.displayName = "Field Crew";
        SecretGroup group = *groups_.group("grp_field");
        SecretGroup renamed = group;
        renamed.displayName = "Field Crew";
        // The record lists the group before and after, then the organization before and after. It
        // must be stored before the step runs, since the child ends inside the step and the parent
        // has nothing else to finish the rename from.
        OrganizationLifecycleJournal::carryOut(groups_, organizations_, {"grp_field", group, renamed, before, after}, [&] {
            groups_.upsert(renamed);
            ::_exit(9);  // as a kill would: nothing after this runs
        });
    });
    // Exit code 9 shows that the child got as far as the exit inside the step and did not end some
    // other way.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    // The half-done state is checked first; otherwise the recovery below could pass with nothing
    // to do.
    EXPECT_EQ(groups_.group("grp_field")->displayName, "Field Crew");
    EXPECT_EQ(organizations_.organization("grp_field")->displayName, "Field Team");

    OrganizationMigration::run();
    // The recovery goes forward to the new name. It does not put the group back to the old one.
    EXPECT_EQ(organizations_.organization("grp_field")->displayName, "Field Crew");
    EXPECT_EQ(groups_.group("grp_field")->displayName, "Field Crew");
}

// A deletion killed after the organization went: without the record, the start-up migration would
// make the organization again from the group left behind.
TEST_F(OrganizationServiceTest, ADeletionKilledBetweenItsWritesIsFinishedNotUndone) {
    const Organization organization = *organizations_.organization("grp_field");
    const SecretGroup group = *groups_.group("grp_field");
    const int status = testing::runInChild([&] {
        // Both after sides are empty, which makes this record a deletion of the group and the
        // organization.
        OrganizationLifecycleJournal::carryOut(groups_, organizations_, {"grp_field", group, std::nullopt, organization, std::nullopt},
                                               [&] {
                                                   organizations_.remove("grp_field");
                                                   ::_exit(9);
                                               });
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    // The group is still stored at this point, so its absence after the run is the work of the
    // recovery.
    ASSERT_TRUE(groups_.group("grp_field").has_value());

    OrganizationMigration::run();
    EXPECT_FALSE(groups_.group("grp_field").has_value());
    EXPECT_FALSE(organizations_.organization("grp_field").has_value());
}

// A record whose organization another writer changed since is not rolled over that change.
TEST_F(OrganizationServiceTest, ALeftChangeNeverOverwritesALaterWriter) {
    const Organization before = *organizations_.organization("grp_field");
    Organization after = before;
    after.displayName = "Field Crew";
    const int status = testing::runInChild([&] {
        // The step exits before writing anything, so the record is left behind while the
        // organization still has its before state. Both group sides are empty because this change
        // concerns no group.
        OrganizationLifecycleJournal::carryOut(groups_, organizations_, {"grp_field", std::nullopt, std::nullopt, before, after},
                                               [] { ::_exit(9); });
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    Organization later = before;
    // "Night Shift" is neither the recorded before, "Field Team", nor the after, "Field Crew".
    // From that difference the recovery can tell that someone else wrote since, and it leaves the
    // organization as it is.
    later.displayName = "Night Shift";
    organizations_.upsert(later);

    OrganizationMigration::run();
    EXPECT_EQ(organizations_.organization("grp_field")->displayName, "Night Shift");
}

TEST_F(OrganizationServiceTest, FactsOfAnUnownedProjectAndFailingSources) {
    LocalProjectLifecycleFacts::Sources failing;
    failing.roots = []() -> std::vector<std::string> { throw std::runtime_error("broker gone"); };
    failing.receipts = [](std::string_view) -> bool { throw std::runtime_error("bad schema"); };
    failing.rosters = [](std::string_view) -> std::int64_t { throw std::runtime_error("bad schema"); };
    failing.capsuleProjects = []() -> std::vector<std::string> { throw std::runtime_error("link"); };
    const LocalProjectLifecycleFacts facts(organizations_, failing);
    // A throwing source does not make the whole answer fail. A phrase root or receipt that cannot
    // be read is reported as present, so a failed read is not taken for absence, while the counts
    // fall back to zero. With no organization, the display name falls back to the id.
    const ProjectLifecycleFacts unowned = facts.facts("loose");
    EXPECT_EQ(unowned.displayName, "loose");
    EXPECT_FALSE(unowned.organizationId.has_value());
    EXPECT_FALSE(unowned.isOnlyActiveProjectInOrganization);
    EXPECT_TRUE(unowned.hasPhraseRoot);
    EXPECT_TRUE(unowned.hasCustodyReceipt);
    EXPECT_EQ(unowned.recipientCount, 0);
    EXPECT_EQ(unowned.custodyCapsuleCount, 0);

    LocalProjectLifecycleFacts::Sources capsules;
    // The list has one item per capsule, so repeats count: web occurs twice and gives 2, and the
    // billing item is left out.
    capsules.capsuleProjects = [] { return std::vector<std::string>{"web", "billing", "web"}; };
    const ProjectLifecycleFacts web = LocalProjectLifecycleFacts(organizations_, capsules).facts("web");
    EXPECT_EQ(web.custodyCapsuleCount, 2);
    EXPECT_EQ(web.organizationName, std::optional<std::string>("Field Team"));
    // Billing is active in the same organization, so web is not the last one.
    EXPECT_FALSE(web.isOnlyActiveProjectInOrganization);
}

}  // namespace
}  // namespace vantle
