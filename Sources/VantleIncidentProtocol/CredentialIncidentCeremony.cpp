/*
 * Reads an incident ceremony document, judges it without the register, and builds the register
 * event of each row. Parsing works in two steps: shape problems are gathered from the raw JSON,
 * then the typed request is read. rejections() then collects the document's and the rows' problems
 * instead of stopping at the first, and it builds a trial event for the rows that get that far.
 * That trial goes through the same event() that makes the real events, so both follow one set of
 * rules. The digest is computed from the parsed request, not from the bytes that arrived.
 */
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleIncidentProtocol/CredentialIncidentIdentifier.h"
#include "VantleIncidentProtocol/IncidentDocumentReading.h"

#include <set>

namespace vantle {

namespace {

constexpr std::string_view ceremonySubject = "incident ceremony";
// Bounds the text of a refusal caught from a trial event before it goes into a row's rejection.
constexpr std::size_t ceremonyRowMessageCharacters = 400;
constexpr std::int64_t ceremonyReasonCharacters = 500;
constexpr std::int64_t rowIdCharacters = 64;

// Joined from the enumeration's own names, so the refusals that list the ops stay in step with it.
std::string ceremonyOpWords() { return joinedRawValues<CredentialIncidentCeremonyOp>(); }

// Every shape problem of the parsed document at once, so that an agent mends them in one pass;
// an op-less document shaped like the open-only plan is pointed to that lane.
void requireCeremonyShape(const nlohmann::json& document, const nlohmann::json& rows) {
    std::vector<std::string> problems;
    // Set by the v1 label or by an op-less row that looks like an opening; it decides whether the
    // closing advice about the other lane is added.
    bool opensLikeThePlan = false;
    const auto schema = document.find("schemaVersion");
    // Only a missing label and the v1 label are caught here. Another string passes and is refused
    // by rejections() as "unsupported-schema".
    if (schema == document.end()) {
        problems.push_back("The incident ceremony must declare schemaVersion \"vantle.incident-plan.v2\".");
    } else if (schema->is_string() && schema->get<std::string>() == "vantle.incident-plan.v1") {
        problems.push_back(
            "This document declares vantle.incident-plan.v1, the older open-only batch, but this is the vantle.incident-plan.v2 ceremony "
            "lane.");
        opensLikeThePlan = true;
    }
    for (const std::string_view key : {"requester", "reason"}) {
        if (!document.contains(key)) problems.push_back("The incident ceremony must declare '" + std::string(key) + "'.");
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const nlohmann::json& row = rows[index];
        const auto rowId = row.find("rowId");
        // A rowId that is missing or not a string gives way to the position, so the first row is
        // then named "row-001".
        const std::string name =
            rowId != row.end() && rowId->is_string() ? rowId->get<std::string>() : IncidentDocumentReading::positionalRowId(index + 1);
        const auto op = row.find("op");
        if (op == row.end()) {
            std::string problem =
                "Row '" + name + "' declares no 'op'. Every vantle.incident-plan.v2 row says which verb it performs: " + ceremonyOpWords() +
                ".";
            // Coordinate, exposure and narrative are the three members an open row must have, so
            // together they mark a row that lacks only its op.
            if (row.contains("coordinate") && row.contains("exposure") && row.contains("narrative")) {
                problem += " This row is shaped like an opening \u2014 add \"op\": \"open\".";
                opensLikeThePlan = true;
            }
            // Checked here so that a wrongly typed op is reported along with the other shape
            // problems, not by the typed read that follows.
            problems.push_back(std::move(problem));
        } else if (!op->is_string()) {
            problems.push_back("Row '" + name +
                               "' declares 'op' as something other than a JSON string. It is one of: " + ceremonyOpWords() + ".");
        }
    }
    if (problems.empty()) return;
    std::optional<std::string> trailer;
    if (opensLikeThePlan) {
        trailer =
            "Either give every row an 'op' and declare schemaVersion \"vantle.incident-plan.v2\", or send the document to "
            "vantle.incident-plan.v1, the open-only lane: `vantle incident open --plan <file>`.";
    }
    // The problems and the optional advice leave as one refusal.
    CredentialError::refuse(PlanDocumentDiagnosis::compose(problems, trailer));
}

}  // namespace

CredentialIncidentEventKind CredentialIncidentCeremonyOps::eventKind(CredentialIncidentCeremonyOp op) noexcept {
    switch (op) {
    case CredentialIncidentCeremonyOp::open: return CredentialIncidentEventKind::opened;
    case CredentialIncidentCeremonyOp::remediate: return CredentialIncidentEventKind::remediated;
    case CredentialIncidentCeremonyOp::superseded: return CredentialIncidentEventKind::superseded;
    case CredentialIncidentCeremonyOp::revoked: return CredentialIncidentEventKind::revoked;
    case CredentialIncidentCeremonyOp::resolve: return CredentialIncidentEventKind::resolved;
    }
    // Reached only by a value outside the enumeration; the function is noexcept and must return
    // something.
    return CredentialIncidentEventKind::opened;
}

// Fills in the current schema label and checks nothing; a request built this way still has to pass
// rejections().
CredentialIncidentCeremonyRequest CredentialIncidentCeremonyRequest::make(std::string requester, std::string reason,
                                                                          std::vector<CredentialIncidentCeremonyRow> rows) {
    return CredentialIncidentCeremonyRequest{std::string(schemaVersionLabel), std::move(requester), std::move(reason), std::move(rows)};
}

CredentialIncidentCeremonyRequest CredentialIncidentCeremonyRequest::parse(ByteView bytes) {
    // The allowed row keys come from the row type's declared fields, so a member added to fields()
    // is accepted here too.
    const nlohmann::json document = IncidentDocumentReading::readRowsDocument(
        bytes, ceremonySubject, IncidentDocumentReading::declaredKeys<CredentialIncidentCeremonyRow>(),
        [](const std::string& key) { return "An incident ceremony row declares an unknown property '" + key + "'"; });
    // Must come before the typed read, which stops at its first fault: with three op-less rows
    // this step names all three.
    requireCeremonyShape(document, document.at("rows"));
    return IncidentDocumentReading::readRequest<CredentialIncidentCeremonyRequest>(document, ceremonySubject);
}

// Encodes the parsed members, so whitespace and member order in the incoming document leave no
// trace in these bytes.
Bytes CredentialIncidentCeremonyRequest::canonicalData() const { return BridgeJSON::encode(toJSON()); }

std::string CredentialIncidentCeremonyRequest::digest() const { return IncidentDocumentReading::digestOf(toJSON()); }

std::string CredentialIncidentCeremonyRequest::effectiveRowId(std::size_t index) const {
    // An index outside the rows throws std::out_of_range.
    const CredentialIncidentCeremonyRow& row = rows.at(index);
    // Positions count from 1, so index 4 without its own id gives "row-005".
    return row.rowId ? *row.rowId : IncidentDocumentReading::positionalRowId(index + 1);
}

std::vector<BulkHandoffRejection> CredentialIncidentCeremonyRequest::rejections() const {
    using enum CredentialIncidentCeremonyOp;
    std::vector<BulkHandoffRejection> found;
    // Problems of the whole document carry no row id.
    auto addDocument = [&](std::string code, std::string_view message) {
        found.push_back(BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, std::move(code), message));
    };
    // Kept because the rows' trial events below need the answer again.
    const bool requesterIsDisplayText = AgentGrammar::isDisplayText(requester, CredentialIncidentEvent::maxActorLength);
    if (schemaVersion != schemaVersionLabel) addDocument("unsupported-schema", "Unsupported incident ceremony schema version");
    if (!requesterIsDisplayText) addDocument("invalid-attribution", "The ceremony requester is invalid display text");
    if (!AgentGrammar::isDisplayText(reason, ceremonyReasonCharacters)) {
        addDocument("invalid-attribution", "The ceremony reason is invalid display text");
    }
    if (rows.empty()) addDocument("empty-plan", "An incident ceremony must declare at least one row");
    // 25 rows pass and 26 are refused; the rows are still checked one by one, so their problems
    // appear in the same answer.
    if (rows.size() > maxRows) {
        addDocument("too-many-rows", "An incident ceremony may declare at most " + std::to_string(maxRows) +
                                         " rows \u2014 a larger job is more than one decision and should be more than one approval");
    }
    std::set<std::string> seenIds;
    // Holds only the open rows met so far, which is what makes a reference to a later row, or to
    // the row itself, fail.
    std::set<std::string> openIds;
    // A requester already refused above is replaced by a fixed word in the trial events, so that
    // its fault is not reported again for each row.
    const std::string trialActor = requesterIsDisplayText ? requester : "invalid";
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const CredentialIncidentCeremonyRow& row = rows[index];
        const std::string id = effectiveRowId(index);
        // The rejection points at the row's coordinate when it has one, else at the incident it
        // names, else at nothing.
        std::optional<std::string> field = row.coordinate ? row.coordinate : row.incident;
        auto addRow = [&](std::string code, std::string_view message) {
            found.push_back(BulkHandoffRejection::make(id, std::nullopt, field, std::move(code), message));
        };
        if (!AgentGrammar::isIdentifier(id, rowIdCharacters)) addRow("invalid-row-id", "A rowId must be a plain identifier");
        // Given and positional ids share one set: if the first row calls itself "row-002" and the
        // second has no id, the second is reported as a duplicate.
        if (!seenIds.insert(id).second) addRow("duplicate-row-id", "rowId '" + id + "' appears more than once");
        const std::optional<CredentialIncidentCeremonyOp> op = fromRawValue<CredentialIncidentCeremonyOp>(row.op);
        if (!op) {
            addRow("unknown-op", "'" + row.op + "' is not a ceremony op. One of: " + ceremonyOpWords());
            // Without a known op the remaining rules cannot be chosen. The id already counts for
            // duplicates, but the row cannot be referenced as an open one.
            continue;
        }
        if (*op == open) {
            if (row.incident) addRow("invalid-row", "An open row creates its incident; it cannot also name one");
            // Entered before the trial build, so an open row with a bad value does not also make
            // the rows that reference it fail.
            openIds.insert(id);
        } else {
            if (!row.incident) {
                addRow("missing-incident", "A " + row.op +
                                               " row must name the incident it targets \u2014 a literal inc-\u2026 id, or @<rowId> of an "
                                               "open row earlier in this plan");
                // With no target named, neither the reference check nor the trial build is run for
                // this row.
                continue;
            }
            if (row.incident->starts_with("@")) {
                // "@row-001" is looked up as "row-001", the id without its sign.
                if (!openIds.contains(row.incident->substr(1))) {
                    addRow("invalid-reference", "'" + *row.incident + "' does not reference an open row earlier in this plan");
                }
            } else if (!CredentialIncidentIdentifier::isIncidentId(*row.incident)) {
                addRow("invalid-incident-id", "'" + *row.incident + "' is not an incident id");
            }
            if (row.coordinate || row.exposure || row.narrative) {
                addRow("invalid-row", "Only an open row declares a coordinate, exposure, or narrative; a " + row.op +
                                          " row targets an incident that already has them");
            }
        }
        // The event is built and thrown away; only its refusal matters. This applies the value
        // rules, such as lengths and enumeration names, without repeating them here.
        try {
            std::optional<CredentialFingerprint> trialFingerprint;
            // The real fingerprint is not known yet, and event() refuses a superseded row without
            // one, so this op alone gets the fixed one.
            if (*op == superseded) trialFingerprint.emplace(placeholderFingerprint);
            (void)event(*op, row, std::string(trialIncidentId), trialActor, BridgeDate{}, trialFingerprint);
        } catch (const Error& error) {
            // event() stops at its first fault, so a row with two bad values shows the second only
            // after the first is mended.
            addRow("invalid-row", ProjectKeyText::prefix(error.what(), ceremonyRowMessageCharacters));
        }
    }
    return found;
}

// Serves both the trial in rejections() and the real recording; the caller supplies id, actor,
// time and new fingerprint, the row the rest.
CredentialIncidentEvent CredentialIncidentCeremonyRequest::event(CredentialIncidentCeremonyOp op, const CredentialIncidentCeremonyRow& row,
                                                                 const std::string& incidentId, const std::string& actor, BridgeDate at,
                                                                 const std::optional<CredentialFingerprint>& newFingerprint) {
    using enum CredentialIncidentCeremonyOp;
    std::optional<ValueFreeText> evidence;
    // Built before the op is looked at, so evidence is held to its length limit whichever op
    // carries it.
    if (row.evidence) evidence.emplace(*row.evidence, "evidence", CredentialIncidentEvent::maxEvidenceLength);
    // Every op-specific member starts empty, and the switch fills only those that belong to the
    // op.
    CredentialIncidentEvent facts{.incidentId = incidentId,
                                  .kind = CredentialIncidentCeremonyOps::eventKind(op),
                                  .at = at,
                                  .actor = actor,
                                  .coordinate = std::nullopt,
                                  .exposure = std::nullopt,
                                  .compromise = std::nullopt,
                                  .narrative = std::nullopt,
                                  .fingerprintAtDiscovery = std::nullopt,
                                  .relatedIncidentDoc = std::nullopt,
                                  .action = std::nullopt,
                                  .newFingerprint = std::nullopt,
                                  .evidence = std::move(evidence)};
    switch (op) {
    case open: {
        // Has to come first, because the three members are dereferenced below.
        if (!row.coordinate || !row.exposure || !row.narrative) {
            CredentialError::refuse("An open row requires coordinate, exposure, and narrative");
        }
        // An unknown name yields an empty optional, which the next check turns into a refusal
        // listing the accepted names.
        facts.exposure = fromRawValue<CredentialExposure>(*row.exposure);
        if (!facts.exposure) {
            CredentialError::refuse("'" + *row.exposure + "' is not an exposure. One of: " + joinedRawValues<CredentialExposure>());
        }
        // A row that says nothing about compromise is recorded as notCompromised; a word that is
        // given must be a known one and is never replaced by this default.
        facts.compromise = CredentialCompromise::notCompromised;
        if (row.compromise) {
            facts.compromise = fromRawValue<CredentialCompromise>(*row.compromise);
            if (!facts.compromise) {
                CredentialError::refuse("'" + *row.compromise +
                                        "' is not a compromise conclusion. One of: " + joinedRawValues<CredentialCompromise>());
            }
        }
        facts.coordinate = CredentialCoordinate::parse(*row.coordinate);
        facts.narrative.emplace(*row.narrative, "narrative", CredentialIncidentEvent::maxNarrativeLength);
        // Optional: without it the event records no fingerprint at discovery.
        if (row.fingerprint) facts.fingerprintAtDiscovery.emplace(*row.fingerprint);
        facts.relatedIncidentDoc = row.doc;
        break;
    }
    case remediate:
        if (!row.action) CredentialError::refuse("A remediate row requires an action");
        facts.action = fromRawValue<CredentialRemediationAction>(*row.action);
        if (!facts.action) {
            CredentialError::refuse("'" + *row.action +
                                    "' is not a remediation action. One of: " + joinedRawValues<CredentialRemediationAction>());
        }
        break;
    case superseded:
        // The fingerprint comes from the caller, not from the row, since the document never holds
        // the replacement value or anything derived from it.
        if (!newFingerprint) {
            CredentialError::refuse(
                "A superseded row records the replacement's fingerprint; its value arrives in the stdin envelope keyed by rowId");
        }
        facts.newFingerprint = newFingerprint;
        break;
    case revoked:
        // Evidence is optional for the other ops but required here, since a revocation is what
        // ends an incident's live-leak state.
        if (!row.evidence) {
            CredentialError::refuse(
                "A revoked row requires evidence naming the probe that measured the OLD value failing. Storing a new value is "
                "supersession, not revocation.");
        }
        break;
    // A resolution needs nothing beyond the common members.
    case resolve: break;
    }
    // The event's own rules are applied last, to the finished facts, so a row that meets every
    // rule above can still be refused here.
    return CredentialIncidentEvent::make(std::move(facts));
}

}  // namespace vantle
