#include "Vantle/Bulk/BulkHandoffActivation.h"
#include "Vantle/Bulk/BulkHandoffPoll.h"
#include "Vantle/Bulk/BulkError.h"
#include "VantleBulkProtocol/BulkFixtures.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantle {
namespace {

// Stands for a device owner who agrees: returning without an exception is what counts as approval.
struct Accepting : DeviceAuthenticationEvaluating {
    void evaluateDeviceOwner(const std::string&) override {}
};

class BulkHandoffActivationTest : public ::testing::Test {
protected:
    // The skip check comes before the tool is created, which is why tool_ is an optional: on a
    // machine where the trial install cannot be used it stays empty, and the test body does not
    // run.
    void SetUp() override {
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        // The starting schema declares only OTHER, so the plan rows KEY_00001 and onwards are
        // undeclared until a test writes another catalog.
        tool_.emplace(
            R"({"version":1,"projects":[{"project":"billing","fields":[{"id":"host:billing:OTHER","key":"OTHER","optional":true}]}]})");
        inputs_ = {store_,
                   std::make_shared<TollhouseClient>(tool_->client()),
                   BulkHandoffModel::authenticateInPlace(std::make_shared<Accepting>()),
                   "operator-1",
                   [this](const std::string& line) { announced_.push_back(line); },
                   [this] { ++finished_; }};
    }
    testing::TemporaryFolder folder_{"vt-bulk-activation"};
    testing::ProtectedStateStandIn state_;
    std::shared_ptr<BulkHandoffStore> store_ = std::make_shared<BulkHandoffStore>(folder_.path() / "bulk");
    std::optional<testing::TollhouseStandIn> tool_;
    BulkHandoffActivation::Inputs inputs_;
    std::vector<std::string> announced_;
    int finished_ = 0;
    // Cut to whole seconds, so times derived from it have no fraction to lose on their way through
    // the store, and a receipt's createdAt can be compared for equality.
    BridgeDate now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

// Every row's field has left production's schema: each is journaled blocked with its reason, no
// prompt opens, and the receipt is written at once.
TEST_F(BulkHandoffActivationTest, APlanWithEveryRowRefusedAnswersAtOnceWithoutAPrompt) {
    ResolvedBulkHandoffPlan plan = testing::resolvedPlan(3);
    store_->savePlan(plan, now_);
    const auto request = testing::bulkRequest(1, plan.digest, now_);
    // A null result means there is nothing to prompt for, and the receipt must already be on disk
    // when the call returns.
    EXPECT_EQ(BulkHandoffActivation::activate(request, now_, inputs_), nullptr);
    const auto receipt = store_->receipt(request.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->counts.blocked, 3);
    EXPECT_EQ(receipt->message, "Every row in this plan already reached a terminal state");
    EXPECT_EQ(receipt->rows[0].message, "KEY_00001 is no longer declared in billing's live schema");
    // The request finishes without ever having been open, and the finish callback must still run
    // exactly once.
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(announced_, std::vector<std::string>{"Bulk handoff: 0 of 3 delivered, 3 unresolved"});
}

// Two refusals that reach the direct caller as exceptions; it is the poll, tested further down,
// that turns them into rejected receipts.
TEST_F(BulkHandoffActivationTest, RefusesWhatCannotBeActivated) {
    const auto plan = testing::resolvedPlan(2);
    // The plan exists only in memory here. Nothing has been saved under its digest, so the lookup
    // fails before the tool matters.
    try {
        (void)BulkHandoffActivation::activate(testing::bulkRequest(2, plan.digest, now_), now_, inputs_);
        FAIL();
    } catch (const BulkError& error) {
        EXPECT_EQ(error.message(), "No accepted bulk plan is stored for this digest; submit the plan again");
    }
    // A production tool that cannot answer leaves the journal as it was.
    store_->savePlan(plan, now_);
    tool_->setMode("exit-1");
    EXPECT_ANY_THROW((void)BulkHandoffActivation::activate(testing::bulkRequest(3, plan.digest, now_), now_, inputs_));
    // Both rows can still be resumed, so the failed attempt has not used up the plan and a later
    // request may deliver it.
    EXPECT_EQ(store_->journal(plan.digest)->resumableRowIds().size(), 2u);
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// Walks three requests through one poll object: the first is cancelled, the second expires and the
// third is rejected. Each stage starts from what the one before left in the store.
TEST_F(BulkHandoffActivationTest, ThePollOpensOneHandoffAndEndsItWhenItsRequesterCancels) {
    ResolvedBulkHandoffPlan plan = testing::resolvedPlan(2);
    // Gives the rows the ids that the catalog below declares, such as "host:billing:KEY_00001";
    // otherwise every row would be blocked and no handoff would open.
    for (auto& row : plan.rows) row.fieldId = "host:billing:" + row.key;
    tool_->write("catalog.json", R"({"version":1,"projects":[{"project":"billing","fields":[)"
                                 R"({"id":"host:billing:KEY_00001","key":"KEY_00001","optional":true},)"
                                 R"({"id":"host:billing:KEY_00002","key":"KEY_00002","optional":true}]}]})");
    store_->savePlan(plan, now_);
    // Created 20 and 10 seconds ago, so the first is the older one and has to be opened first.
    const auto first = testing::bulkRequest(1, plan.digest, now_ - std::chrono::seconds(20));
    const auto second = testing::bulkRequest(2, plan.digest, now_ - std::chrono::seconds(10));
    store_->enqueue(first, now_);
    store_->enqueue(second, now_);
    int presented = 0;
    BulkHandoffPoll poll(inputs_, [&](const std::shared_ptr<BulkHandoffModel>&) { ++presented; });
    poll.poll(now_);
    ASSERT_TRUE(poll.open());
    EXPECT_EQ(poll.open()->request().id, first.id);
    poll.poll(now_);
    EXPECT_EQ(presented, 1) << "one handoff at a time";

    // Cancelling only leaves a mark in the store; the handoff ends when the next poll reads it.
    store_->requestCancellation(first.id);
    poll.poll(now_);
    EXPECT_FALSE(poll.open());
    ASSERT_TRUE(store_->receipt(first.id));
    EXPECT_EQ(store_->receipt(first.id)->status, BulkHandoffStatus::cancelled);

    // The poll that ended the first handoff did not open the second, so it takes one more call to
    // move on.
    poll.poll(now_);
    ASSERT_TRUE(poll.open());
    EXPECT_EQ(poll.open()->request().id, second.id);
    // The poll lets go of the model once it has ended, so a reference is kept to look at it
    // afterwards.
    const auto secondModel = poll.open();
    // The time passed equals expiresAt exactly, which already counts as expired: the window does
    // not include its last instant.
    poll.poll(second.expiresAt);
    EXPECT_TRUE(secondModel->isFinished());
    EXPECT_FALSE(secondModel->errorMessage());
    ASSERT_TRUE(store_->receipt(second.id));
    EXPECT_EQ(store_->receipt(second.id)->status, BulkHandoffStatus::expired);

    // A request whose plan has gone is answered "rejected" with the reason.
    const auto third = testing::bulkRequest(3, plan.digest, now_ - std::chrono::seconds(5));
    store_->enqueue(third, now_);
    // The plan is removed after the request was queued, so the request is still found but its
    // activation fails.
    store_->removePlan(plan.digest);
    poll.poll(now_);
    EXPECT_FALSE(poll.open());
    ASSERT_TRUE(store_->receipt(third.id));
    EXPECT_EQ(store_->receipt(third.id)->status, BulkHandoffStatus::rejected);
    EXPECT_EQ(store_->receipt(third.id)->message, "No accepted bulk plan is stored for this digest; submit the plan again");
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// Adds a catalog that declares both plan rows, a saved plan, and a poll whose view of whether the
// prompt is on screen can be switched by the test.
class BulkHandoffPollTest : public BulkHandoffActivationTest {
protected:
    void SetUp() override {
        BulkHandoffActivationTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the code
        // below would go on and dereference an empty tool_.
        if (IsSkipped() || HasFatalFailure()) return;
        for (auto& row : plan_.rows) row.fieldId = "host:billing:" + row.key;
        tool_->write("catalog.json", R"({"version":1,"projects":[{"project":"billing","fields":[)"
                                     R"({"id":"host:billing:KEY_00001","key":"KEY_00001","optional":true},)"
                                     R"({"id":"host:billing:KEY_00002","key":"KEY_00002","optional":true}]}]})");
        store_->savePlan(plan_, now_);
    }
    // Queues request n, created 30 - n seconds before now: request 1 is 29 seconds old and request
    // 2 is 28, so lower numbers are served first. Keep n at 30 or below, or the request would lie
    // in the future.
    BulkHandoffRequest queued(int n) {
        const auto request = testing::bulkRequest(n, plan_.digest, now_ - std::chrono::seconds(30) + std::chrono::seconds(n));
        store_->enqueue(request, now_);
        return request;
    }
    // The last callback answers whether the prompt is visible. It reads shown_ at each call, so a
    // test can hide the prompt after the poll has been made.
    BulkHandoffPoll makePoll() {
        return BulkHandoffPoll(
            inputs_, [this](const std::shared_ptr<BulkHandoffModel>&) { ++presented_; },
            [this](const std::shared_ptr<BulkHandoffModel>&) { return shown_; });
    }
    bool announced(std::string_view line) const { return std::find(announced_.begin(), announced_.end(), line) != announced_.end(); }

    ResolvedBulkHandoffPlan plan_ = testing::resolvedPlan(2);
    int presented_ = 0;
    bool shown_ = true;
};

// An open handoff ends by its request's window first and its requester's withdrawal second, each
// with its own reason and announcement; one that ends while the device owner is asked withdraws
// that check (its step), and the owner's later answer delivers nothing.
TEST_F(BulkHandoffPollTest, EndsAnOpenHandoffByExpiryBeforeCancellation) {
    struct Case {
        const char* situation;
        bool cancelled;
        bool pastExpiry;
        BulkHandoffStatus status;
        std::string_view reason;
        std::string_view announcement;
        bool ownerAsked = false;
    };
    // The first case is both cancelled and past its window and expects expired, which proves the
    // order of the two checks; the others set one condition at a time.
    const Case cases[] = {
        {"withdrawn after its window passed", true, true, BulkHandoffStatus::expired, BulkHandoffPoll::expiredReason,
         "Bulk handoff expired; nothing further was delivered"},
        {"past its window", false, true, BulkHandoffStatus::expired, BulkHandoffPoll::expiredReason,
         "Bulk handoff expired; nothing further was delivered"},
        {"withdrawn in time", true, false, BulkHandoffStatus::cancelled, BulkHandoffPoll::cancelledReason,
         "Bulk handoff ended; nothing further was delivered"},
        {"past its window while the owner is asked", false, true, BulkHandoffStatus::expired, BulkHandoffPoll::expiredReason,
         "Bulk handoff expired; nothing further was delivered", true},
        {"withdrawn while the owner is asked", true, false, BulkHandoffStatus::cancelled, BulkHandoffPoll::cancelledReason,
         "Bulk handoff ended; nothing further was delivered", true},
    };
    // The owner's check as the app's: it waits, asked for the step its caller names.
    std::shared_ptr<DeviceOwnerStep> asked;
    std::function<void(std::exception_ptr)> answer;
    // Keeps the continuation instead of calling it, so the check stays pending until the test
    // answers. It has to be in place before makePoll hands inputs_ over.
    inputs_.authenticate = [&](std::string, std::function<void(std::exception_ptr)> then) {
        asked = DeviceOwnerStep::current();
        answer = std::move(then);
    };
    // The cases use requests 11 to 15, so each has its own id and therefore its own receipt in the
    // shared store.
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        // Several cases expect the same announcement, so a line left from an earlier case would
        // let a missing one pass.
        announced_.clear();
        asked.reset();
        const auto request = queued(++n);
        BulkHandoffPoll poll = makePoll();
        poll.poll(now_);
        ASSERT_TRUE(poll.open());
        const std::shared_ptr<BulkHandoffModel> open = poll.open();
        if (c.ownerAsked) {
            // One filled row of the two is enough to submit, and submitting is what starts the
            // owner's check.
            open->setValue(viewOf("value-of-the-first-row"), open->fillableRows().front().resolved.rowId);
            open->submit();
            ASSERT_TRUE(open->isAuthenticating());
            ASSERT_TRUE(asked) << "the check is a step of the handoff";
            EXPECT_FALSE(asked->withdrawn());
        }
        if (c.cancelled) store_->requestCancellation(request.id);
        poll.poll(c.pastExpiry ? request.expiresAt : now_);
        EXPECT_FALSE(poll.open());
        if (c.ownerAsked) {
            EXPECT_TRUE(asked->withdrawn()) << "the desktop's agent is told to stop";
            // A null exception pointer means the check succeeded. It arrives after the handoff has
            // ended, so the model must drop it instead of starting delivery.
            answer(nullptr);
            EXPECT_FALSE(open->isSubmitting()) << "the owner's later yes delivers nothing";
        }
        const auto receipt = store_->receipt(request.id);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->status, c.status);
        EXPECT_EQ(receipt->message, std::string(c.reason));
        EXPECT_TRUE(announced(c.announcement)) << ::testing::PrintToString(announced_);
    }
    // The loop compares receipts with these constants and would follow a change of wording; here
    // the text itself is fixed.
    EXPECT_EQ(BulkHandoffPoll::expiredReason, "The bulk handoff expired before the operator submitted it");
    EXPECT_EQ(BulkHandoffPoll::cancelledReason, "The requesting agent cancelled or stopped waiting");
}

// A prompt that is on screen is left alone; one that is missing or hidden is shown again, and
// only when the caller asks for prompts.
TEST_F(BulkHandoffPollTest, BringsBackAHiddenPromptAndLeavesAShownOneAlone) {
    queued(1);
    BulkHandoffPoll poll = makePoll();
    poll.poll(now_);
    ASSERT_TRUE(poll.open());
    EXPECT_EQ(presented_, 1);
    poll.poll(now_);
    EXPECT_EQ(presented_, 1) << "a shown prompt is not shown again";
    shown_ = false;
    poll.poll(now_, false);
    EXPECT_EQ(presented_, 1) << "no prompt without presentPrompt";
    // Leaving out the second argument asks for prompts, so the hidden prompt is presented again
    // and the count goes from 1 to 2.
    poll.poll(now_);
    EXPECT_EQ(presented_, 2);
}

// A failed activation answers with a plan of the request's own: no rows, the requester "Vantle",
// no dry run, whatever the stored plan says.
TEST_F(BulkHandoffPollTest, ARejectionNamesVantleAndNoRowsWhateverThePlanStored) {
    const auto request = queued(1);
    // The plan is saved and its rows are declared, so the tool's failure is the one thing that
    // stops activation.
    tool_->setMode("exit-1");
    BulkHandoffPoll poll = makePoll();
    poll.poll(now_);
    EXPECT_FALSE(poll.open());
    const auto receipt = store_->receipt(request.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, BulkHandoffStatus::rejected);
    EXPECT_EQ(receipt->digest, plan_.digest);
    EXPECT_EQ(receipt->requester, "Vantle");
    EXPECT_FALSE(receipt->dryRun);
    // The stored plan has two rows, yet none may appear; only the digest and creation time tie
    // this receipt to the request.
    EXPECT_TRUE(receipt->rows.empty());
    EXPECT_EQ(receipt->createdAt, request.createdAt);
    EXPECT_EQ(presented_, 0);
}

// A rejection that cannot be written is the caller's to show; the request stays claimed and is
// the next one activated.
TEST_F(BulkHandoffPollTest, ARejectionThatCannotBeWrittenLeavesTheRequestClaimed) {
    const auto request = queued(1);
    queued(2);
    // A folder where the receipt is first written: the rejection cannot be filed.
    const auto blocking = store_->rootPath() / "receipts" / ("." + request.id + ".pending");
    // A directory takes the path where the pending receipt would be written, so opening it as a
    // file fails.
    std::filesystem::create_directories(blocking);
    store_->removePlan(plan_.digest);
    BulkHandoffPoll poll = makePoll();
    // Two failures stack up here: the missing plan calls for a rejection, and the rejection cannot
    // be filed. The second has to leave poll as an exception, since no receipt exists to tell of
    // it.
    EXPECT_ANY_THROW(poll.poll(now_));
    EXPECT_FALSE(poll.open());
    EXPECT_FALSE(std::filesystem::exists(store_->rootPath() / "receipts" / (request.id + ".json")));
    // Once the receipt can be written, the same request is the next one answered.
    std::filesystem::remove(blocking);
    // The same poll object is used again, which shows that the exception did not leave it stuck
    // with an open handoff.
    poll.poll(now_);
    const auto receipt = store_->receipt(request.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, BulkHandoffStatus::rejected);
    EXPECT_FALSE(store_->receipt(testing::requestIdNumber(2))) << "the newer request waits its turn";
}

}  // namespace
}  // namespace vantle
