// The administration model: the member rows it derives, one change at a time, the device owner
// asked only where a change needs it, a cancelled check that changes nothing, and a deletion
// refused while its blockers stand.

#include "Vantle/Projects/OrganizationAdminModel.h"
#include "Vantle/Projects/OrganizationGovernance.h"
#include "support/DeviceOwner.h"
#include "support/DiagnosticsFixtures.h"
#include "support/GroupFixtures.h"
#include "support/ManualClock.h"
#include "support/ProtectedStateFixture.h"
#include "support/TestMainQueue.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Drives the administration model through a scripted device owner, a queue the test settles by
// hand and registries that each test seeds with the same crew. A change is started on a reloaded
// model and finishes when the queue is settled, so messages, rows and stored state are read after
// that. The registries are opened afresh wherever they are needed and still see each other's
// writes, which lets a test check what was stored apart from what the model shows.
const BridgeDate adminSeeded = BridgeDate(std::chrono::seconds(1'790'000'000));

// Entries that carry the same person are machines of one human; leaving it out, as for Bo, links
// the entry to nobody.
OrganizationMembership adminEntry(std::string id, std::string name, OrganizationRole role,
                                  std::optional<std::string> person = std::nullopt) {
    return OrganizationMembership(std::move(id), std::move(name), role, std::nullopt, std::move(person), adminSeeded);
}

// Ana (originator, admin), her second computer, and Bo; Ana's second computer and Bo are
// custodians.
Organization crew() {
    // The tests pick members and projects by position (Bo is members[2], docs is projects[1]), so
    // a new entry belongs at the end.
    return Organization(
        "grp_crew", "Crew", "ana", {OrganizationProject("site", "Site", std::nullopt), OrganizationProject("docs", "Docs", std::nullopt)},
        {adminEntry("ana", "Ana", OrganizationRole::admin, "ana"), adminEntry("ana-2", "Ana's laptop", OrganizationRole::custodian, "ana"),
         adminEntry("bo", "Bo", OrganizationRole::custodian)},
        std::nullopt, adminSeeded, adminSeeded);
}

class OrganizationAdminModelTest : public ::testing::Test {
protected:
    void SetUp() override { OrganizationRegistry().upsert(crew()); }

    // The phrase roots are read from roots_ when the facts are asked for, so a test can change
    // them between steps. The custody evidence is copied into the model's callback and stays fixed
    // for that model.
    std::unique_ptr<OrganizationAdminModel> model(std::string reference = "grp_crew", OrganizationCustodyEvidence evidence = {}) {
        LocalProjectLifecycleFacts::Sources sources;
        sources.roots = [this] { return roots_; };
        OrganizationLifecycleService service(OrganizationRegistry(), GroupRegistry(),
                                             std::make_shared<LocalProjectLifecycleFacts>(OrganizationRegistry(), sources), clock_);
        return std::make_unique<OrganizationAdminModel>(
            std::move(reference), std::move(service), owner_, queue_, [evidence](std::string_view) { return evidence; }, clock_);
    }

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
    testing::ManualClock clock_;
    // Shared with the model, so a test can script the answers beforehand and read the recorded
    // reasons afterwards.
    std::shared_ptr<testing::ScriptedDeviceOwner> owner_ = std::make_shared<testing::ScriptedDeviceOwner>();
    std::shared_ptr<testing::TestMainQueue> queue_ = std::make_shared<testing::TestMainQueue>();
    std::vector<std::string> roots_;
};

TEST_F(OrganizationAdminModelTest, RowsNameSecondMachinesAndTheRefusalOfEachButton) {
    const std::vector<OrganizationMemberRow> rows = OrganizationAdminModel::rows(crew());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].isOriginator);
    EXPECT_FALSE(rows[0].secondMachineOf.has_value());
    // A refusal is the sentence that explains why the button is off; an empty one, as for Bo's
    // promotion below, means the change is allowed.
    EXPECT_EQ(rows[0].promotionRefusal, std::optional<std::string>("Ana is already an admin"));
    EXPECT_EQ(rows[0].demotionRefusal,
              std::optional<std::string>("The originator stays an admin; promote another admin before changing anything else"));
    // This is the display name of the person's other entry, found through the shared person "ana",
    // not the id itself.
    EXPECT_EQ(rows[1].secondMachineOf, std::optional<std::string>("Ana"));
    // The window's own button, never the command line's flag.
    EXPECT_EQ(rows[1].promotionRefusal,
              std::optional<std::string>("Ana's laptop is recorded as another machine belonging to Ana, who already administers this "
                                         "organization, so promoting it would add no one — if Ana's laptop is really someone else, say "
                                         "so first with \u201cNot Ana\u201d beside Ana's laptop."));
    EXPECT_FALSE(rows[2].secondMachineOf.has_value());
    EXPECT_FALSE(rows[2].promotionRefusal.has_value());
    EXPECT_EQ(rows[2].demotionRefusal, std::optional<std::string>("Bo is not an admin"));
}

TEST_F(OrganizationAdminModelTest, AReloadByNameSettlesOnTheIdAndAPromotionAsksFirst) {
    auto admin = model("  crew ");
    admin->reload();
    // The typed name matched despite its spaces and lower case, and the reload replaced it with
    // the id, which a later rename cannot make stale.
    EXPECT_EQ(admin->reference(), "grp_crew");
    ASSERT_EQ(admin->projects().size(), 2u);
    EXPECT_TRUE(admin->deletionBlockers().empty());

    // The answer has to be scripted before the change starts, because the promotion consults the
    // device owner on its way.
    owner_->answers = {true};
    admin->promote("Bo");
    EXPECT_TRUE(admin->isBusy());
    admin->demote("Ana");  // dropped: one change at a time
    queue_->settle();
    EXPECT_FALSE(admin->isBusy());
    // A single reason shows that the dropped demotion did not reach the device owner and was not
    // kept for later.
    EXPECT_EQ(owner_->reasons, (std::vector<std::string>{"Promote Bo to an admin of Crew."}));
    EXPECT_EQ(admin->statusMessage(), std::optional<std::string>("Bo is now an admin."));
    EXPECT_EQ(admin->members()[2].role, OrganizationRole::admin);
    EXPECT_EQ(OrganizationRegistry().organization("grp_crew")->members[2].role, OrganizationRole::admin);
}

TEST_F(OrganizationAdminModelTest, ACancelledCheckChangesNothingAndSaysNothing) {
    auto admin = model();
    admin->reload();
    owner_->answers = {false};
    admin->promote("Bo");
    queue_->settle();
    // A cancelled check must still release the model, or the next change would be dropped as a
    // second one.
    EXPECT_FALSE(admin->isBusy());
    EXPECT_FALSE(admin->errorMessage().has_value());
    EXPECT_FALSE(admin->statusMessage().has_value());
    EXPECT_EQ(OrganizationRegistry().organization("grp_crew")->members[2].role, OrganizationRole::custodian);
}

TEST_F(OrganizationAdminModelTest, RenamesAndRestoresNeverAskAndRetireDoes) {
    auto admin = model();
    admin->reload();
    admin->renameOrganization("Night Crew");
    // Each change is settled before the next begins; without this the following call would find
    // the model busy and be dropped.
    queue_->settle();
    admin->renameProject("docs", "Handbook");
    queue_->settle();
    owner_->answers = {true};
    admin->retireProject("docs");
    queue_->settle();
    EXPECT_EQ(admin->statusMessage(), std::optional<std::string>("Retired. Its phrase, receipts, and archives are untouched."));
    EXPECT_TRUE(admin->projects()[1].isRetired);
    admin->restoreProject("docs");
    queue_->settle();
    EXPECT_FALSE(admin->projects()[1].isRetired);
    admin->renameProject("nowhere", "X");
    queue_->settle();
    EXPECT_EQ(admin->errorMessage(), std::optional<std::string>("No project called 'nowhere' exists on this computer"));
    // Of the five changes just the retirement asked. Its reason names the project by its id, docs,
    // although the display name was Handbook by then.
    EXPECT_EQ(owner_->reasons, (std::vector<std::string>{"Retire the project docs."}));
    EXPECT_EQ(admin->organization()->displayName, "Night Crew");
    EXPECT_EQ(admin->projects()[1].displayName, "Handbook");
}

TEST_F(OrganizationAdminModelTest, ADeletionIsRefusedWithItsBlockersAndOtherwiseLeavesThePage) {
    roots_ = {"site"};
    auto blocked = model("grp_crew", {.pairing = 0, .bundles = 1, .capsules = 0});
    blocked->reload();
    // The root is matched by the project id "site" but reported under the display name "Site".
    // Evidence counts of zero add no line.
    EXPECT_EQ(blocked->deletionBlockers(),
              (std::vector<std::string>{"Site: this computer holds its Recovery Phrase", "1 recovery bundle(s) were built for it"}));
    // With approval granted throughout, the refusal below can come from the blockers alone and not
    // from a declined check.
    owner_->approvesAll = true;
    bool left = false;
    blocked->deleteOrganization([&] { left = true; });
    queue_->settle();
    EXPECT_FALSE(left);
    EXPECT_EQ(
        blocked->errorMessage(),
        std::optional<std::string>("Crew cannot be deleted because Site: this computer holds its Recovery Phrase and 1 recovery bundle(s) "
                                   "were built for it. Retire it instead — it leaves the active list and keeps everything."));

    roots_.clear();
    // A new model is needed because the first one keeps its evidence of one bundle. The flag is
    // still false here, so finding it true afterwards proves that this deletion ran the callback.
    auto free = model();
    free->reload();
    free->deleteOrganization([&] { left = true; });
    queue_->settle();
    EXPECT_TRUE(left);
    EXPECT_FALSE(free->statusMessage().has_value());
    EXPECT_FALSE(OrganizationRegistry().organization("grp_crew").has_value());
}

}  // namespace
}  // namespace vantle
