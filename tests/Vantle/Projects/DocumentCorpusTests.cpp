// The organization and project lifecycle documents write the bytes recorded for them: the lanes'
// receipts, and the record of a change of both registries, which also reads back equal.

#include "Vantle/Projects/OrganizationLane.h"
#include "Vantle/Projects/ProjectLifecycleLane.h"
#include "VantleProjectProtocol/OrganizationLifecycleJournal.h"
#include "support/GoldenCorpus.h"
#include "support/GoldenDocument.h"
#include "support/GroupFixtures.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::testing;

// Compares the JSON of freshly built values with recorded bytes, so a change in escaping, field
// order or date form shows as a failure. The organization built here feeds the status receipt and
// both organization sides of the lifecycle change, so an edit to it reaches more than one
// recording. It has quotes and a non-ASCII letter in its name, projects with and without a date,
// and members with and without a project scope or a person.
Organization goldenOrganization() {
    return Organization(
        "grp_field", "Field \"Team\" \u00e9", "ana",
        {OrganizationProject("billing", "Billing", std::nullopt), OrganizationProject("web", "Web", goldenDate)},
        {OrganizationMembership("ana", "Ana", OrganizationRole::admin, std::nullopt, "ana", goldenDate),
         OrganizationMembership("ana-2", "Ana's laptop", OrganizationRole::custodian, std::nullopt, "ana", goldenDate),
         OrganizationMembership("cy", "Cy", OrganizationRole::scopedMember, std::vector<std::string>{"web"}, std::nullopt, goldenDate)},
        std::nullopt, goldenDate, goldenDate);
}

TEST(ProjectsDocumentCorpus, LaneReceiptsWriteTheRecordedBytes) {
    expectGoldenBytes("Vantle/Projects/OrganizationStatusReceipt",
                      bridgeBytes(OrganizationStatusReceipt("ok", goldenOrganization()).toJSON()));

    ProjectLifecycleFacts facts;
    facts.project = "web";
    facts.displayName = "Web";
    facts.organizationId = "grp_field";
    facts.organizationName = "Field Team";
    facts.isRetired = true;
    facts.hasPhraseRoot = true;
    facts.recipientCount = 2;
    expectGoldenBytes("Vantle/Projects/ProjectLifecycleReceipt", bridgeBytes(ProjectLifecycleReceipt("retired", facts).toJSON()));
    // Just the two names are set, so this recording fixes how the default facts of a project
    // without an organization are written.
    ProjectLifecycleFacts loose;
    loose.project = "loose";
    loose.displayName = "loose";
    expectGoldenBytes("Vantle/Projects/ProjectLifecycleReceipt-unowned", bridgeBytes(ProjectLifecycleReceipt("ok", loose).toJSON()));
}

TEST(ProjectsDocumentCorpus, ALifecycleChangeWritesAndReadsTheRecordedBytes) {
    SecretGroup group = groupOf("grp_field", "billing", "Field Team", equalPartyOfOneDevice("ana", "Ana", "devkey_1", goldenDate),
                                equalPartyOfOneDevice("bo", "Bo", "devkey_2", goldenDate));
    // Formation and dates are set here so that the recorded bytes do not rest on what groupOf
    // fills in.
    group.formation = Formation::dualPartyEqual;
    group.createdAt = goldenDate;
    group.updatedAt = goldenDate;
    Organization after = goldenOrganization();
    after.displayName = "Field Crew";
    // The fields run id, group before, group after, organization before, organization after. The
    // empty third field stands for a group that is gone after the change.
    const OrganizationLifecycleChange change{"grp_field", group, std::nullopt, goldenOrganization(), after};
    expectGoldenWrittenDocument("Vantle/Projects/OrganizationLifecycleChange", change,
                                [](const OrganizationLifecycleChange& c) { return c.toJSON(); });
}

}  // namespace
}  // namespace vantle
