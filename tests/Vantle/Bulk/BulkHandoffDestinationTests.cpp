/*
 * Delivers single rows to the destinations a bulk plan can name and checks how each refusal is
 * classified. The registry turns a destination id into an object whose deliver call returns a
 * receipt or throws a failure with a kind and a message. The dry-run destination keeps key
 * identities in memory, while the intake destination passes the value to the production tool and
 * translates the tool's errors. Both bind a replacement to the key id the plan saw, so a
 * replacement has to carry the id that is current at that moment.
 */
#include "Vantle/Bulk/BulkHandoffDestination.h"
#include "Vantle/Bulk/BulkHandoffPlanResolver.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Bulk/BulkError.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using Case = BulkHandoffDeliveryFailure::Case;

// Builds a resolved row whose project and namespace are the same. The destination id is fixed,
// even for rows handed to the intake destination, because these tests choose the destination
// object themselves.
ResolvedBulkHandoffRow row(std::string rowId, std::string key, BulkHandoffRowAction action, std::optional<std::string> expected,
                           std::string project = "dry-run") {
    ResolvedBulkHandoffRow r;
    r.rowId = std::move(rowId);
    r.project = project;
    r.namespace_ = project;
    // The field id is put together before key is moved from two lines on; swapping them would
    // build it from a moved-from string.
    r.fieldId = "host:" + project + ":" + key;
    r.key = std::move(key);
    r.action = action;
    r.expectedKeyId = std::move(expected);
    r.destinationId = "dry-run-sink";
    return r;
}

const std::string kOperator = "operator-1";
const std::string kReason = "Rotate the billing keys";

// Tries a delivery and returns the kind of failure, or nothing when it succeeded. A success really
// changes the destination, so the order of calls in a test matters. The message is written only on
// failure, and an exception of another type passes through and fails the test.
std::optional<Case> failureOf(BulkHandoffDestinationResolving& destination, const ResolvedBulkHandoffRow& r, std::string_view value,
                              std::string* message = nullptr) {
    const SecretBytes secret(bytesOf(value));
    try {
        (void)destination.deliver({r, secret, kOperator, kReason});
        return std::nullopt;
    } catch (const BulkHandoffDeliveryFailure& failure) {
        if (message) *message = failure.what();
        return failure.kind();
    }
}

TEST(BulkHandoffDestination, DryRunIsACompareAndSwapStore) {
    auto destination = BulkHandoffDestinationRegistry::resolver("dry-run-sink", nullptr);
    // The expected id is the one the fixture holds for this key, so the first replacement matches.
    const auto beta = row("row-001", "DRY_RUN_REPLACE_BETA", BulkHandoffRowAction::replace, "b0b0b0b0b0b0");
    const SecretBytes value(bytesOf("s3cret"));
    const auto receipt = destination->deliver({beta, value, kOperator, kReason});
    ASSERT_TRUE(receipt.keyId);
    EXPECT_EQ(receipt.keyId->size(), 12u);
    EXPECT_EQ(receipt.transactionId.rfind("dry-run:", 0), 0u);
    std::string message;
    // The row still expects "b0b0b0b0b0b0", but the delivery above gave the field a new identity,
    // so the same row no longer matches.
    EXPECT_EQ(failureOf(*destination, beta, "again", &message), Case::blocked);
    EXPECT_EQ(message, "Dry-run compare-and-swap failed closed: the stored identity is no longer the one this plan reviewed");
    // A fresh destination starts again from the fixture.
    auto fresh = BulkHandoffDestinationRegistry::resolver("dry-run-sink", nullptr);
    EXPECT_EQ(failureOf(*fresh, beta, "again"), std::nullopt);

    // The two mismatches of action and state: creating a field that is present, then replacing one
    // that is absent. Both are blocked, each with its own message.
    EXPECT_EQ(failureOf(*fresh, row("row-002", "DRY_RUN_REPLACE_GAMMA", BulkHandoffRowAction::create, std::nullopt), "v", &message),
              Case::blocked);
    EXPECT_EQ(message, "Dry-run field DRY_RUN_REPLACE_GAMMA is already present; intake is create-only");
    EXPECT_EQ(failureOf(*fresh, row("row-003", "DRY_RUN_CREATE_ALPHA", BulkHandoffRowAction::replace, "a0a0a0a0a0a0"), "v", &message),
              Case::blocked);
    EXPECT_EQ(message, "Dry-run field DRY_RUN_CREATE_ALPHA is absent; use initial intake");
}

TEST(BulkHandoffDestination, DryRunRefusesOnceAndEmptyValuesFirst) {
    // The second argument lists the rows to refuse one time, so row-001 fails on its first real
    // attempt and goes through on the next.
    DryRunBulkDestination destination(BulkHandoffDryRunFixture::currentKeyIds(), {"row-001"});
    const auto alpha = row("row-001", "DRY_RUN_CREATE_ALPHA", BulkHandoffRowAction::create, std::nullopt);
    std::string message;
    EXPECT_EQ(failureOf(destination, alpha, "", &message), Case::rejected);
    EXPECT_EQ(message, "The dry-run destination received an empty value");
    EXPECT_EQ(failureOf(destination, alpha, "v", &message), Case::rejected);  // the refusal was not used up by the empty value
    EXPECT_EQ(message, "Dry-run destination refused row row-001 once, before any mutation");
    EXPECT_EQ(failureOf(destination, alpha, "v"), std::nullopt);
    // Three attempts leave one entry, because refused deliveries are not recorded.
    EXPECT_EQ(destination.deliveredRowIds(), std::vector<std::string>{"row-001"});
}

// Ids are matched exactly, including case, so "Dry-Run-Sink" does not find "dry-run-sink".
TEST(BulkHandoffDestination, RegistryKnowsOnlyTheCatalogIds) {
    try {
        (void)BulkHandoffDestinationRegistry::resolver("Dry-Run-Sink", nullptr);
        FAIL();
    } catch (const BulkError& error) {
        EXPECT_STREQ(error.what(), "The bulk plan names an undeclared destination 'Dry-Run-Sink'");
    }
    // This id is known, so resolving it succeeds even with a null client; the refusal comes only
    // at delivery, and as unavailable, not as an undeclared destination.
    auto v2 = BulkHandoffDestinationRegistry::resolver("tollhouse-cairnhold-v2-intake", nullptr);
    EXPECT_EQ(failureOf(*v2, row("row-001", "K", BulkHandoffRowAction::create, std::nullopt), "v"), Case::unavailable);
}

TEST(BulkHandoffDestination, ClassifiesTheToolsFailures) {
    struct Row {
        TollhouseClientError error;
        BulkHandoffRowAction action;
        Case expected;
    };
    using A = BulkHandoffRowAction;
    // The text alone does not always decide: "stale state" blocks a replacement but only rejects a
    // creation. HTTP 409 stays a rejection even for a replacement, and an invalid response is
    // indeterminate, since it does not tell whether the value was stored.
    const std::vector<Row> rows = {
        {TollhouseClientError::failed("EXPECTED-KEY-ID does not match"), A::create, Case::blocked},
        {TollhouseClientError::failed("Secret intake contains undeclared field host:p:K"), A::create, Case::blocked},
        {TollhouseClientError::failed("Secret intake is create-only; K already present"), A::create, Case::blocked},
        {TollhouseClientError::failed("stale state"), A::replace, Case::blocked},
        {TollhouseClientError::failed("stale state"), A::create, Case::rejected},
        {TollhouseClientError::failed("Cairnhold request failed with HTTP 409"), A::replace, Case::rejected},
        {TollhouseClientError::invalidResponse("Tollhouse returned an invalid value-free response"), A::create, Case::indeterminate},
        {TollhouseClientError::unknownProject("p"), A::create, Case::blocked},
    };
    for (const auto& r : rows) {
        const auto failure = TollhouseIntakeBulkDestination::failure(r.error, r.action);
        EXPECT_EQ(failure.kind(), r.expected) << r.error.what();
        EXPECT_STREQ(failure.what(), r.error.what());
    }
    // The message is cut at 400 characters, so 450 go in and 400 come out; shorter ones pass
    // unchanged, as the loop above shows.
    const auto cut = TollhouseIntakeBulkDestination::failure(TollhouseClientError::failed(std::string(450, 'x')), A::create);
    EXPECT_EQ(std::string(cut.what()).size(), 400u);
}

// Each row reaches the production tool with its own value, on stdin only; the replacement goes
// through the tool's compare-and-swap.
TEST(BulkHandoffDestination, ProductionIntakeDeliversThroughTheTool) {
    if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    const testing::TollhouseStandIn tool;
    auto client = std::make_shared<TollhouseClient>(tool.client());
    auto destination = BulkHandoffDestinationRegistry::resolver("tollhouse-cairnhold-intake", client);
    auto create = row("row-001", "WEBHOOK_SECRET", BulkHandoffRowAction::create, std::nullopt, "payments");
    const SecretBytes first(bytesOf("first-value-123"));
    const auto receipt = destination->deliver({create, first, kOperator, kReason});
    ASSERT_TRUE(receipt.keyId);
    EXPECT_FALSE(receipt.transactionId.empty());
    std::string message;
    EXPECT_EQ(failureOf(*destination, create, "again", &message), Case::blocked);  // create-only

    // Bound to the key id the tool has just returned, so this replacement matches the current
    // state and is accepted once.
    auto replace = row("row-002", "WEBHOOK_SECRET", BulkHandoffRowAction::replace, *receipt.keyId, "payments");
    const SecretBytes second(bytesOf("second-value-456"));
    const auto replaced = destination->deliver({replace, second, kOperator, kReason});
    EXPECT_NE(replaced.keyId, receipt.keyId);
    EXPECT_EQ(failureOf(*destination, replace, "third", &message), Case::blocked) << message;  // the key id moved

    // A replacement without an expected id has nothing to compare against, and must be refused
    // instead of overwriting blindly.
    replace.expectedKeyId.reset();
    EXPECT_EQ(failureOf(*destination, replace, "fourth", &message), Case::blocked);
    EXPECT_EQ(message, "The replacement row lost its key-identity binding");

    // Both delivered values contain "value-", so one search over all arguments of every run would
    // reveal either of them on a command line.
    const auto log = tool.log();
    for (const auto& run : log) {
        for (const auto& word : run["argv"]) EXPECT_EQ(word.get<std::string>().find("value-"), std::string::npos);
    }
    tool.setMode("wrong-transaction");
    // A different key that was not delivered before, so the create-only rule cannot be what stops
    // it and the failure comes from the tool's answer.
    auto other = row("row-003", "API_TOKEN", BulkHandoffRowAction::create, std::nullopt, "payments");
    EXPECT_EQ(failureOf(*destination, other, "fifth"), Case::indeterminate);
}

}  // namespace
}  // namespace vantle
