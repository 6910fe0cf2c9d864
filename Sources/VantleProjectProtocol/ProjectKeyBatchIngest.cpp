/*
 * Turns a value-free plan and its matching envelope into stored keys plus one receipt. parse reads
 * the envelope's bytes into wiped storage, validate ties the result to a plan, and ingest runs
 * both the plan's and the envelope's checks before it prompts or writes. After the single prompt
 * each row goes through write, read back and declare, and a failing step ends that row only. Later
 * code leans on the earlier checks: the row loop looks values up by id and normalises them without
 * handling a refusal, because validate has already done both.
 */
#include "VantleProjectProtocol/ProjectKeyBatchIngest.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleDocuments/ProjectKeyText.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

namespace vantle {

namespace {

// The set drops repeats and sorts, so rows for b, a, b give a, b. The prompt and the registry
// check both use this list and so agree on the projects.
std::vector<std::string> sortedDistinctProjects(const ProjectKeyPlan& plan) {
    std::set<std::string> projects;
    for (const ProjectKeyPlanRow& row : plan.rows) projects.insert(row.project);
    return {projects.begin(), projects.end()};
}

// The view borrows the secret's bytes without copying them, so it is usable only while the
// SecretBytes it came from lives.
std::string_view textOf(const SecretBytes& value) {
    const auto bytes = value.exposedView();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// ---- Envelope -------------------------------------------------------------------------------

ProjectKeyBatchIngestEnvelope::ProjectKeyBatchIngestEnvelope(std::string planDigest, std::map<std::string, SecretBytes> values)
    : planDigest_(std::move(planDigest)), values_(std::move(values)) {}

ProjectKeyBatchIngestEnvelope ProjectKeyBatchIngestEnvelope::parse(ByteView bytes) {
    // Checked before parsing, so oversized input never builds a tree; exactly maximumBytes is
    // still accepted.
    if (bytes.size() > maximumBytes) ProjectKeyError::refuse("The project key ingest envelope exceeds its size limit");
    // nlohmann keeps the last of a repeated key silently: the reading refuses one instead.
    auto reading = JSONDuplicateKeys::parse<nlohmann::json>(bytes);
    nlohmann::json& document = reading.document;
    // Declared before the first check on the tree, so every refusal below wipes the strings as it
    // unwinds. It refers into reading, which is declared earlier and therefore outlives it.
    struct Scrub {
        nlohmann::json& json;
        // The envelope's values pass through the parsed tree.
        ~Scrub() { ParsedDocument::wipeStrings(json); }
    } scrubbed{document};
    // Broken text, a repeated key and a well-formed array all end in this one sentence.
    if (reading.fault != JSONDuplicateKeys::Fault::none || !document.is_object())
        ProjectKeyError::refuse("The project key ingest envelope is not valid JSON");

    if (const auto unknown = BridgeJSON::firstUnknownMember(document, {"schemaVersion", "planDigest", "values"}))
        ProjectKeyError::refuse("The project key ingest envelope declares an unknown property '" + *unknown + "'");

    const auto schema = document.find("schemaVersion");
    const auto digest = document.find("planDigest");
    const auto values = document.find("values");
    // Each end() test must precede its type test, since the iterator of an absent member may not
    // be dereferenced.
    if (schema == document.end() || !schema->is_string() || digest == document.end() || !digest->is_string() || values == document.end() ||
        !values->is_object())
        ProjectKeyError::refuse("The project key ingest envelope has an invalid shape");
    // Has to pass for every member before get_ref below, which throws a library error on anything
    // but a string.
    for (const auto& [key, value] : values->items())
        if (!value.is_string()) ProjectKeyError::refuse("The project key ingest envelope has an invalid shape");

    if (schema->get<std::string>() != schemaVersionLabel) ProjectKeyError::refuse("Unsupported project key ingest envelope schema");
    // digestStem is called only for its refusal of malformed digest text; its result is dropped.
    // Whether the digest belongs to the plan is left to validate.
    const std::string planDigest = digest->get<std::string>();
    (void)ProjectKeyPlan::digestStem(planDigest);
    // One to 25 values pass; an empty object and one of 26 are both refused.
    if (values->empty() || values->size() > maximumValues) ProjectKeyError::refuse("The project key ingest envelope has invalid row ids");
    // Only the form of an id is judged here, as no plan is at hand yet.
    for (const auto& [key, value] : values->items())
        if (!AgentGrammar::isFieldReference(key)) ProjectKeyError::refuse("The project key ingest envelope has invalid row ids");

    std::map<std::string, SecretBytes> taken;
    // The values must be in SecretBytes before the return, because the guard then wipes the
    // strings they were read from.
    for (auto& [key, value] : values->items()) taken.emplace(key, SecretBytes(viewOf(value.get_ref<const std::string&>())));
    return ProjectKeyBatchIngestEnvelope(planDigest, std::move(taken));
}

void ProjectKeyBatchIngestEnvelope::validate(const ProjectKeyPlan& plan) const {
    if (plan.kind != ProjectKeyPlanKind::ingest) ProjectKeyError::refuse("A batch ingest envelope requires an ingest plan");
    // An envelope made for another plan is refused here even when its row ids would fit.
    if (planDigest_ != plan.digest()) ProjectKeyError::refuse("The project key ingest envelope does not match the plan digest");

    // Row ids count from 1, as in ingest: a plan of three rows expects rowId(1) to rowId(3).
    std::set<std::string> expected;
    for (std::size_t n = 1; n <= plan.rows.size(); ++n) expected.insert(ProjectKeyPlan::rowId(n));
    // Compared in both directions so that one refusal names every difference. With two plan rows
    // and values for rowId(1) and rowId(3), the second id is listed as missing and the third as
    // unexpected.
    std::vector<std::string> missing, unexpected;
    for (const std::string& id : expected)
        if (!values_.contains(id)) missing.push_back(id);
    for (const auto& [id, value] : values_)
        if (!expected.contains(id)) unexpected.push_back(id);
    if (!missing.empty() || !unexpected.empty()) {
        std::vector<std::string> parts;
        if (!missing.empty()) parts.push_back("missing " + joined(missing, ", "));
        if (!unexpected.empty()) parts.push_back("unexpected " + joined(unexpected, ", "));
        ProjectKeyError::refuse("The project key ingest envelope rows do not match the plan (" + joined(parts, "; ") + ")");
    }
    // The normalised form is discarded; this is a trial run. A bad value in the last row thus
    // stops the batch before the prompt and before the first write.
    for (const std::string& id : expected) {
        try {
            ProjectKeyCatalog::normalizeForStorage(textOf(values_.at(id)));
        } catch (const std::exception&) {
            // The normaliser's own sentence names the value's shape; nothing about it leaves here.
            ProjectKeyError::refuse("The value for " + id + " does not meet the project key format rules");
        }
    }
}

// ---- Receipts -------------------------------------------------------------------------------

ProjectKeyBatchIngestRowReceipt::ProjectKeyBatchIngestRowReceipt(std::string rowId, std::string project, std::string field,
                                                                 std::optional<std::int64_t> bytes, bool readBackVerified,
                                                                 ProjectKeyBatchIngestRowOutcome outcome,
                                                                 std::optional<std::string> message)
    : rowId(std::move(rowId)), project(std::move(project)), field(std::move(field)),
      account(ProjectKeyCatalog::account(this->project, this->field)), bytes(bytes), readBackVerified(readBackVerified), outcome(outcome) {
    // The parameter hides the member, hence this->. The account initialiser above needs it for
    // another reason too: its project and field parameters have already been moved from. It also
    // relies on both members being declared before account.
    if (message) this->message = ProjectKeyText::prefix(*message, 500);
}

ProjectKeyBatchIngestReceipt::ProjectKeyBatchIngestReceipt(std::string planDigest, std::vector<ProjectKeyBatchIngestRowReceipt> rows)
    : planDigest(std::move(planDigest)), rows(std::move(rows)) {
    // Two stored rows give "completed", one stored and one failed give "partial", and all failed
    // give "rejected". A lone indeterminate row is "partial" as well, since its value may be in
    // custody. An empty list would count as "completed".
    const bool allStored = std::all_of(this->rows.begin(), this->rows.end(),
                                       [](const auto& row) { return row.outcome == ProjectKeyBatchIngestRowOutcome::stored; });
    const bool anyLanded = std::any_of(this->rows.begin(), this->rows.end(),
                                       [](const auto& row) { return row.outcome != ProjectKeyBatchIngestRowOutcome::failed; });
    status = allStored ? "completed" : anyLanded ? "partial" : "rejected";
}

// ---- The batch ------------------------------------------------------------------------------

std::string ProjectKeyBatchIngestOperation::authenticationReason(const ProjectKeyPlan& plan) {
    const std::vector<std::string> projects = sortedDistinctProjects(plan);
    std::string named;
    // Four projects a, b, c, d read "a, b, c +1 more"; three or fewer are all named.
    if (projects.size() >= 4) {
        named = joined(std::vector<std::string>(projects.begin(), projects.begin() + 3), ", ") + " +" +
                std::to_string(projects.size() - 3) + " more";
    } else {
        named = joined(projects, ", ");
    }
    // Counts rows, not projects: five rows over two projects ask for 5 keys and name two projects.
    const std::size_t count = plan.rows.size();
    return "Ingest " + std::to_string(count) + " generated development key" + (count == 1 ? "" : "s") + " for " + named;
}

ProjectKeyBatchIngestReceipt ProjectKeyBatchIngestOperation::ingest(const ProjectKeyPlan& plan,
                                                                    const ProjectKeyBatchIngestEnvelope& envelope,
                                                                    const std::string& caller) {
    // The plan comes first because the envelope's check derives the expected digest and row ids
    // from it.
    plan.validate();
    envelope.validate(plan);

    const std::vector<ProjectKeyRecord> records = store_.projects();
    std::vector<std::string> unauthorized;
    // Collects every unregistered project before refusing, so the error names them all. One of
    // them is enough to stop the whole batch.
    for (const std::string& project : sortedDistinctProjects(plan)) {
        const bool known = std::any_of(records.begin(), records.end(),
                                       [&](const ProjectKeyRecord& record) { return ProjectKeyText::sameText(record.id, project); });
        if (!known) unauthorized.push_back(project);
    }
    if (!unauthorized.empty()) throw ProjectKeyIngestError::unauthorizedProject(joined(unauthorized, ", "));

    // Once false it stays false. A line the journal could not keep does not stop the rows; it
    // surfaces as the receipt's auditNote.
    bool everyLineRecorded = true;
    auto audit = [&](const std::string& account, OperatorAuditOutcome outcome) {
        if (!journal_(OperatorAuditEntry(caller, account, OperatorAuditLane::ingest, outcome, Clock::system().now())))
            everyLineRecorded = false;
    };

    try {
        authenticator_.evaluateDeviceOwner(authenticationReason(plan));
    } catch (...) {
        // The one refusal applies to the whole batch, so a plan of three rows leaves three
        // authenticationFailed entries.
        for (const ProjectKeyPlanRow& row : plan.rows)
            audit(ProjectKeyCatalog::account(row.project, row.field.value_or("")), OperatorAuditOutcome::authenticationFailed);
        // The bare rethrow recovers the type inside catch (...). Only a standard exception can
        // supply a message to keep; otherwise the general sentence is used.
        std::optional<std::string> kept;
        try {
            throw;
        } catch (const std::exception& error) {
            kept = DeviceOwnerRefusal::toKeep(error);
        } catch (...) {
        }
        throw ProjectKeyIngestError::authenticationFailed(kept.value_or("Device authentication failed or was cancelled"));
    }

    using Outcome = ProjectKeyBatchIngestRowOutcome;
    std::vector<ProjectKeyBatchIngestRowReceipt> receipts;
    for (std::size_t index = 0; index < plan.rows.size(); ++index) {
        const ProjectKeyPlanRow& row = plan.rows[index];
        const std::string rowId = ProjectKeyPlan::rowId(index + 1);
        const std::string field = row.field.value_or("");
        const std::string account = ProjectKeyCatalog::account(row.project, field);
        // Pairs the audit entry with the receipt row, so each path through the loop must call it
        // exactly once before moving on.
        auto finish = [&](OperatorAuditOutcome auditOutcome, std::optional<std::int64_t> bytes, bool verified, Outcome outcome,
                          std::optional<std::string> message) {
            audit(account, auditOutcome);
            receipts.emplace_back(rowId, row.project, field, bytes, verified, outcome, std::move(message));
        };

        // Normalised again because validate kept nothing. A throw here would leave the batch
        // without a receipt for rows already stored, so validate has to run first.
        SecretBytes value = ProjectKeyCatalog::normalizeForStorage(textOf(envelope.values().at(rowId)));
        const auto byteCount = static_cast<std::int64_t>(value.size());
        try {
            writer_.writeOperatorCredential(ProjectKeyCatalog::custodyService, account, value.exposedView());
        } catch (...) {
            // No byte count is given, and the cause is not passed on. The row counts as not
            // landed.
            finish(OperatorAuditOutcome::keychainError, std::nullopt, false, Outcome::failed, "The project key could not be stored");
            continue;
        }
        // A throwing read, an absent entry and a different value all leave this false.
        bool verified = false;
        try {
            std::optional<SecretBytes> readBack = reader_.readOperatorCredential(ProjectKeyCatalog::custodyService, account);
            verified = readBack && readBack->equals(value);
        } catch (...) {
            verified = false;
        }
        if (!verified) {
            // The byte count is reported although unverified, since the write itself returned.
            // This outcome is kept apart from failed because the value may be in custody.
            finish(OperatorAuditOutcome::keychainError, byteCount, false, Outcome::indeterminate,
                   "The write returned but read-back could not verify custody; reconcile this row before revoking the provider "
                   "credential");
            continue;
        }
        // Declared last, so the registry is not told of a key that was not read back. A failure
        // here leaves the value stored, which the outcome says.
        try {
            store_.recordKeySet(row.project, field, caller, Clock::system().now());
        } catch (...) {
            finish(OperatorAuditOutcome::keychainError, byteCount, true, Outcome::storedUndeclared,
                   "Stored and read back, but the project registry declaration failed; re-run this row");
            continue;
        }
        finish(OperatorAuditOutcome::success, byteCount, true, Outcome::stored, std::nullopt);
    }
    // The digest is computed after the rows have run, so a throw here loses the receipt but not
    // what was stored. The constructor derives the status from the rows.
    ProjectKeyBatchIngestReceipt receipt(plan.digest(), std::move(receipts));
    if (!everyLineRecorded) receipt.auditNote = OperatorAuditStore::notRecordedNote("ingest");
    return receipt;
}

}  // namespace vantle
