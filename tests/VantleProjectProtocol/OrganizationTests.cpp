// The organization document: its rules in their order, the values derived from it, and its
// written form.

#include "OrganizationFixtures.h"
#include "VantleProjectProtocol/OrganizationError.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantle {
namespace {

using testing::memberOf;
using testing::organizationDate;
using testing::organizationNamed;

// Turns the outcome of validation into a string, so one table column can hold either the expected
// sentence or "accepted". OrganizationError alone is caught; an exception of another type leaves
// the helper and fails the test that called it.
std::string refusalOf(const Organization& organization) {
    try {
        organization.validate();
    } catch (const OrganizationError& error) {
        // Checked here so that each refusing row also proves the kind, without a column for it.
        // EXPECT, unlike ASSERT, lets the helper go on and return the sentence, so a wrong kind
        // and a wrong sentence are both reported.
        EXPECT_EQ(error.kind(), OrganizationError::Case::invalid);
        return error.what();
    }
    return "accepted";
}

TEST(OrganizationDocument, EachRuleRefusesWithItsSentence) {
    const struct {
        // Printed when a row fails; it takes no part in the check.
        const char* situation;
        // Edits the fixture in place. Most rows break one rule, and limits come in pairs: 64
        // characters pass and 65 do not.
        std::function<void(Organization&)> change;
        const char* sentence;
    } rows[] = {
        {"a valid organization", [](Organization&) {}, "accepted"},
        {"the schema label of another version", [](Organization& o) { o.schemaVersion = "vantle.organization.v2"; },
         "Unsupported organization schema"},
        {"an id of 65 characters", [](Organization& o) { o.id = std::string(65, 'a'); }, "The organization identity is invalid"},
        {"an id of 64 characters", [](Organization& o) { o.id = std::string(64, 'a'); }, "accepted"},
        {"an id that begins with a dash", [](Organization& o) { o.id = "-team"; }, "The organization identity is invalid"},
        {"a name of 101 characters", [](Organization& o) { o.displayName = std::string(101, 'n'); }, "The organization name is invalid"},
        {"a name with a leading space", [](Organization& o) { o.displayName = " Team"; }, "The organization name is invalid"},
        {"no members", [](Organization& o) { o.members.clear(); }, "An organization must have between one and eight members"},
        {"nine members",
         [](Organization& o) {
             // The fixture starts with two members, so seven more make nine, one past the limit.
             // Ids and names carry the loop index and stay distinct, which leaves the count as the
             // broken rule.
             for (int i = 0; i < 7; ++i) o.members.push_back(memberOf("extra-" + std::to_string(i), "Extra " + std::to_string(i)));
         },
         "An organization must have between one and eight members"},
        {"eight members",
         [](Organization& o) {
             // Six more members make eight, the top of the range. This row must be accepted, so
             // the ids have to be distinct; a repeated one would bring the duplicate refusal
             // instead.
             for (int i = 0; i < 6; ++i) o.members.push_back(memberOf("extra-" + std::to_string(i), "Extra " + std::to_string(i)));
         },
         "accepted"},
        {"a duplicate member", [](Organization& o) { o.members.push_back(memberOf("bo", "Bo again")); },
         "The organization has duplicate members"},
        {"a duplicate member in another normalisation form",
         [](Organization& o) {
             // The accented letter is one code point here and a plain e with a combining accent in
             // the next line. The two ids differ in their bytes but are canonically equal, so the
             // duplicate check has to compare a normalised form.
             o.members.push_back(memberOf("jos\u00e9", "Jos\u00e9"));
             o.members.push_back(memberOf("jose\u0301", "Jose"));
         },
         "The organization has duplicate members"},
        {"an originator who is no member, with an admin", [](Organization& o) { o.originatorPartyId = "carla"; },
         "The originator is not a member of the organization"},
        {"every admin made a custodian, the originator among them",
         [](Organization& o) { o.members[0].role = OrganizationRole::custodian; }, "An organization must have at least one admin"},
        {"an originator who is a custodian", [](Organization& o) { o.originatorPartyId = "bo"; }, "accepted"},
        {"no projects", [](Organization& o) { o.projects.clear(); }, "An organization must own at least one project"},
        {"a duplicate project id", [](Organization& o) { o.projects.push_back(OrganizationProject("web", "Web 2", std::nullopt)); },
         "The organization has duplicate projects"},
        {"a project id of 129 characters", [](Organization& o) { o.projects[1].id = std::string(129, 'p'); },
         "An organization project is invalid"},
        {"a project id of 128 characters", [](Organization& o) { o.projects[1].id = std::string(128, 'p'); }, "accepted"},
        {"a project name with a control character", [](Organization& o) { o.projects[0].displayName = "Bill\x07ing"; },
         "An organization project is invalid"},
        {"a member id of 65 characters", [](Organization& o) { o.members[1].id = std::string(65, 'm'); },
         "An organization member is invalid"},
        {"a member name of 101 characters", [](Organization& o) { o.members[1].displayName = std::string(101, 'm'); },
         "An organization member is invalid"},
        {"an empty person key", [](Organization& o) { o.members[1].personKey = ""; }, "An organization member's person is invalid"},
        {"a person key with outer spaces", [](Organization& o) { o.members[1].personKey = " bo "; },
         "An organization member's person is invalid"},
        {"a person key of 101 characters", [](Organization& o) { o.members[1].personKey = std::string(101, 'k'); },
         "An organization member's person is invalid"},
        {"a custodian with an empty scope", [](Organization& o) { o.members[1].projectScope = std::vector<std::string>{}; },
         "Only a scoped member carries a project scope"},
        {"an admin with a scope", [](Organization& o) { o.members[0].projectScope = std::vector<std::string>{"web"}; },
         "Only a scoped member carries a project scope"},
        {"a scoped member without a scope", [](Organization& o) { o.members[1].role = OrganizationRole::scopedMember; },
         "A scoped member's scope must name projects the organization owns"},
        {"a scoped member with an empty scope",
         [](Organization& o) {
             o.members[1].role = OrganizationRole::scopedMember;
             // A scope that is present but empty, as opposed to the absent scope of the row above.
             // Both get the same sentence, so a scoped member needs at least one project.
             o.members[1].projectScope = std::vector<std::string>{};
         },
         "A scoped member's scope must name projects the organization owns"},
        {"a scoped member naming another organization's project",
         [](Organization& o) {
             o.members[1].role = OrganizationRole::scopedMember;
             // The organization owns "web" but not "elsewhere". One foreign name is enough to
             // refuse the whole scope.
             o.members[1].projectScope = std::vector<std::string>{"web", "elsewhere"};
         },
         "A scoped member's scope must name projects the organization owns"},
        {"a scoped member naming a retired project, twice",
         [](Organization& o) {
             // projects[1] is "web", the project named by the scope below. A retired project still
             // counts as owned, so retiring one does not invalidate the members scoped to it.
             o.projects[1].retiredAt = organizationDate;
             o.members[1].role = OrganizationRole::scopedMember;
             // Repeats inside a scope are accepted, unlike repeated member ids or project ids.
             o.members[1].projectScope = std::vector<std::string>{"web", "web"};
         },
         "accepted"},
        {"timestamps out of order and a retired organization",
         [](Organization& o) {
             // Creation is moved an hour past the date used for retirement, so the organization
             // retires before it was created. Validation accepts this: it does not compare the two
             // dates, and being retired breaks no rule.
             o.createdAt = organizationDate + std::chrono::hours(1);
             o.retiredAt = organizationDate;
         },
         "accepted"},
        // The first failed rule is the one reported.
        {"a bad name and no members",
         [](Organization& o) {
             // Two rules are broken at once. The name sentence comes back, which fixes the name
             // check ahead of the member count.
             o.displayName = "";
             o.members.clear();
         },
         "The organization name is invalid"},
        {"no admin and no projects",
         [](Organization& o) {
             // The fixture's first member is its sole admin, so the new role leaves none. The
             // expected sentence shows that the admin rule runs before the project rule; swapping
             // the two checks would fail this row.
             o.members[0].role = OrganizationRole::custodian;
             o.projects.clear();
         },
         "An organization must have at least one admin"},
    };
    for (const auto& row : rows) {
        // Built anew for each row because the change edits it in place. A shared object would
        // carry the damage of one row into the next, and an earlier rule would then hide the one
        // under test.
        Organization organization = organizationNamed("team");
        row.change(organization);
        EXPECT_EQ(refusalOf(organization), row.sentence) << row.situation;
    }
}

// Extends the fixture to four members: Ana the admin, Bo a custodian, Carla scoped to "web", and a
// second custodian also named Bo. The expected counts and lists follow from these roles.
TEST(OrganizationDocument, DerivedValuesFollowTheRolesAndScopes) {
    Organization organization = organizationNamed("team");
    organization.members.push_back(memberOf("carla", "Carla", OrganizationRole::scopedMember, std::vector<std::string>{"web"}));
    // Same display name as an existing member but another id. The document stays valid, because
    // members are told apart by id and not by name.
    organization.members.push_back(memberOf("bo-2", "Bo", OrganizationRole::custodian));
    // projects[0] is "billing". Retiring it takes it off the active list but leaves the
    // organization itself active.
    organization.projects[0].retiredAt = organizationDate;
    // ASSERT, because values derived from a document that breaks its own rules would prove
    // nothing.
    ASSERT_EQ(refusalOf(organization), "accepted");

    EXPECT_FALSE(organization.isRetired());
    EXPECT_TRUE(organization.projects[0].isRetired());
    // Stops the test before the index below could read past the end of an empty list.
    ASSERT_EQ(organization.activeProjects().size(), 1u);
    EXPECT_EQ(organization.activeProjects()[0].id, "web");
    EXPECT_EQ(organization.adminCount(), 1u);
    // Ana and the two custodians hold keys for every project. Carla is not counted, as her role
    // reaches only the projects in her scope, so four members give three holders.
    EXPECT_EQ(organization.keyHolderCount(), 3u);
    // "billing" was retired above and is still owned. The next line shows that ids are compared
    // with their case.
    EXPECT_TRUE(organization.owns("billing"));
    EXPECT_FALSE(organization.owns("Billing"));
    // Key holders for every project, duplicate names kept; a scoped member only for its own.
    EXPECT_EQ(organization.expectedCustodianNames("web"), (std::vector<std::string>{"Ana", "Bo", "Carla", "Bo"}));
    // Carla drops out because her scope names only "web". That the project is retired changes
    // nothing in the list.
    EXPECT_EQ(organization.expectedCustodianNames("billing"), (std::vector<std::string>{"Ana", "Bo", "Bo"}));
    // An id the organization does not own gives neither an error nor an empty list, but the
    // members who hold every project. A non-empty result is therefore no sign of ownership; owns()
    // answers that.
    EXPECT_EQ(organization.expectedCustodianNames("foreign"), (std::vector<std::string>{"Ana", "Bo", "Bo"}));
}

TEST(OrganizationDocument, WritesTheRecordedBytesAndReadsThemBack) {
    // The quotation marks have to be escaped in JSON, and the accented letter lies outside ASCII,
    // so the recorded bytes pin down how the writer treats both.
    Organization full = organizationNamed("team", "Field \"Team\" \u00e9");
    full.retiredAt = organizationDate;
    full.projects[1].retiredAt = organizationDate;
    full.members.push_back(memberOf("carla", "Carla's laptop", OrganizationRole::scopedMember, std::vector<std::string>{"web"}, "Carla"));
    testing::expectGolden("VantleProjectProtocol/Organization-full", full);
    // The smallest document the rules allow: one member, who is the admin and originator, and one
    // project. Its optional dates are absent, while the full document above fills them, so both
    // written forms are on record.
    testing::expectGolden("VantleProjectProtocol/Organization-bare",
                          Organization("solo", "Solo", "me", {OrganizationProject("solo", "Solo", std::nullopt)},
                                       {memberOf("me", "Me", OrganizationRole::admin)}, std::nullopt, organizationDate, organizationDate));
}

TEST(OrganizationDocument, ReadingIgnoresUnknownKeysAndNullOptionalsButRefusesABadShape) {
    // The encoder's own output is the base for every edit below. The searches rely on its compact
    // form, with no space after a colon.
    const std::string written = BridgeJSON::encodeString(organizationNamed("team").toJSON());
    std::string extended = written;
    // Position 1 is just after the opening brace, and the trailing comma joins the new members to
    // the first existing one.
    extended.insert(1, "\"futureKey\":[1,2],\"retiredAt\":null,");
    // Equality proves two things at once: the unknown key leaves no trace, and a null date reads
    // the same as an absent one.
    EXPECT_EQ(Organization::decode(BridgeJSON::decode(extended)), organizationNamed("team"));

    const struct {
        const char* situation;
        // Must occur in the encoded fixture exactly as spelled. An empty replacement removes the
        // key along with its comma, so the text stays valid JSON and only the shape is wrong.
        std::string from;
        std::string to;
    } rows[] = {
        {"an unknown role", "\"role\":\"custodian\"", "\"role\":\"owner\""},
        {"a missing required key", "\"originatorPartyId\":\"ana\",", ""},
        {"a wrong type", "\"displayName\":\"Field Team\"", "\"displayName\":7"},
        {"a date with a fraction of a second", "\"createdAt\":\"2026-03-01T09:30:00Z\"", "\"createdAt\":\"2026-03-01T09:30:00.5Z\""},
    };
    for (const auto& row : rows) {
        std::string text = written;
        const std::size_t at = text.find(row.from);
        // Without this stop, a change in the encoder's spelling would send npos to replace(),
        // which throws std::out_of_range and hides which row was out of date.
        ASSERT_NE(at, std::string::npos) << row.situation;
        text.replace(at, row.from.size(), row.to);
        // A bad shape is a DocumentError raised while decoding, not the OrganizationError that
        // validate() raises for a broken rule.
        EXPECT_THROW((void)Organization::decode(BridgeJSON::decode(text)), DocumentError) << row.situation;
    }
}

}  // namespace
}  // namespace vantle
