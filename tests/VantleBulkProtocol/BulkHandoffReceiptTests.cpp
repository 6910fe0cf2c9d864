/*
 * Checks what a bulk request, a bulk receipt and the command parser accept, and the exact sentence
 * each refuses with. Nearly all refusals go through one helper that turns a thrown error into its
 * message, so a passing call and a refused one are compared in the same way. The receipt test
 * builds one receipt that validates and then breaks copies of it. Times are passed in as offsets
 * from a fixed instant, so the limits are tested to the second without waiting.
 */
#include "BulkFixtures.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/BulkCommandParser.h"
#include "VantleBulkProtocol/BulkHandoffReceipt.h"

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::testing;
using std::chrono::seconds;

namespace {

// A bulk request refuses by its own rules, and by the bridge's where it shares them (its request
// id).
template <class Step>
std::string receiptRefusal(Step&& step) {
    // Other exception types are not caught here, so they leave the helper and fail the calling
    // test instead of being compared as text.
    try {
        step();
    } catch (const BulkProtocolError& error) {
        return error.message();
    } catch (const AgentBridgeError& error) {
        return error.message();
    }
    // A fixed word for the case without a throw lets a single EXPECT_EQ cover both acceptance and
    // refusal.
    return "(passed)";
}

const std::string kDigest = "sha256:" + std::string(64, 'a');

TEST(BulkRequest, TheWindowRules) {
    // The current time is an argument, so one request can be judged at several instants.
    const auto check = [](const BulkHandoffRequest& request, BridgeDate now, bool permitExpired = false) {
        return receiptRefusal([&] { request.validate(now, permitExpired); });
    };
    // The last argument is the lifetime. Zero seconds is refused, 86400 is the longest that
    // passes, and 86401 gets the same sentence as zero.
    EXPECT_EQ(check(bulkRequest(1, kDigest, kBulkNow, seconds(0)), kBulkNow), "The bulk handoff request expiry is invalid");
    EXPECT_EQ(check(bulkRequest(1, kDigest, kBulkNow, seconds(86400)), kBulkNow), "(passed)");
    EXPECT_EQ(check(bulkRequest(1, kDigest, kBulkNow, seconds(86401)), kBulkNow), "The bulk handoff request expiry is invalid");
    // A request may be dated up to 60 seconds after the current time, which leaves room for clocks
    // that differ slightly; 61 seconds is refused.
    EXPECT_EQ(check(bulkRequest(1, kDigest, kBulkNow + seconds(60)), kBulkNow), "(passed)");
    EXPECT_EQ(check(bulkRequest(1, kDigest, kBulkNow + seconds(61)), kBulkNow), "The bulk handoff request expiry is invalid");
    const auto lapsed = bulkRequest(1, kDigest, kBulkNow, seconds(60));
    // The end of the window is exclusive: a 60 second request has already expired at exactly 60
    // seconds. With permitExpired the same request at the same instant passes.
    EXPECT_EQ(check(lapsed, kBulkNow + seconds(60)), "The bulk handoff request expired");
    EXPECT_EQ(check(lapsed, kBulkNow + seconds(60), true), "(passed)");
    auto upper = bulkRequest(1, kDigest);
    // The id must be in lower case; a single capital A is enough to refuse it. This sentence comes
    // from the bridge's id rule, which is why the helper catches both error types.
    upper.id = "00000000-0000-4000-8000-00000000000A";
    EXPECT_EQ(check(upper, kBulkNow), "The agent request ID is invalid");
    auto braces = bulkRequest(1, kDigest);
    braces.id = "{" + braces.id + "}";
    EXPECT_EQ(check(braces, kBulkNow), "The agent request ID is invalid");
    auto schema = bulkRequest(1, kDigest);
    schema.schemaVersion = "quillmark.bulk-request.v2";
    EXPECT_EQ(check(schema, kBulkNow), "Unsupported bulk handoff request schema");
    EXPECT_EQ(check(bulkRequest(1, "sha256:abc"), kBulkNow), "A bulk plan digest must be sha256:<64 hexadecimal characters>");
}

TEST(BulkReceipt, BuildingAndValidation) {
    // The keys are set in reverse order, B_KEY before A_KEY, so the warning checked below shows
    // whether its list is sorted. The third row gets the same effect but stays pending, so it must
    // not be counted as delivered.
    auto plan = resolvedPlan(3);
    plan.rows[0].effect = BulkHandoffRowEffect::deliveredNotInEffect;
    plan.rows[0].key = "B_KEY";
    plan.rows[1].effect = BulkHandoffRowEffect::deliveredNotInEffect;
    plan.rows[1].key = "A_KEY";
    plan.rows[2].effect = BulkHandoffRowEffect::deliveredNotInEffect;
    const auto request = bulkRequest(1, plan.digest);

    // Only a completed row keeps its effect.
    for (auto state :
         {BulkHandoffRowState::pending, BulkHandoffRowState::failed, BulkHandoffRowState::blocked, BulkHandoffRowState::indeterminate}) {
        // The row in the plan says deliveredNotInEffect, so inEffect here can only come from the
        // receipt row's constructor.
        EXPECT_EQ(BulkHandoffRowReceipt(plan.rows[2], state, std::nullopt, std::nullopt, std::nullopt).effect,
                  BulkHandoffRowEffect::inEffect);
    }
    std::vector<BulkHandoffRowReceipt> rows{
        BulkHandoffRowReceipt(plan.rows[0], BulkHandoffRowState::completed, "0123456789ab", "tx-1", std::nullopt),
        BulkHandoffRowReceipt(plan.rows[1], BulkHandoffRowState::completed, "abcdefabcdef", "tx-2", std::nullopt),
        BulkHandoffRowReceipt(plan.rows[2], BulkHandoffRowState::pending, std::nullopt, std::nullopt, "Left blank")};
    // 90000 seconds is the latest completion time accepted for this request, since the copy with
    // one second more is refused below.
    const BulkHandoffReceipt receipt(request, plan, BulkHandoffReceipt::statusFor(rows), rows, std::nullopt, kBulkNow + seconds(90000));
    EXPECT_EQ(receipt.status, BulkHandoffStatus::partial);
    // Three rows, two completed and one pending; the closing 2 counts the completed rows that are
    // not in effect.
    EXPECT_EQ(receipt.counts, (BulkHandoffCounts{3, 2, 1, 0, 0, 0, 2}));
    ASSERT_TRUE(receipt.effectWarning);
    EXPECT_TRUE(receipt.effectWarning->starts_with("2 row(s) were delivered into the governed plane but are NOT in effect"));
    EXPECT_NE(receipt.effectWarning->find("(A_KEY, B_KEY)"), std::string::npos);
    EXPECT_NO_THROW(receipt.validate());
    EXPECT_EQ(BulkHandoffReceipt::decode(BridgeJSON::decode(receipt.encoded())), receipt);

    // The receipt is taken by value, and each copy below departs from the valid one in one field,
    // so the sentence points to the rule that field broke.
    const auto message = [](BulkHandoffReceipt r) { return receiptRefusal([&] { r.validate(); }); };
    auto late = receipt;
    late.completedAt += seconds(1);
    EXPECT_EQ(message(late), "The bulk receipt timestamps are invalid");
    auto wrongStatus = receipt;
    wrongStatus.status = BulkHandoffStatus::completed;
    EXPECT_EQ(message(wrongStatus), "The bulk receipt status does not match its rows");
    auto noWarning = receipt;
    // The warning is part of what validate checks, so a receipt cannot drop it while its rows
    // still say deliveredNotInEffect.
    noWarning.effectWarning.reset();
    EXPECT_EQ(message(noWarning), "A bulk receipt with delivered-but-not-in-effect rows must carry the effect warning");
    auto counts = receipt;
    counts.counts.pending = 0;
    EXPECT_EQ(message(counts), "The bulk receipt counts do not match its rows");
    auto noTransaction = receipt;
    noTransaction.rows[0].transactionId.reset();
    EXPECT_EQ(message(noTransaction), "A completed bulk row must bind a key identity and a transaction");
    auto claim = receipt;
    // The reverse of the rule above: a pending row with a key identity would look like a delivery
    // that has not been recorded as completed.
    claim.rows[2].keyId = "0123456789ab";
    EXPECT_EQ(message(claim), "A non-completed bulk row cannot claim a production key identity or transaction");
    auto longMessage = receipt;
    // A message of 501 characters is too long, and the refusal names the row but speaks of an
    // identifier, not of the message.
    longMessage.rows[2].message = std::string(501, 'm');
    EXPECT_EQ(message(longMessage), "The bulk receipt row row-003 carries an invalid identifier");
    auto repeated = receipt;
    repeated.rows[1].rowId = "row-001";
    EXPECT_EQ(message(repeated), "The bulk receipt repeats a row id");

    // A completed receipt without rows is valid, and with no row out of effect it carries no
    // warning.
    const BulkHandoffReceipt empty(request, plan, BulkHandoffStatus::completed, {}, std::nullopt, kBulkNow);
    EXPECT_NO_THROW(empty.validate());
    EXPECT_FALSE(empty.effectWarning);
    const BulkHandoffReceipt rejected(request, plan, BulkHandoffStatus::rejected, {rows[2]}, std::nullopt, kBulkNow);
    EXPECT_EQ(message(rejected), "A rejected bulk receipt cannot carry rows");
    // The same pending row that a rejected receipt may not carry is accepted in a cancelled one.
    const BulkHandoffReceipt cancelled(request, plan, BulkHandoffStatus::cancelled, {rows[2]}, std::nullopt, kBulkNow);
    EXPECT_NO_THROW(cancelled.validate());
}

TEST(BulkCommandGrammar, ParsesAndRefusesWithItsSentences) {
    const std::string digest = "sha256:" + std::string(64, 'e');
    // Prefix and digits are both in capitals; the parser must lower them, because the command is
    // compared with the lower-case digest.
    const std::string upper = "SHA256:" + std::string(64, 'E');
    using C = BulkCommand;
    EXPECT_EQ(BulkCommandParser::parse({"plan", "--plan", "a.json"}), C::plan("a.json"));
    EXPECT_EQ(BulkCommandParser::parse({"plan", "--from-file", "-"}), C::plan("-"));
    // Without --timeout the command gets 3600 seconds.
    EXPECT_EQ(BulkCommandParser::parse({"submit", "--digest", upper}), C::submit(digest, 3600));
    // A repeated --timeout is allowed and the last one wins, so 120 then 600 gives 600. The plan
    // and digest options refuse a repeat instead.
    EXPECT_EQ(BulkCommandParser::parse({"submit", "--expected-digest", digest, "--timeout", "120", "--timeout", "600"}),
              C::submit(digest, 600));
    EXPECT_EQ(BulkCommandParser::parse({"submit", "--expected-digest", digest, "--timeout", "86400"}), C::submit(digest, 86400));
    EXPECT_EQ(BulkCommandParser::parse({"status", "--expected-digest", digest}), C::status(digest));
    EXPECT_EQ(BulkCommandParser::parse({"cancel", "--digest", digest}), C::cancel(digest));

    const std::string& usage = BulkCommandParser::usage();
    // Seventeen line breaks and none at the end make eighteen lines of usage text.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 17);
    EXPECT_FALSE(usage.ends_with("\n"));
    // Some rows fix an order or a spelling. Two names of one option count as a repeat, and the
    // sentence uses the main name whichever was typed. A missing argument is reported before an
    // unknown option, so --bogus alone and --bogus x differ. An empty plan path counts as none.
    // 59.9 is not rounded up to 60, and nan must fail the range check too. Options belong to their
    // verb, so status does not know --timeout.
    const struct {
        std::vector<std::string> words;
        std::string sentence;
    } cases[] = {
        {{}, usage},
        {{"Plan", "--plan", "a.json"}, usage},
        {{"plan", "--plan"}, "Missing argument after --plan"},
        {{"plan", "--plan", "a.json", "--from-file", "b.json"}, "--plan may be provided once"},
        {{"plan", "--plan", ""}, "bulk plan requires --plan <file|->"},
        {{"plan"}, "bulk plan requires --plan <file|->"},
        {{"plan", "a.json"}, "Unexpected argument: a.json"},
        {{"submit", "--expected-digest", digest, "--timeout", "59.9"}, "--timeout must be between 60 and 86400 seconds"},
        {{"submit", "--expected-digest", digest, "--timeout", "nan"}, "--timeout must be between 60 and 86400 seconds"},
        {{"submit", "--digest", digest, "--expected-digest", digest}, "--expected-digest may be provided once"},
        {{"submit"}, "--expected-digest <sha256:...> is required"},
        {{"status", "--expected-digest", "sha256:abc"}, "A bulk plan digest must be sha256:<64 hexadecimal characters>"},
        {{"cancel", "--bogus", "x"}, "Unknown option: --bogus"},
        {{"cancel", "--bogus"}, "Missing argument after --bogus"},
        {{"status", "--timeout", "120"}, "Unknown option: --timeout"},
        {{"plan", "--digest", digest}, "Unknown option: --digest"},
    };
    for (const auto& c : cases) {
        // The first word is printed to identify a failing case; the empty check is needed because
        // front() on an empty vector is undefined.
        EXPECT_EQ(receiptRefusal([&] { (void)BulkCommandParser::parse(c.words); }), c.sentence) << (c.words.empty() ? "" : c.words.front());
    }
}

}  // namespace
