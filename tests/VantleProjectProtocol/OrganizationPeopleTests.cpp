// The people of an organization: which member entries (one per computer) are one person, found by
// an explicit person key or by a possessive display name.

#include "OrganizationFixtures.h"
#include "VantleProjectProtocol/OrganizationPeople.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::memberOf;
using testing::organizationNamed;

Organization withMembers(std::vector<OrganizationMembership> members) {
    Organization organization = organizationNamed("team");
    organization.members = std::move(members);
    organization.originatorPartyId = organization.members.front().id;
    return organization;
}

TEST(OrganizationPeople, PossessiveOwnersFollowTheFirstMarkerOfTheList) {
    const struct {
        const char* name;
        std::optional<std::string> owner;
    } rows[] = {
        {"Ana's laptop", "Ana"},
        {"  Ana\u2019s work computer ", "Ana"},
        {"ANA'S desktop", "ANA"},
        {"Ana\u2019S tower", "Ana"},
        {"Ana", std::nullopt},
        {"Chris'", std::nullopt},
        {"Ana's", std::nullopt},           // no marker once trimmed
        {"Ana's   ", std::nullopt},        // nothing after the marker
        {"'s laptop", std::nullopt},       // nothing before it
        {"Ana's old Bo's laptop", "Ana"},  // the first occurrence
        // The apostrophe form is tried first, even where the other form comes earlier in the name.
        {"Jo\u2019s Ana's laptop", "Jo\u2019s Ana"},
        {"Ana 's laptop", "Ana"},
    };
    for (const auto& row : rows) EXPECT_EQ(OrganizationPeople::possessiveOwner(row.name), row.owner) << row.name;
    EXPECT_EQ(OrganizationPeople::normalize("  \u00c9LODIE\n"), "\u00e9lodie");
}

// One person on three computers: an entry with the plain name, one named possessively, one tied by
// its person key; a fourth entry of someone else stays apart.
TEST(OrganizationPeople, OnePersonOnThreeComputersIsOnePerson) {
    const Organization organization = withMembers({
        memberOf("ana-phone", "ana\u2019s phone", OrganizationRole::custodian),
        memberOf("ana-laptop", " Ana ", OrganizationRole::admin),
        memberOf("bo-laptop", "Bo", OrganizationRole::custodian),
        memberOf("ana-desk", "Office desktop", OrganizationRole::custodian, std::nullopt, "ANA"),
    });
    const std::vector<OrganizationPerson> people = organization.people();
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0], (OrganizationPerson{
                             "ana", " Ana ", {"ana-phone", "ana-laptop", "ana-desk"}, true, true, {"ana\u2019s phone", "Office desktop"}}));
    EXPECT_EQ(people[1], (OrganizationPerson{"bo", "Bo", {"bo-laptop"}, false, true, {}}));
    EXPECT_TRUE(organization.hasMergedMemberships());
    EXPECT_EQ(organization.distinctAdminCount(), 1u);
    EXPECT_EQ(organization.keyHolderPersonCount(), 2u);
    EXPECT_EQ(organization.person("ana-desk")->id, "ana");
    EXPECT_FALSE(organization.person("nobody"));
}

TEST(OrganizationPeople, TheWaysOfFindingAPersonKeepTheirLimits) {
    const struct {
        const char* situation;
        std::vector<OrganizationMembership> members;
        std::vector<std::vector<std::string>> people;  // membership ids per person
    } rows[] = {
        {"two possessive entries of one owner without a plain entry stay two people",
         {memberOf("a", "Ana's laptop", OrganizationRole::admin), memberOf("b", "Ana's phone")},
         {{"a"}, {"b"}}},
        {"a plain entry with a person key attracts no possessive entry",
         {memberOf("a", "Ana", OrganizationRole::admin, std::nullopt, "ana-key"), memberOf("b", "Ana's phone")},
         {{"a"}, {"b"}}},
        {"a possessive entry with the same person key joins it",
         {memberOf("a", "Ana", OrganizationRole::admin, std::nullopt, "ana-key"),
          memberOf("b", "Ana's phone", OrganizationRole::custodian, std::nullopt, " ANA-key ")},
         {{"a", "b"}}},
        {"a possessive plain entry does not count as the plain entry",
         {memberOf("a", "Bo's Ana's laptop", OrganizationRole::admin), memberOf("b", "Bo's phone")},
         {{"a"}, {"b"}}},
        {"admin entries of one person count once",
         {memberOf("a", "Ana", OrganizationRole::admin), memberOf("b", "ana", OrganizationRole::admin)},
         {{"a", "b"}}},
    };
    for (const auto& row : rows) {
        const Organization organization = withMembers(row.members);
        std::vector<std::vector<std::string>> grouped;
        for (const OrganizationPerson& person : organization.people()) grouped.push_back(person.membershipIds);
        EXPECT_EQ(grouped, row.people) << row.situation;
    }
    const Organization twoAdmins = withMembers(rows[4].members);
    EXPECT_EQ(twoAdmins.adminCount(), 2u);
    EXPECT_EQ(twoAdmins.distinctAdminCount(), 1u);
    // When every entry of a person is possessive-named, the first gives the name.
    const Organization possessiveOnly = withMembers({memberOf("a", "Ana's phone", OrganizationRole::admin, std::nullopt, "ana"),
                                                     memberOf("b", "Ana's laptop", OrganizationRole::custodian, std::nullopt, "ana")});
    EXPECT_EQ(possessiveOnly.people().front().displayName, "Ana's phone");
    EXPECT_EQ(possessiveOnly.people().front().alsoKnownAs, std::vector<std::string>{"Ana's laptop"});
}

}  // namespace
}  // namespace vantle
