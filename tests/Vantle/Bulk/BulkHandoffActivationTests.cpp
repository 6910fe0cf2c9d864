#include "Vantle/Bulk/BulkHandoffActivation.h"
#include "Vantle/Bulk/BulkHandoffPoll.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleBulkProtocol/BulkFixtures.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

struct Accepting : DeviceAuthenticationEvaluating {
    void evaluateDeviceOwner(const std::string&) override {}
};

class BulkHandoffActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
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
    BridgeDate now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

// Every row's field has left production's schema: each is journaled blocked with its reason, no
// prompt opens, and the receipt is written at once.
TEST_F(BulkHandoffActivationTest, APlanWithEveryRowRefusedAnswersAtOnceWithoutAPrompt) {
    ResolvedBulkHandoffPlan plan = testing::resolvedPlan(3);
    store_->savePlan(plan, now_);
    const auto request = testing::bulkRequest(1, plan.digest, now_);
    EXPECT_EQ(BulkHandoffActivation::activate(request, now_, inputs_), nullptr);
    const auto receipt = store_->receipt(request.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->counts.blocked, 3);
    EXPECT_EQ(receipt->message, "Every row in this plan already reached a terminal state");
    EXPECT_EQ(receipt->rows[0].message, "KEY_00001 is no longer declared in billing's live schema");
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(announced_, std::vector<std::string>{"Bulk handoff: 0 of 3 delivered, 3 unresolved"});
}

TEST_F(BulkHandoffActivationTest, RefusesWhatCannotBeActivated) {
    const auto plan = testing::resolvedPlan(2);
    try {
        (void)BulkHandoffActivation::activate(testing::bulkRequest(2, plan.digest, now_), now_, inputs_);
        FAIL();
    } catch (const AgentBridgeError& error) {
        EXPECT_EQ(error.message(), "No accepted bulk plan is stored for this digest; submit the plan again");
    }
    // A production tool that cannot answer leaves the journal as it was.
    store_->savePlan(plan, now_);
    tool_->setMode("exit-1");
    EXPECT_ANY_THROW((void)BulkHandoffActivation::activate(testing::bulkRequest(3, plan.digest, now_), now_, inputs_));
    EXPECT_EQ(store_->journal(plan.digest)->resumableRowIds().size(), 2u);
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

TEST_F(BulkHandoffActivationTest, ThePollOpensOneHandoffAndEndsItWhenItsRequesterCancels) {
    ResolvedBulkHandoffPlan plan = testing::resolvedPlan(2);
    for (auto& row : plan.rows) row.fieldId = "host:billing:" + row.key;
    tool_->write("catalog.json", R"({"version":1,"projects":[{"project":"billing","fields":[)"
                                 R"({"id":"host:billing:KEY_00001","key":"KEY_00001","optional":true},)"
                                 R"({"id":"host:billing:KEY_00002","key":"KEY_00002","optional":true}]}]})");
    store_->savePlan(plan, now_);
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

    store_->requestCancellation(first.id);
    poll.poll(now_);
    EXPECT_FALSE(poll.open());
    ASSERT_TRUE(store_->receipt(first.id));
    EXPECT_EQ(store_->receipt(first.id)->status, BulkHandoffStatus::cancelled);

    poll.poll(now_);
    ASSERT_TRUE(poll.open());
    EXPECT_EQ(poll.open()->request().id, second.id);
    const auto secondModel = poll.open();
    poll.poll(second.expiresAt);
    EXPECT_TRUE(secondModel->isFinished());
    EXPECT_FALSE(secondModel->errorMessage());
    ASSERT_TRUE(store_->receipt(second.id));
    EXPECT_EQ(store_->receipt(second.id)->status, BulkHandoffStatus::expired);

    // A request whose plan has gone is answered "rejected" with the reason.
    const auto third = testing::bulkRequest(3, plan.digest, now_ - std::chrono::seconds(5));
    store_->enqueue(third, now_);
    store_->removePlan(plan.digest);
    poll.poll(now_);
    EXPECT_FALSE(poll.open());
    ASSERT_TRUE(store_->receipt(third.id));
    EXPECT_EQ(store_->receipt(third.id)->status, BulkHandoffStatus::rejected);
    EXPECT_EQ(store_->receipt(third.id)->message, "No accepted bulk plan is stored for this digest; submit the plan again");
}

}  // namespace
}  // namespace vantle
