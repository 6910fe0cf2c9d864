/*
 * Turns the words of one status or cancel command into a single JSON document about a stored bulk
 * plan. run() parses the words and loads the plan and its journal by digest; status then joins the
 * two through statusDocument(), while cancel removes the plan and reports it through
 * retiredDocument(). The two builders only read what they are given, so the store is touched in
 * run() alone. Failures leave through fail() with an exit status that tells a usage error, an
 * absent plan and a store error apart.
 */
#include "Vantle/Bulk/BulkHandoffJournalLane.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleBulkProtocol/BulkCommandParser.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/ProjectKeyText.h"

#include <exception>
#include <optional>

namespace vantle::BulkHandoffJournalLane {

namespace {

constexpr std::string_view noPlan = "No accepted bulk plan is stored for this digest";
constexpr std::string_view notAJournalCommand = "This bulk command does not read a stored plan's journal";

int fail(std::string_view message, int status) { return OperatorLaneOutput::fail(message, status); }

int emit(const BridgeJSONValue& document) {
    if (!LaneResultOutput::write(document))
        (void)OperatorLaneOutput::emitLine(R"({"message":"Could not encode the bulk status","status":"error"})");
    return LaneExit::success;
}

// Hand-written: the documents join each plan row with its journal entry and count what the journal holds.
BridgeJSONValue retiredDocument(const ResolvedBulkHandoffPlan& plan, const std::optional<BulkHandoffJournal>& journal) {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("digest", BridgeJSONValue(plan.digest));
    object.set("retiredRows", BridgeJSONValue(static_cast<std::int64_t>(plan.rows.size())));
    // Without a journal this is 0, while retiredRows still counts the whole plan: 5 rows of which
    // 2 are completed give retiredRows 5 and delivered 2.
    object.set("delivered", BridgeJSONValue(journal ? journal->counts().completed : std::int64_t{0}));
    object.set("status", BridgeJSONValue(std::string("retired")));
    object.set("note", BridgeJSONValue(std::string("The plan and its journal were removed. Deliveries already made are unaffected.")));
    return object;
}

}  // namespace

BridgeJSONValue statusDocument(const ResolvedBulkHandoffPlan& plan, const BulkHandoffJournal& journal) {
    BulkHandoffCounts counts = journal.counts();
    BridgeJSONValue rows = BridgeJSONValue::array();
    for (const ResolvedBulkHandoffRow& row : plan.rows) {
        const auto entry = journal.entry(row.rowId);
        // A plan row the journal has no entry for is reported as pending, with 0 attempts below.
        const BulkHandoffRowState state = entry ? entry->state : BulkHandoffRowState::pending;
        // The effect stands on the plan row, not on the journal entry read here, so this count is
        // raised during the join. A completed row of this kind adds 1 here and leaves
        // counts.completed as it was.
        if (state == BulkHandoffRowState::completed && row.effect == BulkHandoffRowEffect::deliveredNotInEffect) {
            ++counts.deliveredNotInEffect;
        }
        BridgeJSONValue item = BridgeJSONValue::object();
        item.set("rowId", BridgeJSONValue(row.rowId));
        item.set("project", BridgeJSONValue(row.project));
        item.set("namespace", BridgeJSONValue(row.namespace_));
        item.set("key", BridgeJSONValue(row.key));
        item.set("action", BridgeJSONValue(std::string(rawValue(row.action))));
        item.set("effect", BridgeJSONValue(std::string(rawValue(row.effect))));
        item.set("destinationId", BridgeJSONValue(row.destinationId));
        // Optional members are left out of the item when they have no value, so a reader must test
        // for their presence.
        if (row.expectedKeyId) item.set("expectedKeyId", BridgeJSONValue(*row.expectedKeyId));
        item.set("state", BridgeJSONValue(std::string(rawValue(state))));
        item.set("attempts", BridgeJSONValue(entry ? entry->attempts : std::int64_t{0}));
        if (entry && entry->keyId) item.set("keyId", BridgeJSONValue(*entry->keyId));
        if (entry && entry->transactionId) item.set("transactionId", BridgeJSONValue(*entry->transactionId));
        if (entry && entry->message) item.set("message", BridgeJSONValue(*entry->message));
        rows.append(std::move(item));
    }
    BridgeJSONValue resumable = BridgeJSONValue::array();
    for (const std::string& id : journal.resumableRowIds()) resumable.append(BridgeJSONValue(id));
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", BridgeJSONValue(std::string("ok")));
    object.set("digest", BridgeJSONValue(plan.digest));
    object.set("requester", BridgeJSONValue(plan.requester));
    object.set("dryRun", BridgeJSONValue(plan.dryRun));
    object.set("counts", counts.toJSON());
    object.set("resumableRowIds", std::move(resumable));
    object.set("rows", std::move(rows));
    return object;
}

int run(const std::vector<std::string>& arguments) {
    // Drops the first argument, the lane's flag. The test for an empty list keeps the start from
    // moving past the end; the parser then gets no words.
    const std::vector<std::string> words(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    BulkCommand command;
    try {
        command = BulkCommandParser::parse(words);
    } catch (const std::exception& error) {
        return fail(ProjectKeyText::prefix(error.what(), 500), LaneExit::usage);
    }
    // Other bulk commands may parse well and still have no meaning in this lane, so they end as a
    // usage error before the store is opened.
    if (command.kind != BulkCommand::Case::status && command.kind != BulkCommand::Case::cancel)
        return fail(notAJournalCommand, LaneExit::usage);
    try {
        const BulkHandoffStore store;
        const std::optional<ResolvedBulkHandoffPlan> plan = store.plan(command.digest);
        if (!plan) return fail(noPlan, LaneExit::refused);
        // Read before the removal below, because the retirement document takes its delivered count
        // from this copy.
        const std::optional<BulkHandoffJournal> journal = store.journal(command.digest);
        // A plan without a journal gets a fresh one built from its rows and dated with the plan's
        // own creation time. It serves this document only and is not saved here.
        if (command.kind == BulkCommand::Case::status)
            return emit(statusDocument(*plan, journal.value_or(BulkHandoffJournal(*plan, plan->createdAt))));
        // Removal comes before the output: if it throws, the catch below reports a failure and no
        // retirement is printed.
        store.removePlan(command.digest);
        return emit(retiredDocument(*plan, journal));
    } catch (const std::exception& error) {
        return fail(ProjectKeyText::prefix(error.what(), 500), LaneExit::failure);
    }
}

}  // namespace vantle::BulkHandoffJournalLane
