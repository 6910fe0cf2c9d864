// The organization and project lifecycle lanes of the real staged app (`Vantle --organization-…`,
// `Vantle --project-…`) over a temporary home and the protected-state stand-in: each lane's
// document and status, the device owner asked only where a lane needs it and before the
// organization is looked up, and each refusal of the lifecycle rules in the lane's output.

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "support/FileContents.h"
#include "support/GroupFixtures.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::staged::app;
using testing::staged::errorDocument;
using testing::staged::LaneRun;
using testing::staged::stagedBundle;

// Seeds one organization and its matching group through registries in the test process, then
// starts the staged app as a child process for each lane and checks its output and exit status.
// Both processes are pointed at the same temporary home, so what a lane changed is read back
// through the fixture's own registries, and later lanes of a test build on earlier ones. Consent
// is scripted: answer() writes a file whose path the child is given, and answersLeft() shows what
// is still unused.
const BridgeDate laneSeeded = BridgeDate(std::chrono::seconds(1'790'000'000));

// An omitted person is stored as nullopt, as for Bo. "ana-2" passes "ana", the id of another
// entry, and so counts as a second machine of the same human: three members, but two people.
OrganizationMembership laneEntry(std::string id, std::string name, OrganizationRole role,
                                 std::optional<std::string> person = std::nullopt) {
    return OrganizationMembership(std::move(id), std::move(name), role, std::nullopt, std::move(person), laneSeeded);
}

// GoogleTest builds a new fixture object for each test, so every test starts from fresh folders
// and the same seed, whatever the test before it renamed or deleted.
class OrganizationLanes : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before anything is seeded, and the test body does not run.
        // TearDown still does.
        if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
        // Ana (originator), her laptop, Bo; the group is keyed by "billing".
        organizations_.upsert(Organization(
            "grp_field", "Field Team", "ana",
            {OrganizationProject("billing", "Billing", std::nullopt), OrganizationProject("web", "Web", std::nullopt)},
            {laneEntry("ana", "Ana", OrganizationRole::admin, "ana"),
             laneEntry("ana-2", "Ana's laptop", OrganizationRole::custodian, "ana"), laneEntry("bo", "Bo", OrganizationRole::custodian)},
            std::nullopt, laneSeeded, laneSeeded));
        // The group carries the organization's id, "grp_field", and names "billing" as its
        // project. The rename, delete and identifier checks below rely on this pairing when they
        // look the group up by that id.
        SecretGroup group =
            testing::groupOf("grp_field", "billing", "Field Team",
                             testing::equalPartyOfOneDevice("ana", "Ana", "devkey_00000000000000000000000000000001", laneSeeded),
                             testing::equalPartyOfOneDevice("bo", "Bo", "devkey_00000000000000000000000000000002", laneSeeded));
        group.formation = Formation::dualPartyEqual;
        group.createdAt = laneSeeded;
        group.updatedAt = laneSeeded;
        groups_.upsert(group);
    }
    // The override is process-wide, so it has to be cleared before a later test runs against a
    // folder that no longer exists.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    // The device owner's next answers, one a line.
    void answer(const std::string& lines) { std::ofstream(answers()) << lines; }
    // Nothing creates this file until answer() is called, so its absence at the end of a test
    // shows that the test scripted no consent.
    fs::path answers() const { return home_.path() / "answers"; }
    std::string answersLeft() const { return testing::readText(answers()); }

    // Runs one lane to its end with empty input and a limit of 120 s. The child's standard error
    // is not kept in the result, so a failing assertion can show the output document alone.
    LaneRun run(std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(),
                               "VANTLE_TEST_GROUP=" + state_.group(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "PATH=/usr/bin:/bin"};
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, 120s);
        // A child ended by a signal is reported as a shell would report it: signal 9 becomes 128 +
        // 9 = 137, which cannot be mistaken for the lanes' own 0, 1 or 64.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    testing::TemporaryFolder home_{"vt-organizations-home"};
    testing::TemporaryFolder runtime_{"vt-organizations-run"};
    testing::ProtectedStateStandIn state_;
    OrganizationRegistry organizations_;
    GroupRegistry groups_;
};

// Covers the two reading lanes and the usage errors, none of which changes the seed.
TEST_F(OrganizationLanes, ReadingLanesAnswerWithTheReceiptAndTheirUsage) {
    const LaneRun list = run({"--organization-list"});
    ASSERT_EQ(list.status, 0) << list.out;
    const nlohmann::json all = nlohmann::json::parse(list.out);
    ASSERT_EQ(all.size(), 1u);
    // Sorted keys: "adminPeople" first, "status" last.
    EXPECT_EQ(
        list.out.rfind("[{\"adminPeople\":1,\"admins\":1,\"displayName\":\"Field Team\",\"id\":\"grp_field\",\"keyHolderPeople\":2,", 0),
        0u);
    EXPECT_TRUE(list.out.ends_with(",\"status\":\"ok\"}]\n"));
    // members[1] is "ana-2", as members keep their seeded order. Its person is shown as the
    // display name "Ana" and not as the stored id "ana", and being the originator's second machine
    // does not make it the originator.
    EXPECT_EQ(all[0]["members"][1],
              (nlohmann::json{{"displayName", "Ana's laptop"}, {"isOriginator", false}, {"person", "Ana"}, {"role", "custodian"}}));
    EXPECT_EQ(all[0]["people"][0]["alsoKnownAs"], nlohmann::json::array({"Ana's laptop"}));
    EXPECT_EQ(all[0]["originator"], "Ana");

    // Surplus arguments and missing ones both end in the usage document, and the status for it is
    // 64, apart from the 1 of a refused or unmatched request.
    EXPECT_EQ(run({"--organization-list", "more"}).out, errorDocument("Usage: Vantle --organization-list"));
    EXPECT_EQ(run({"--organization-list", "more"}).status, 64);
    EXPECT_EQ(run({"--organization-identify", "a", "b", "c", "d"}).out,
              errorDocument("Usage: Vantle --organization-identify <org> <member name> [person]"));
    EXPECT_EQ(run({"--organization-promote", "grp_field"}).out, errorDocument("Usage: Vantle --organization-promote <org> <member name>"));

    // The status lane finds an organization by its id in any letter case, or by a project it owns
    // such as "web". It does not accept the display name, although the rename and retire lanes do.
    EXPECT_EQ(nlohmann::json::parse(run({"--organization-status", "GRP_FIELD"}).out)["status"], "ok");
    EXPECT_EQ(run({"--organization-status", "web"}).status, 0);
    const LaneRun byName = run({"--organization-status", "Field Team"});
    EXPECT_EQ(byName.status, 1);
    EXPECT_EQ(byName.out, errorDocument("No organization matches 'Field Team'"));
}

TEST_F(OrganizationLanes, RoleChangesFollowTheGovernanceRules) {
    // Admins are counted by person: "ana-2" belongs to Ana, who is an admin already, so promoting
    // it would leave adminPeople at 1.
    const LaneRun sameHuman = run({"--organization-promote", "grp_field", "Ana's laptop"});
    EXPECT_EQ(sameHuman.status, 1);
    EXPECT_EQ(sameHuman.out, errorDocument("Ana's laptop is recorded as another machine belonging to Ana, who already administers this "
                                           "organization, so promoting it would add no one — if Ana's laptop is really someone else, say "
                                           "so with `--organization-identify` first."));
    EXPECT_EQ(run({"--organization-demote", "grp_field", "ana"}).out,
              errorDocument("The originator stays an admin; promote another admin before changing anything else"));

    // The member name matches after trimming and without regard to case, so " bo " finds "Bo". Bo
    // is a second person, which takes adminPeople from 1 to 2.
    const LaneRun promoted = run({"--organization-promote", "grp_field", " bo "});
    ASSERT_EQ(promoted.status, 0) << promoted.out;
    EXPECT_EQ(nlohmann::json::parse(promoted.out)["status"], "promoted");
    EXPECT_EQ(nlohmann::json::parse(promoted.out)["adminPeople"], 2);
    // The organization is named here by its project "billing". Bo has to be promoted first, or
    // there would be no admin role to take away.
    const LaneRun demoted = run({"--organization-demote", "billing", "Bo"});
    EXPECT_EQ(nlohmann::json::parse(demoted.out)["status"], "demoted");
    // None of them asked the device owner.
    EXPECT_FALSE(fs::exists(answers()));
}

TEST_F(OrganizationLanes, LifecycleLanesAskFirstAndKeepTheGroupInStep) {
    // No answers file exists yet, so this also shows that a rename goes through without a scripted
    // consent.
    const LaneRun renamed = run({"--organization-rename", "  field team ", "Field Crew"});
    ASSERT_EQ(renamed.status, 0) << renamed.out;
    EXPECT_EQ(nlohmann::json::parse(renamed.out)["displayName"], "Field Crew");
    EXPECT_EQ(groups_.group("grp_field")->displayName, "Field Crew");

    // The owner is asked before the reference is looked up.
    answer("allow\n");
    EXPECT_EQ(run({"--organization-retire", "nobody"}).out, errorDocument("No organization matches 'nobody'"));
    // The one "allow" is used up although "nobody" matches nothing, which is the evidence that the
    // question comes before the lookup.
    EXPECT_EQ(answersLeft(), "");
    answer("cancel\n");
    const LaneRun cancelled = run({"--organization-retire", "grp_field"});
    EXPECT_EQ(cancelled.status, 1);
    // A cancelled consent must leave the record untouched; the registry is read directly, because
    // the lane's status alone would not prove it.
    EXPECT_FALSE(organizations_.organization("grp_field")->isRetired());
    answer("allow\n");
    // One answer serves the retirement, found by its new display name. The restore on the next
    // line succeeds with no further answer written.
    EXPECT_EQ(nlohmann::json::parse(run({"--organization-retire", "Field Crew"}).out)["retired"], true);
    EXPECT_EQ(nlohmann::json::parse(run({"--organization-restore", "grp_field"}).out)["retired"], false);

    answer("allow\n");
    // With no person given, the member becomes a person under its own name: members[1] changes
    // from "Ana" to "Ana's laptop".
    const LaneRun identified = run({"--organization-identify", "grp_field", "Ana's laptop"});
    ASSERT_EQ(identified.status, 0) << identified.out;
    EXPECT_EQ(nlohmann::json::parse(identified.out)["members"][1]["person"], "Ana's laptop");

    answer("allow\n");
    const LaneRun deleted = run({"--organization-delete", "grp_field"});
    ASSERT_EQ(deleted.status, 0) << deleted.out;
    EXPECT_EQ(nlohmann::json::parse(deleted.out)["status"], "deleted");
    // The receipt still carries the last display name, though the organization and its group are
    // gone by the time it is read.
    EXPECT_EQ(nlohmann::json::parse(deleted.out)["displayName"], "Field Crew");
    EXPECT_FALSE(groups_.group("grp_field").has_value());
    EXPECT_EQ(run({"--organization-status", "grp_field"}).out, errorDocument("No organization matches 'grp_field'"));
    // The next start does not bring it back from a group.
    EXPECT_EQ(run({"--organization-list"}).out, "[]\n");
}

TEST_F(OrganizationLanes, ProjectLanesReportEachProjectAndTheRefusalsOfItsRules) {
    const LaneRun list = run({"--project-list"});
    ASSERT_EQ(list.status, 0) << list.out;
    const nlohmann::json projects = nlohmann::json::parse(list.out);
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0]["schemaVersion"], "vantle.project-lifecycle.v1");
    // Each project lists its operations with their availability, and an unavailable one carries
    // the reason as its refusal. Index 3 is restore, which an active project cannot use.
    EXPECT_EQ(projects[0]["operations"][3],
              (nlohmann::json{{"available", false}, {"operation", "restore"}, {"refusal", "Billing is not retired."}}));
    EXPECT_EQ(run({"--project-list", "x"}).status, 64);
    EXPECT_EQ(run({"--project-rename", "web", ""}).status, 64);

    // Consent does not override a rule: the owner's "allow" is there, and the delete is still
    // refused because the group is keyed by "billing".
    answer("allow\n");
    const LaneRun pinned = run({"--project-delete", "billing"});
    EXPECT_EQ(pinned.status, 1);
    EXPECT_EQ(pinned.out, errorDocument("billing is the project Field Team's custody records are keyed by, so it cannot be removed on its "
                                        "own. Delete or retire the organization instead."));
    EXPECT_EQ(run({"--project-restore", "nowhere"}).out, errorDocument("No project called 'nowhere' exists on this computer"));

    // Two answers are written at once, as the identifier change and the retirement follow each
    // other with no answer() between them.
    answer("allow\nallow\n");
    const LaneRun moved = run({"--project-identifier", "billing", "payments"});
    ASSERT_EQ(moved.status, 0) << moved.out;
    EXPECT_EQ(nlohmann::json::parse(moved.out)["project"], "payments");
    // The group's key has to move with the identifier, or its custody records would still point at
    // "billing".
    EXPECT_EQ(groups_.group("grp_field")->project, "payments");
    const LaneRun retired = run({"--project-retire", "payments"});
    EXPECT_EQ(nlohmann::json::parse(retired.out)["status"], "retired");

    // With "payments" retired, "web" is the organization's only active project.
    answer("allow\n");
    const LaneRun only = run({"--project-delete", "web"});
    EXPECT_EQ(only.status, 1);
    EXPECT_EQ(only.out, errorDocument("Web is the only project in Field Team. Delete or retire the organization instead."));
    EXPECT_TRUE(organizations_.organization("grp_field")->owns("web"));

    const LaneRun renamed = run({"--project-rename", "web", "Website"});
    EXPECT_EQ(nlohmann::json::parse(renamed.out)["displayName"], "Website");
    // Restoring "payments" gives the organization a second active project again, so the delete of
    // "web" refused above now goes through. The order of these steps is what the test shows.
    EXPECT_EQ(nlohmann::json::parse(run({"--project-restore", "payments"}).out)["retired"], false);
    answer("allow\n");
    const LaneRun gone = run({"--project-delete", "web"});
    ASSERT_EQ(gone.status, 0) << gone.out;
    EXPECT_EQ(nlohmann::json::parse(gone.out)["organizationId"], "grp_field");
    EXPECT_FALSE(organizations_.organization("grp_field")->owns("web"));
}

}  // namespace
}  // namespace vantle
