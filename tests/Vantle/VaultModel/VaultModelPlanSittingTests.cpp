// The vault model's project-key plans: several project key stores authorized, keys stored or
// renamed in one sitting the person approves, each row answered in the sitting's receipt.

#include "support/KeyRequestsFixture.h"
#include "VantlePlatform/Text/Unicode.h"

#include <fstream>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using namespace vantle::testing;
using vantle::testing::bytesOf;
using vantle::testing::textOf;

// Takes project-key plans from a filed agent request to its receipt. Each model test enqueues a
// plan and polls, which either opens a sitting or answers at once; an open sitting then ends by
// submit, close, expiry or withdrawal. Submitting queues the device-owner check, so the owner's
// answer is set before submit() and the jobs must run before an outcome is read. Receipts are then
// compared with what custody and the registry hold. One test without the fixture checks how a row
// result cleans its message.
TEST_F(KeyRequestsTest, AuthorizePlanWithOneExistingProjectReportsBothCountsAndCompletes) {
    authorize("alpha");
    const auto request =
        enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                plan(ProjectKeyPlanKind::authorize,
                     {{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}, {"gamma", std::nullopt, std::nullopt}}));
    poll();
    // This handle is kept because the desk's own sitting() is empty once the plan finishes, while
    // the status line is still read through it afterwards.
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    EXPECT_TRUE(prompts->open.contains(PromptKind::projectKeyPlan));
    // The title counts only the projects left to authorize: three rows less the existing alpha
    // gives 2.
    EXPECT_EQ(sitting->title(), "Authorize Project Keys \u2014 2 projects");
    EXPECT_EQ(sitting->alreadyAuthorizedCount(), 1u);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    EXPECT_EQ(sitting->statusMessage(), std::optional<std::string>("2 authorized \u00B7 1 already authorized"));
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_TRUE(receipt->projectKeyResults);
    // The receipt answers all three rows, including alpha, which needed no work.
    EXPECT_EQ(receipt->projectKeyResults->size(), 3u);
    EXPECT_TRUE(registry->project("gamma"));
    EXPECT_FALSE(model->planSittingDesk()->sitting());
    EXPECT_FALSE(prompts->open.contains(PromptKind::projectKeyPlan));
}

TEST_F(KeyRequestsTest, SetPlanStoresFilledRowsAndLeavesABlankOnePending) {
    authorize("alpha");
    authorize("beta");
    const auto request = enqueue(
        AgentRequestKind::projectKeyPlan, "alpha", {},
        plan(ProjectKeyPlanKind::set, {{"alpha", "ONE", std::nullopt}, {"alpha", "TWO", std::nullopt}, {"beta", "THREE", std::nullopt}}));
    poll();
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    // With every row blank there is nothing to store, so the sitting cannot be submitted yet.
    EXPECT_FALSE(sitting->canSubmit());
    const auto rows = sitting->fillableRows();
    ASSERT_EQ(rows.size(), 3u);
    // Values are tied to a row by its rowId. The third row, THREE of beta, gets none on purpose.
    sitting->setValue(bytesOf("value-one-1234567890abc"), rows[0].resolved.rowId);
    sitting->setValue(bytesOf("value-two-4567890123abc"), rows[1].resolved.rowId);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    // The count covers the two filled rows, while the project list follows the plan: beta is named
    // although its only row is blank.
    EXPECT_EQ(owner->reasons.back(), "Save 2 development keys for alpha, beta in this computer's device-only key store");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt) << model->errorMessage().value_or("") << sitting->isFinished() << sitting->statusMessage().value_or("-")
                         << sitting->errorMessage().value_or("-");
    // Two rows stored and one left blank make the whole request partial; a blank row is pending,
    // not failed.
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::partial);
    EXPECT_EQ(receipt->message, std::optional<std::string>("2 stored \u00B7 1 still pending"));
    ASSERT_TRUE(receipt->projectKeyResults);
    EXPECT_EQ((*receipt->projectKeyResults)[2].outcome, ProjectKeyPlanRowOutcome::pending);
    EXPECT_EQ((*receipt->projectKeyResults)[2].message, std::optional<std::string>("Left blank; the row is still pending"));
    EXPECT_EQ(custody->at("project:alpha:ONE"), "value-one-1234567890abc");
    EXPECT_EQ(custody->at("project:alpha:TWO"), "value-two-4567890123abc");
    // Both fingerprints use the one salt created on first use.
    const auto& first = (*receipt->projectKeyResults)[0];
    ASSERT_TRUE(first.fingerprint);
    // The salt is a custody record of its own, under its own service and account beside the
    // project keys; at() throws if storing a key did not create it.
    const auto salt = custody->records.at({std::string(FingerprintSalt::service), std::string(FingerprintSalt::account)});
    EXPECT_EQ(salt.size(), 64u);
}

TEST_F(KeyRequestsTest, RenameOntoADifferentValueFailsWithoutTouchingTheKeychain) {
    authorize("alpha");
    storedKey("alpha", "OLD", "old-value-123");
    storedKey("alpha", "NEW", "new-value-456");
    const auto request =
        enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::rename, {{"alpha", "OLD", "NEW"}}));
    poll();
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    // The owner's yes is ready in advance, so the failure below comes from the differing values
    // and not from a refused check.
    owner->answers = {true};
    sitting->submit();
    runJobs();
    // The keys seeded by storedKey() do not count as writes, so zero means that the rename wrote
    // nothing at all.
    EXPECT_EQ(custody->writes, 0);
    EXPECT_EQ(custody->at("project:alpha:OLD"), "old-value-123");
    EXPECT_EQ(custody->at("project:alpha:NEW"), "new-value-456");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    // The plan's only row failed, so the request is rejected rather than partial.
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::rejected);
    ASSERT_TRUE(receipt->projectKeyResults);
    EXPECT_EQ((*receipt->projectKeyResults)[0].outcome, ProjectKeyPlanRowOutcome::failed);
    EXPECT_EQ((*receipt->projectKeyResults)[0].message,
              std::optional<std::string>("The NEW key for the alpha project already holds a different value. A rename never overwrites: "
                                         "retire or replace NEW first."));
}

// A sitting that the poll ends (expired, or withdrawn by its agent) reports itself in the activity;
// the poll adds no line of its own above it. Ended while the device owner is asked, it withdraws
// that check, and the owner's answer then authorizes nothing.
TEST_F(KeyRequestsTest, APlanSittingEndedByThePollKeepsItsOwnActivityLine) {
    struct Case {
        const char* situation;
        // True moves the clock to the sitting's expiry; false has the request cancelled through
        // the store.
        bool expire;
        std::string message;
        bool ownerAsked = false;
    };
    for (const Case& c : {Case{"expired", true, "The project keys sitting expired before it was submitted"},
                          Case{"withdrawn", false, "The requesting agent cancelled or stopped waiting"},
                          Case{"expired while the owner is asked", true, "The project keys sitting expired before it was submitted", true},
                          Case{"withdrawn while the owner is asked", false, "The requesting agent cancelled or stopped waiting", true}}) {
        SCOPED_TRACE(c.situation);
        // Each round files a new request, as the one before already has its receipt. The project
        // alpha must stay unauthorized throughout, or the plan would be answered at once and no
        // sitting would open.
        const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                                     plan(ProjectKeyPlanKind::authorize, {{"alpha", std::nullopt, std::nullopt}}));
        poll();
        ASSERT_TRUE(model->planSittingDesk()->sitting());
        // The owner's steps add up over the rounds, so the later check compares against this count
        // plus one.
        const std::size_t asked = owner->steps.size();
        if (c.ownerAsked) {
            owner->answers = {true};
            model->planSittingDesk()->sitting()->submit();  // the check waits on the background queue
            ASSERT_TRUE(model->isBusy());
        }
        if (c.expire) {
            // The expiry moment itself already counts as expired; no further second is needed.
            clock += 600s;  // exactly at its expiry
        } else {
            store->requestCancellation(request.id);
        }
        poll();
        EXPECT_FALSE(model->planSittingDesk()->sitting());
        auto receipt = receiptOf(request);
        ASSERT_TRUE(receipt);
        // An expired sitting is receipted as cancelled too, so only the message tells expiry from
        // withdrawal.
        EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
        EXPECT_EQ(receipt->message, c.message);
        ASSERT_TRUE(model->statusMessage());
        // Calling rfind from position 0 and expecting 0 tests for a prefix; the reason after the
        // dash differs by case.
        EXPECT_EQ(model->statusMessage()->rfind("Project key authorization: 0 of 1 row(s) \u2014 ", 0), 0u) << *model->statusMessage();
        if (c.ownerAsked) {
            // The queued check still ran and recorded its step, but that step was already
            // withdrawn.
            ASSERT_EQ(owner->steps.size(), asked + 1);
            ASSERT_TRUE(owner->steps.back());
            EXPECT_TRUE(owner->steps.back()->withdrawn()) << "the desktop's agent is told to stop";
            EXPECT_FALSE(registry->project("alpha")) << "nothing authorized after the sitting ended";
            EXPECT_FALSE(model->isBusy());
            EXPECT_FALSE(model->errorMessage());
        }
        // Drops any answer this round left unused, so that the next round cannot pick it up.
        owner->answers.clear();
    }
}

TEST_F(KeyRequestsTest, ASuccessfulRenameMovesTheValueAndDeletesTheOldKey) {
    authorize("alpha");
    storedKey("alpha", "OLD", "old-value-1234567890");
    const auto request =
        enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::rename, {{"alpha", "OLD", "NEW"}}));
    poll();
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    EXPECT_EQ(custody->at("project:alpha:NEW"), "old-value-1234567890");
    // The new record alone would also fit a copy; the missing old one shows that the value moved.
    EXPECT_FALSE(custody->records.contains({std::string(ProjectKeyCatalog::custodyService), "project:alpha:OLD"}));
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_TRUE(receipt->projectKeyResults);
    const ProjectKeyPlanRowResult& row = (*receipt->projectKeyResults)[0];
    EXPECT_EQ(row.outcome, ProjectKeyPlanRowOutcome::renamed);
    // The row reports the account that holds the value after the rename, not the one the plan
    // started from.
    EXPECT_EQ(row.account, std::optional<std::string>("project:alpha:NEW"));
    EXPECT_TRUE(row.fingerprint);
    EXPECT_FALSE(row.message);
}

// A row's failure sentence comes from whatever failed below it, of any length and shape: the
// receipt still records (the row message is one line of at most 500 characters), so the
// request does not reopen after the keys were written.
TEST_F(KeyRequestsTest, ALongMultiLineRowFailureStillGivesARecordableReceipt) {
    authorize("alpha");
    const auto request =
        enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::set, {{"alpha", "ONE", std::nullopt}}));
    poll();
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    // The text starts with 33 bytes, and each added word with its space takes 6 bytes but 4
    // characters. After 128 rounds it has 801 bytes and, with its line breaks folded, still over
    // 500 characters, so the limit really cuts it.
    std::string sentence = "The keychain refused:\n\tline two\r\n";
    while (sentence.size() < 800) sentence += "\u00E9t\u00E9 ";  // two-byte characters across the old byte cut
    // Makes the store fail with this text, which then has to travel through the row message into
    // the receipt.
    custody->failure = sentence;
    sitting->setValue(bytesOf("value-one-1234567890abc"), sitting->fillableRows()[0].resolved.rowId);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt) << sitting->errorMessage().value_or("-");
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::rejected);
    ASSERT_TRUE(receipt->projectKeyResults);
    const auto& message = (*receipt->projectKeyResults)[0].message;
    ASSERT_TRUE(message);
    EXPECT_EQ(message->find('\n'), std::string::npos);
    // The line break and tab after the colon fold into a single space, as do the two characters
    // after "two".
    EXPECT_NE(message->find("refused: line two \u00E9t\u00E9"), std::string::npos) << *message;
    // A cut made at a byte count could split a two-byte letter and leave invalid UTF-8.
    EXPECT_TRUE(Unicode::isValidUTF8(*message));
    // The limit counts characters as a reader sees them, so the message may take more than 500
    // bytes.
    EXPECT_LE(Unicode::graphemeClusters(*message).size(), 500u);
    EXPECT_NO_THROW((*receipt->projectKeyResults)[0].validate());
}

// Built directly, a row result cleans its message the way an agent receipt does.
TEST(ProjectKeyPlanRowResult, CleansItsMessageIntoOneLineOfFiveHundredCharacters) {
    // Fixes the other fields and reads the message straight from the new object, so the cleaning
    // seen here is done on construction.
    const auto messageOf = [](std::optional<std::string> message) {
        return ProjectKeyPlanRowResult("row-001", "alpha", "A", std::nullopt, ProjectKeyPlanRowOutcome::failed, std::nullopt, std::nullopt,
                                       std::move(message))
            .message;
    };
    EXPECT_EQ(messageOf(std::nullopt), std::nullopt);
    // A message of white space alone becomes no message, not an empty one.
    EXPECT_EQ(messageOf(" \n\t "), std::nullopt);
    // A control character turns into a space just as a line break does. The escape ends before the
    // t, which is no hex digit.
    EXPECT_EQ(messageOf("first\nsecond\x01third"), std::optional<std::string>("first second third"));
    std::string long600;
    for (int i = 0; i < 600; ++i) long600 += "\u00E9";
    // Each letter takes two bytes, so 600 of them are 1200 bytes and the first 500 are 1000.
    EXPECT_EQ(messageOf(long600), std::optional<std::string>(long600.substr(0, 1000)));
    EXPECT_EQ(messageOf(long600), AgentSecretReceipt::cleanMessage(long600));
}

TEST_F(KeyRequestsTest, PlanClosedBeforeApprovalIsCancelledAndAnAllExistingPlanIsAnsweredAtOnce) {
    authorize("alpha");
    storedKey("alpha", "OLD", "old-value-123");
    const auto rename = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::rename, {{"alpha", "OLD", "NEW"}}));
    poll();
    // Runs the callback the prompt registered for closing its window, with nothing submitted and
    // no owner asked.
    prompts->cancels[PromptKind::projectKeyPlan]();
    auto receipt = receiptOf(rename);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, std::optional<std::string>("The operator closed the window; no key was renamed"));
    // No row was attempted, so the receipt carries no row results at all, rather than a list of
    // failed ones.
    EXPECT_FALSE(receipt->projectKeyResults);

    // The project was authorized at the start of the test, so this plan has nothing left to
    // create.
    const auto noop = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                              plan(ProjectKeyPlanKind::authorize, {{"alpha", std::nullopt, std::nullopt}}));
    poll();
    // The receipt is there right after the poll, with no submit and no owner's answer set.
    receipt = receiptOf(noop);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_EQ(receipt->message, std::optional<std::string>("Every project in this plan already has a key store; nothing was created"));
    EXPECT_FALSE(model->planSittingDesk()->sitting());
}

}  // namespace
}  // namespace vantle
