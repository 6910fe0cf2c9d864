/*
 * Reads a plan that opens several incidents at once, checks it, turns its rows into opening events
 * and sums up the outcome in a receipt. parse handles the document's form; the rules on content
 * wait until rejections, which gathers the problems instead of stopping at the first. To test a
 * row, rejections builds a trial event through the same event function that makes an event for a
 * given id, actor and time, so the row rules live in one place. The receipts are plain results
 * whose counts are derived from the row states.
 */
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleIncidentProtocol/IncidentDocumentReading.h"

#include <algorithm>

namespace vantle {

namespace {

constexpr std::string_view planSubject = "incident plan";
constexpr std::size_t planRowMessageCharacters = 400;

}  // namespace

// Sets the schema label but checks nothing; call rejections to learn whether the plan is
// acceptable.
CredentialIncidentPlanRequest CredentialIncidentPlanRequest::make(std::string requester, std::string reason,
                                                                  std::vector<CredentialIncidentPlanRow> rows) {
    return CredentialIncidentPlanRequest{std::string(schemaVersionLabel), std::move(requester), std::move(reason), std::move(rows)};
}

CredentialIncidentPlanRequest CredentialIncidentPlanRequest::parse(ByteView bytes) {
    // The accepted keys come from the row type itself, and the callback supplies the sentence for
    // a key outside them.
    const nlohmann::json document = IncidentDocumentReading::readRowsDocument(
        bytes, planSubject, IncidentDocumentReading::declaredKeys<CredentialIncidentPlanRow>(), [](const std::string& key) {
            std::string sentence = "An incident plan row declares an unknown property '" + key + "'";
            // A key known from the mixed ceremony gets a longer sentence naming the command that
            // takes it; other unknown keys, such as a misspelling, get the first sentence alone.
            if (std::find(ceremonyOnlyRowProperties.begin(), ceremonyOnlyRowProperties.end(), key) != ceremonyOnlyRowProperties.end()) {
                sentence += ". '" + key +
                            "' belongs to vantle.incident-plan.v2, the mixed ceremony that records all five verbs under one "
                            "authentication. This lane is vantle.incident-plan.v1, which only opens incidents. Run the ceremony with "
                            "`vantle incident plan --file <file>`.";
            }
            return sentence;
        });
    return IncidentDocumentReading::readRequest<CredentialIncidentPlanRequest>(document, planSubject);
}

std::vector<BulkHandoffRejection> CredentialIncidentPlanRequest::rejections() const {
    std::vector<BulkHandoffRejection> found;
    // Adds a rejection that concerns the whole plan, hence no row id and no coordinate.
    auto add = [&](std::string code, std::string_view message) {
        found.push_back(BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, std::move(code), message));
    };
    if (schemaVersion != schemaVersionLabel) add("unsupported-schema", "Unsupported incident plan schema version");
    // Uses the event's actor limit because the requester becomes the actor of the trial events
    // below. A requester refused here therefore makes the rows fail as well.
    if (!AgentGrammar::isDisplayText(requester, CredentialIncidentEvent::maxActorLength)) {
        add("invalid-attribution", "The plan requester is invalid display text");
    }
    if (!AgentGrammar::isDisplayText(reason, 500)) add("invalid-attribution", "The plan reason is invalid display text");
    if (rows.empty()) {
        add("empty-plan", "An incident plan must declare at least one row");
        return found;
    }
    // Does not return, so rows past the limit are still tried: a plan of 60 rows with a bad row 55
    // reports both problems.
    if (rows.size() > maxRows) add("too-many-rows", "An incident plan may declare at most 50 rows");
    for (std::size_t index = 0; index < rows.size(); ++index) {
        try {
            // The trial event is thrown away; only whether it can be built matters, never when.
            (void)event(rows[index], std::string(trialIncidentId), requester, BridgeDate{});
        } catch (const Error& error) {
            // The row id counts from 1, so index 0 is named as row 1. The coordinate is the text
            // as the plan gave it, which may be the very part that was refused, and the message is
            // cut to planRowMessageCharacters.
            found.push_back(BulkHandoffRejection::make(IncidentDocumentReading::positionalRowId(index + 1), std::nullopt,
                                                       rows[index].coordinate, "invalid-row",
                                                       ProjectKeyText::prefix(error.what(), planRowMessageCharacters)));
        }
    }
    return found;
}

Bytes CredentialIncidentPlanRequest::canonicalData() const { return BridgeJSON::encode(toJSON()); }

std::string CredentialIncidentPlanRequest::digest() const { return IncidentDocumentReading::digestOf(toJSON()); }

// Checks run in the order coordinate, exposure, compromise, narrative, evidence, then the event's
// own rules. The first failure throws, so a row with two faults yields one rejection and shows the
// second after the first is corrected.
CredentialIncidentEvent CredentialIncidentPlanRequest::event(const CredentialIncidentPlanRow& row, const std::string& incidentId,
                                                             const std::string& actor, BridgeDate at) {
    CredentialCoordinate coordinate = CredentialCoordinate::parse(row.coordinate);
    const std::optional<CredentialExposure> exposure = fromRawValue<CredentialExposure>(row.exposure);
    if (!exposure) {
        CredentialError::refuse("'" + row.exposure + "' is not an exposure. One of: " + joinedRawValues<CredentialExposure>());
    }
    // A row that leaves compromise out is recorded as notCompromised, the same reading the fold
    // gives to an opening without one.
    CredentialCompromise compromise = CredentialCompromise::notCompromised;
    if (row.compromise) {
        const std::optional<CredentialCompromise> word = fromRawValue<CredentialCompromise>(*row.compromise);
        // These words are written out by hand, unlike the exposure list above, so a new conclusion
        // has to be added to this sentence too.
        if (!word) CredentialError::refuse("'" + *row.compromise + "' is not a compromise conclusion. One of: none, suspected, confirmed");
        compromise = *word;
    }
    // The length limits are applied here, as the texts are built; validate does not look at
    // narrative or evidence text again.
    ValueFreeText narrative(row.narrative, "narrative", CredentialIncidentEvent::maxNarrativeLength);
    std::optional<ValueFreeText> evidence;
    if (row.evidence) evidence.emplace(*row.evidence, "evidence", CredentialIncidentEvent::maxEvidenceLength);
    // make runs validate, which brings in the rules that span fields: a row with a confirmed
    // compromise and no evidence is refused here, as is a doc that is not a repository-relative
    // path. The designated initializers must stay in the order in which the event declares its
    // members.
    return CredentialIncidentEvent::make({.incidentId = incidentId,
                                          .kind = CredentialIncidentEventKind::opened,
                                          .at = at,
                                          .actor = actor,
                                          .coordinate = std::move(coordinate),
                                          .exposure = exposure,
                                          .compromise = compromise,
                                          .narrative = std::move(narrative),
                                          .fingerprintAtDiscovery = std::nullopt,
                                          .relatedIncidentDoc = row.doc,
                                          .action = std::nullopt,
                                          .newFingerprint = std::nullopt,
                                          .evidence = std::move(evidence)});
}

CredentialIncidentPlanRowReceipt CredentialIncidentPlanRowReceipt::make(std::string rowId, std::string coordinate,
                                                                        BulkHandoffRowState state, std::optional<std::string> incidentId,
                                                                        std::optional<std::string> message) {
    // Shortens an overlong message instead of refusing it, so a receipt can still be made for a
    // row whose error text is long.
    if (message) message = ProjectKeyText::prefix(*message, maximumMessageCharacters);
    return CredentialIncidentPlanRowReceipt{std::move(rowId), std::move(coordinate), state, std::move(incidentId), std::move(message)};
}

CredentialIncidentPlanReceipt CredentialIncidentPlanReceipt::make(std::string digest, std::string requester,
                                                                  std::vector<CredentialIncidentPlanRowReceipt> rows) {
    // Counted before rows is moved into the receipt below.
    const auto opened = static_cast<std::int64_t>(
        std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.state == BulkHandoffRowState::completed; }));
    // Any state other than completed counts as failed: five rows with three completed give opened
    // 3 and failed 2.
    const auto failed = static_cast<std::int64_t>(rows.size()) - opened;
    // "partial" covers a plan in which no row was completed as well as a mixed one; an empty list
    // of rows has no failures and reads "completed".
    return CredentialIncidentPlanReceipt{
        failed == 0 ? "completed" : "partial", std::move(digest), std::move(requester), opened, failed, std::move(rows)};
}

}  // namespace vantle
