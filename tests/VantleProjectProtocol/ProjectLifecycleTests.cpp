// The project lifecycle rules with every refusal sentence, and the organization edits' results.

#include "OrganizationFixtures.h"
#include "VantleProjectProtocol/OrganizationError.h"
#include "VantleProjectProtocol/ProjectLifecycle.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace vantle {
namespace {

using Op = ProjectLifecycleOperation;
using testing::memberOf;
using testing::organizationDate;
using testing::organizationNamed;

// The unchanged facts describe an active project with no dependency, so a row states only what it
// is about, and several rows pass no change at all. The change is tested before the call because
// calling an empty std::function throws std::bad_function_call.
ProjectLifecycleFacts factsOf(std::function<void(ProjectLifecycleFacts&)> change = {}) {
    ProjectLifecycleFacts facts;
    facts.project = "billing";
    facts.displayName = "Billing";
    facts.organizationId = "team";
    facts.organizationName = "Field Team";
    if (change) change(facts);
    return facts;
}

// The tail opens with the full stop because it is appended directly to the last dependency clause.
// The rules table and the refused edits further down share it, so a change of wording needs one
// change here.
const std::string identifierTail =
    ". Its identifier is sealed into every archive it has written, so changing it would leave those archives unopenable. Change the "
    "display name instead, or retire the project.";
const std::string deleteTail =
    ". Deleting it would leave those archives with nothing that can open them. Retire it instead \u2014 it leaves the active list and "
    "keeps "
    "everything.";

TEST(ProjectLifecycleRules, EachRefusalHasItsSentence) {
    const struct {
        const char* situation;
        std::function<void(ProjectLifecycleFacts&)> facts;
        Op operation;
        std::optional<std::string> sentence;
    } rows[] = {
        {"nothing depends on it: a new identifier", {}, Op::changeIdentifier, std::nullopt},
        {"nothing depends on it: delete", {}, Op::delete_, std::nullopt},
        {"archives sealed to it: a new identifier", [](ProjectLifecycleFacts& f) { f.recipientCount = 1; }, Op::changeIdentifier,
         "Billing cannot be renamed at the identifier level because one other person is a recipient of its archives" + identifierTail},
        {"a phrase held here and two capsules: a new identifier",
         [](ProjectLifecycleFacts& f) {
             // Two dependencies join with a bare "and", without a comma. The count of 2 is written
             // as a numeral with a plural verb: "2 stored recovery capsules name it".
             f.hasPhraseRoot = true;
             f.custodyCapsuleCount = 2;
         },
         Op::changeIdentifier,
         "Billing cannot be renamed at the identifier level because this computer holds its Recovery Phrase and 2 stored recovery "
         "capsules name it" +
             identifierTail},
        {"every dependency: delete",
         [](ProjectLifecycleFacts& f) {
             // With all four dependencies the clauses keep a fixed order: phrase, custodian,
             // recipients, capsules. Four parts take commas, with one before "and" too. A count of
             // 1 is spelled "one other person is", while 3 stays a numeral.
             f.hasPhraseRoot = true;
             f.hasCustodyReceipt = true;
             f.recipientCount = 1;
             f.custodyCapsuleCount = 3;
         },
         Op::delete_,
         "Billing cannot be deleted because this computer holds its Recovery Phrase, a custodian has reported its Recovery Phrase, one "
         "other person is a recipient of its archives, and 3 stored recovery capsules name it" +
             deleteTail},
        {"a reported phrase and other recipients: delete",
         [](ProjectLifecycleFacts& f) {
             f.hasCustodyReceipt = true;
             f.recipientCount = 4;
         },
         Op::delete_,
         "Billing cannot be deleted because a custodian has reported its Recovery Phrase and 4 other people are recipients of its "
         "archives" +
             deleteTail},
        {"one capsule that names it: delete", [](ProjectLifecycleFacts& f) { f.custodyCapsuleCount = 1; }, Op::delete_,
         "Billing cannot be deleted because one stored recovery capsule names it" + deleteTail},
        {"negative counts add nothing",
         [](ProjectLifecycleFacts& f) {
             // A dependency counts from 1 upwards: -2 recipients and -1 capsules give no clause,
             // so even the identifier change is allowed.
             f.recipientCount = -2;
             f.custodyCapsuleCount = -1;
         },
         Op::changeIdentifier, std::nullopt},
        {"the only active project: delete", [](ProjectLifecycleFacts& f) { f.isOnlyActiveProjectInOrganization = true; }, Op::delete_,
         "Billing is the only project in Field Team. Delete or retire the organization instead."},
        {"the only active project with a dependency: the dependency wins",
         [](ProjectLifecycleFacts& f) {
             // Both reasons to refuse hold here. The answer is the phrase clause and the sentence
             // about the only project does not appear, which fixes the order in which the reasons
             // are weighed.
             f.isOnlyActiveProjectInOrganization = true;
             f.hasPhraseRoot = true;
         },
         Op::delete_, "Billing cannot be deleted because this computer holds its Recovery Phrase" + deleteTail},
        {"the only active project without an organization name: allowed",
         [](ProjectLifecycleFacts& f) {
             f.isOnlyActiveProjectInOrganization = true;
             // The sentence for an only project has to name the organization. With no name to put
             // in it the rule does not apply, and the delete is allowed.
             f.organizationName.reset();
         },
         Op::delete_, std::nullopt},
        {"a retired project with every dependency: rename",
         [](ProjectLifecycleFacts& f) {
             f.isRetired = true;
             f.hasPhraseRoot = true;
             f.hasCustodyReceipt = true;
             f.recipientCount = 2;
             f.custodyCapsuleCount = 2;
         },
         Op::rename, std::nullopt},
        {"retire a retired project", [](ProjectLifecycleFacts& f) { f.isRetired = true; }, Op::retire, "Billing is already retired."},
        {"retire an active project", {}, Op::retire, std::nullopt},
        {"restore an active project", {}, Op::restore, "Billing is not retired."},
        {"restore a retired project", [](ProjectLifecycleFacts& f) { f.isRetired = true; }, Op::restore, std::nullopt},
    };
    for (const auto& row : rows) {
        const ProjectLifecycleFacts facts = factsOf(row.facts);
        EXPECT_EQ(facts.refusal(row.operation), row.sentence) << row.situation;
        EXPECT_EQ(facts.allows(row.operation), !row.sentence) << row.situation;
    }
    EXPECT_TRUE(factsOf().isUnused());
    EXPECT_EQ(factsOf([](ProjectLifecycleFacts& f) { f.recipientCount = 3; }).dependencies(),
              std::vector<ProjectDependency>{ProjectDependency::recipients(3)});
    // The joining rule on its own: no parts give an empty string, one part stands as it is, and
    // four parts take commas and a final "and".
    EXPECT_EQ(ProjectLifecycleFacts::list({}), "");
    EXPECT_EQ(ProjectLifecycleFacts::list({"a"}), "a");
    EXPECT_EQ(ProjectLifecycleFacts::list({"a", "b", "c", "d"}), "a, b, c, and d");
    // The enumerator has a trailing underscore because delete is a C++ keyword; its raw value does
    // not. Reading a raw value back is case-sensitive, so "Delete" matches no operation.
    EXPECT_EQ(rawValue(Op::delete_), "delete");
    EXPECT_EQ(fromRawValue<Op>("changeIdentifier"), Op::changeIdentifier);
    EXPECT_FALSE(fromRawValue<Op>("Delete"));
}

// Turns an edit's outcome into text that a table can compare. An edit that does not throw gives
// "no error", which equals none of the expected sentences, so a missing refusal shows up as a
// failed comparison and not as a silent pass.
std::string failureOf(const std::function<void()>& edit) {
    try {
        edit();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class OrganizationLifecycleTest : public ::testing::Test {
protected:
    testing::ManualClock clock_{organizationDate + std::chrono::hours(5)};
    Organization organization_ = [] {
        Organization organization = organizationNamed("team");
        // The scoped member is appended as members[2], the index the tests use. Its scope lists
        // web before billing, the reverse of the project order, where billing is projects[0] and
        // web is projects[1], so a test can see whether an edit keeps the scope's own order.
        organization.members.push_back(
            memberOf("carla", "Carla", OrganizationRole::scopedMember, std::vector<std::string>{"web", "billing"}));
        return organization;
    }();
    BridgeDate now() const { return clock_.now(); }
};

// The edits return a new organization and report a refusal by throwing. The rows hold them as
// calls to run later, and the organization is compared with a copy after each one, so an edit that
// changed its input before refusing would be caught.
TEST_F(OrganizationLifecycleTest, EditsRefuseWithTheirSentencesAndChangeNothing) {
    const ProjectLifecycleFacts unused = factsOf();
    // The facts are passed in beside the identifier and are judged first. That is why removing
    // 'nope' with these facts answers with Billing's dependency and not with the unknown project,
    // and why 'not valid!' is not reported as a bad identifier.
    const ProjectLifecycleFacts held = factsOf([](ProjectLifecycleFacts& f) { f.hasPhraseRoot = true; });
    const struct {
        const char* situation;
        std::function<void()> edit;
        std::string sentence;
    } rows[] = {
        {"rename an unknown project", [&] { (void)OrganizationLifecycle::renamedProject(organization_, "nope", "X", clock_); },
         "No project called 'nope' is in this organization"},
        {"retire an unknown project", [&] { (void)OrganizationLifecycle::retiredProject(organization_, "nope", now(), clock_); },
         "No project called 'nope' is in this organization"},
        {"restore an unknown project", [&] { (void)OrganizationLifecycle::restoredProject(organization_, "nope", clock_); },
         "No project called 'nope' is in this organization"},
        {"remove an unknown project", [&] { (void)OrganizationLifecycle::removedProject(organization_, "nope", unused, clock_); },
         "No project called 'nope' is in this organization"},
        {"a new identifier with a dependency, before the identifier is looked at",
         [&] { (void)OrganizationLifecycle::reidentifiedProject(organization_, "billing", "not valid!", held, clock_); },
         "Billing cannot be renamed at the identifier level because this computer holds its Recovery Phrase" + identifierTail},
        {"a new identifier that is not one",
         [&] { (void)OrganizationLifecycle::reidentifiedProject(organization_, "billing", "-billing", unused, clock_); },
         "'-billing' is not a valid project identifier \u2014 letters, numbers, '-', '_' and '.', starting with a letter or number"},
        {"a new identifier a project uses",
         [&] { (void)OrganizationLifecycle::reidentifiedProject(organization_, "billing", "web", unused, clock_); },
         "Another project already uses the identifier 'web'"},
        {"a new identifier for an unknown project",
         [&] { (void)OrganizationLifecycle::reidentifiedProject(organization_, "nope", "fresh", unused, clock_); },
         "No project called 'nope' is in this organization"},
        {"remove with a dependency", [&] { (void)OrganizationLifecycle::removedProject(organization_, "nope", held, clock_); },
         "Billing cannot be deleted because this computer holds its Recovery Phrase" + deleteTail},
        {"remove leaving a scoped member with an empty scope",
         [&] {
             // Works on a copy so the shared organization stays as it was. The member's scope
             // becomes web alone; removing web would leave it empty, and a scoped member must name
             // projects the organization owns, so the whole removal is refused.
             Organization narrow = organization_;
             narrow.members[2].projectScope = std::vector<std::string>{"web"};
             (void)OrganizationLifecycle::removedProject(narrow, "web", unused, clock_);
         },
         "A scoped member's scope must name projects the organization owns"},
        {"identify a member nobody is called",
         [&] { (void)OrganizationLifecycle::identified(organization_, " Dana ", std::string("dana"), clock_); },
         " Dana  is not a member of this organization"},
        {"rename to a name the rules refuse", [&] { (void)OrganizationLifecycle::renamed(organization_, "", clock_); },
         "The organization name is invalid"},
        {"rename a project to a name the rules refuse",
         [&] { (void)OrganizationLifecycle::renamedProject(organization_, "web", " Web", clock_); }, "An organization project is invalid"},
    };
    const Organization before = organization_;
    for (const auto& row : rows) {
        EXPECT_EQ(failureOf(row.edit), row.sentence) << row.situation;
        EXPECT_EQ(organization_, before) << row.situation;
    }
    try {
        (void)OrganizationLifecycle::renamedProject(organization_, "nope", "X", clock_);
    } catch (const ProjectLifecycleError& error) {
        EXPECT_EQ(error, ProjectLifecycleError(ProjectLifecycleError::Case::noSuchProject, "nope"));
    }
}

TEST_F(OrganizationLifecycleTest, EditsReturnTheChangedOrganizationWithItsNewUpdateTime) {
    const ProjectLifecycleFacts unused = factsOf();
    // Earlier than the clock's five hours past the base date, so a retirement date that was kept
    // cannot be mistaken for one that was set again.
    const BridgeDate first = organizationDate + std::chrono::hours(1);

    Organization renamed = OrganizationLifecycle::renamed(organization_, "Renamed", clock_);
    EXPECT_EQ(renamed.displayName, "Renamed");
    EXPECT_EQ(renamed.updatedAt, now());

    // Retiring twice keeps the first date; updatedAt moves each time.
    Organization retired = OrganizationLifecycle::retired(organization_, first, clock_);
    // Without this step both retirements would carry the same update time, and the second check of
    // updatedAt could not show that it moved.
    clock_.advance(std::chrono::minutes(1));
    retired = OrganizationLifecycle::retired(retired, now(), clock_);
    EXPECT_EQ(retired.retiredAt, first);
    EXPECT_EQ(retired.updatedAt, now());
    EXPECT_FALSE(OrganizationLifecycle::restored(retired, clock_).retiredAt);

    Organization project = OrganizationLifecycle::retiredProject(organization_, "web", first, clock_);
    project = OrganizationLifecycle::retiredProject(project, "web", now(), clock_);
    EXPECT_EQ(project.projects[1].retiredAt, first);
    // A retired project may be renamed; restoring clears its date.
    project = OrganizationLifecycle::renamedProject(project, "web", "Website", clock_);
    EXPECT_EQ(project.projects[1].displayName, "Website");
    project = OrganizationLifecycle::restoredProject(project, "web", clock_);
    EXPECT_FALSE(project.projects[1].retiredAt);
    // Restoring a project that was never retired leaves the list of projects equal and does not
    // throw, although the lifecycle rules above refuse to restore an active project.
    EXPECT_EQ(OrganizationLifecycle::restoredProject(organization_, "web", clock_).projects, organization_.projects);

    // A new identifier keeps the place, name and retirement, and follows into every scope.
    Organization retiredBilling = OrganizationLifecycle::retiredProject(organization_, "billing", first, clock_);
    Organization moved = OrganizationLifecycle::reidentifiedProject(retiredBilling, "billing", "ledger", unused, clock_);
    // The entry stays at index 0 with its old name and retirement date. The member's scope goes
    // from web, billing to web, ledger: the new identifier takes the old one's position.
    EXPECT_EQ(moved.projects[0], OrganizationProject("ledger", "Billing", first));
    EXPECT_EQ(moved.members[2].projectScope, (std::vector<std::string>{"web", "ledger"}));
    // The same identifier returns the organization as it was, update time included.
    clock_.advance(std::chrono::minutes(1));
    // The clock has moved on, so a call that merely rewrote the same identifier with a new update
    // time would fail this comparison.
    EXPECT_EQ(OrganizationLifecycle::reidentifiedProject(organization_, "billing", "billing", unused, clock_), organization_);
    // An identifier a retired project holds is in use.
    EXPECT_EQ(failureOf([&] { (void)OrganizationLifecycle::reidentifiedProject(retiredBilling, "web", "billing", unused, clock_); }),
              "Another project already uses the identifier 'billing'");

    // Removing drops the project and its id from every scope, other entries kept in order.
    Organization removed = OrganizationLifecycle::removedProject(organization_, "billing", unused, clock_);
    EXPECT_EQ(removed.projects, (std::vector<OrganizationProject>{OrganizationProject("web", "Web", std::nullopt)}));
    EXPECT_EQ(removed.members[2].projectScope, std::vector<std::string>{"web"});
    EXPECT_EQ(removed.updatedAt, now());
}

TEST_F(OrganizationLifecycleTest, IdentifyingTiesAnEntryToAPersonOrUntiesIt) {
    // The lookup trims the name and ignores case, so "  bO " finds members[1]. The person key is
    // trimmed too, including its line feed, but keeps its capitals.
    Organization tied = OrganizationLifecycle::identified(organization_, "  bO ", std::string("  Robert Smith \n"), clock_);
    EXPECT_EQ(tied.members[1].personKey, "Robert Smith");
    EXPECT_EQ(tied.updatedAt, now());
    // A key of spaces is empty once trimmed and unties the entry, just as passing no key does.
    EXPECT_FALSE(OrganizationLifecycle::identified(tied, "Bo", std::string("   "), clock_).members[1].personKey);
    EXPECT_FALSE(OrganizationLifecycle::identified(tied, "Bo", std::nullopt, clock_).members[1].personKey);
    // The person key groups: the tied entry joins the person of that key.
    Organization two = OrganizationLifecycle::identified(tied, "Ana", std::string("robert smith"), clock_);
    // Keys are compared without regard to case when people are grouped: the lower-case and the
    // capitalised spelling make one person with the memberships ana and bo.
    EXPECT_EQ(two.person("ana")->membershipIds, (std::vector<std::string>{"ana", "bo"}));
}

}  // namespace
}  // namespace vantle
