/*
 * Turns plan bytes into a ProjectKeyPlan whose rows obey the rules of their kind, and checks the
 * per-row results reported for such a plan. parse() narrows step by step from raw size to JSON
 * shape to typed decoding and ends in validate(), so a plan it returns has passed every check. A
 * plan built by the constructor or decode() has passed none until its holder calls validate(). Row
 * ids come from a row's position, so reordering rows renames them and also changes the digest.
 */
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ApprovalPlanFrame.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <vector>

namespace vantle {

namespace {

constexpr ProjectKeyPlanKind allPlanKinds[] = {ProjectKeyPlanKind::authorize, ProjectKeyPlanKind::set, ProjectKeyPlanKind::ingest,
                                               ProjectKeyPlanKind::rename};
constexpr ProjectKeyPlanRowOutcome allOutcomes[] = {ProjectKeyPlanRowOutcome::authorized, ProjectKeyPlanRowOutcome::alreadyAuthorized,
                                                    ProjectKeyPlanRowOutcome::stored,     ProjectKeyPlanRowOutcome::renamed,
                                                    ProjectKeyPlanRowOutcome::reused,     ProjectKeyPlanRowOutcome::pending,
                                                    ProjectKeyPlanRowOutcome::failed};

// Only adds an s, so it suits nouns with a regular plural: 1 gives "1 key", 0 gives "0 keys".
std::string plural(std::size_t n, std::string_view noun) { return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s"); }

}  // namespace

bool succeeded(ProjectKeyPlanRowOutcome outcome) noexcept {
    // Written as the outcomes that did not land, so a new outcome counts as landed unless it is
    // added here.
    return outcome != ProjectKeyPlanRowOutcome::pending && outcome != ProjectKeyPlanRowOutcome::failed;
}

ProjectKeyPlan::ProjectKeyPlan(ProjectKeyPlanKind kind, std::string reason, std::string requester, std::vector<ProjectKeyPlanRow> rows,
                               std::optional<AgentRequestOrigin> origin)
    : kind(kind), reason(std::move(reason)), requester(std::move(requester)), rows(std::move(rows)), origin(std::move(origin)) {}

ProjectKeyPlan ProjectKeyPlan::parse(ByteView bytes) {
    // The limit is inclusive: 262144 bytes pass and 262145 are refused.
    if (bytes.size() > maximumDocumentBytes) throw ProjectKeyError::invalid("A project key plan document is at most 256 KiB");
    // A repeated key would let the shape checks and the decoding, or two readers of the same
    // file, settle on different members; refusing it keeps one reading of the bytes.
    const auto reading = JSONDuplicateKeys::parse<nlohmann::json>(bytes);
    // A reference into `reading`, which must stay alive for as long as `document` is used.
    const nlohmann::json& document = reading.document;
    // A bare scalar such as 5 stops here. An array goes on, so its contents are still searched for
    // value-shaped members before it is refused for not being an object.
    if (reading.fault != JSONDuplicateKeys::Fault::none || !document.is_structured())
        throw ProjectKeyError::invalid("The project key plan is not valid JSON");
    // Before the shape checks, so a value-shaped member is reported as such even where it is
    // also an unknown one.
    ValueFreeDocument::assertValueFree(document, "project key plan");
    if (!document.is_object()) throw ProjectKeyError::invalid("The project key plan must be a JSON object");
    // These names must match ProjectKeyPlan::fields(): a member added there but not here would
    // make parse() refuse plans that carry it.
    if (const auto unknown = BridgeJSON::firstUnknownMember(document, {"schemaVersion", "kind", "reason", "requester", "rows", "origin"})) {
        throw ProjectKeyError::invalid("The project key plan declares an unknown property '" + *unknown + "'");
    }
    // Looked up only after the object check. An empty array passes here, because the row count is
    // left to validate().
    const auto rows = document.find("rows");
    if (rows == document.end() || !rows->is_array()) {
        throw ProjectKeyError::invalid("The project key plan must declare a rows array");
    }
    for (const auto& row : *rows) {
        if (!row.is_object()) throw ProjectKeyError::invalid("Every project key plan row must be a JSON object");
        // Catches extra members only. Which of `field` and `to` a row must have depends on the
        // kind, which validate() looks at after decoding.
        if (const auto unknown = BridgeJSON::firstUnknownMember(row, {"project", "field", "to"})) {
            throw ProjectKeyError::invalid("A project key plan row declares an unknown property '" + *unknown + "'");
        }
    }
    ProjectKeyPlan plan = ApprovalPlanFrame::decode<ProjectKeyPlan>("project key plan", document);
    plan.validate();
    return plan;
}

std::string ProjectKeyPlan::rowId(std::size_t n) {
    // Holds "row-", the 20 digits of the largest 64-bit count and the terminator. Padding makes 25
    // "row-025" and keeps ids in row order when sorted as text up to 999; a larger number widens
    // the id and is not cut.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "row-%03zu", n);
    return buffer;
}

// Goes through the rows in order and throws at the first fault, so later faults surface only once
// earlier ones are corrected.
void ProjectKeyPlan::validate() const {
    ApprovalPlanFrame::validate("project key plan", schemaVersion, schemaVersionLabel, reason, requester, rows.size(), maximumRows);
    // One set for the whole plan: projects for authorize plans, "project\0name" pairs otherwise.
    std::set<std::string> seen;
    // The separator keeps project "ab" with name "c" apart from project "a" with name "bc". It is
    // appended as a char, since a C string would end at the zero byte and add nothing.
    const auto pair = [](const std::string& project, const std::string& name) { return project + '\0' + name; };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string id = rowId(i + 1);
        // Checked before the switch because every kind uses the project in its duplicate key. The
        // message gives the row id and not the text that failed the grammar.
        if (!AgentGrammar::isIdentifier(row.project, 128)) {
            throw ProjectKeyError::invalid("Row " + id + " names an invalid project id");
        }
        switch (kind) {
        case ProjectKeyPlanKind::authorize:
            // Presence is what counts, so a field that is present but empty is refused too.
            if (row.field || row.to) {
                throw ProjectKeyError::invalid("Row " + id +
                                               " names a field. An authorize plan creates empty project key stores; "
                                               "use a `set` plan to store a value.");
            }
            if (!seen.insert(row.project).second) {
                throw ProjectKeyError::invalid("The project key plan names " + row.project + " twice");
            }
            break;
        case ProjectKeyPlanKind::set:
        case ProjectKeyPlanKind::ingest:
            if (!row.field || !AgentGrammar::isIdentifier(*row.field, 128)) {
                throw ProjectKeyError::invalid("Row " + id + " needs a valid field name");
            }
            if (row.to) {
                throw ProjectKeyError::invalid("Row " + id + " names `to`. A " + std::string(rawValue(kind)) +
                                               " plan stores values; use a `rename` plan to move a stored key.");
            }
            // The same field may appear under different projects; only the pair must be unique.
            if (!seen.insert(pair(row.project, *row.field)).second) {
                throw ProjectKeyError::invalid("The project key plan names " + row.project + " / " + *row.field + " twice");
            }
            break;
        case ProjectKeyPlanKind::rename:
            if (!row.field || !row.to || !AgentGrammar::isIdentifier(*row.field, 128) || !AgentGrammar::isIdentifier(*row.to, 128)) {
                throw ProjectKeyError::invalid("Row " + id + " needs a valid `field` and `to`; a rename row is {project, field, to}");
            }
            // Must come before the inserts below: a row with equal names would add one pair twice
            // and be reported as two rows in conflict.
            if (*row.field == *row.to) {
                throw ProjectKeyError::invalid("Row " + id + " renames " + *row.field + " to itself; there is nothing to move");
            }
            // Old and new names share the set, so a name appears at most once per project across
            // the plan. After A to B, a row B to C fails here because B is already taken as a
            // target. Chains and swaps are thus refused, and no row depends on another having run
            // first.
            if (!seen.insert(pair(row.project, *row.field)).second) {
                throw ProjectKeyError::invalid("The project key plan renames " + row.project + " / " + *row.field + " twice");
            }
            // Catches two rows with the same target, and also a target that an earlier row renames
            // away.
            if (!seen.insert(pair(row.project, *row.to)).second) {
                throw ProjectKeyError::invalid("Two rows in the project key plan rename into " + row.project + " / " + *row.to);
            }
            break;
        }
    }
    if (origin) origin->validate();
}

std::string ProjectKeyPlan::digest() const {
    // Canonical form makes the digest independent of the member order and spacing of the document
    // that was read. Everything toJSON() encodes counts, so changing the encoded fields changes
    // the digests of existing plans.
    const Bytes canonical = BridgeJSON::canonicalData(toJSON());
    return "sha256:" + Hex::encode(Sha256::hash(canonical));
}

std::string ProjectKeyPlan::digestStem(std::string_view text) {
    // Splits at the first colon; a second one falls into the tail and fails the hexadecimal check.
    // The digits are returned as written, with no change of case.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(0, colon) != "sha256" || !AgentGrammar::isHex(text.substr(colon + 1), 64)) {
        throw ProjectKeyError::invalid("A project key plan digest is sha256:<64 hexadecimal characters>");
    }
    return std::string(text.substr(colon + 1));
}

std::vector<std::string> ProjectKeyPlan::projects() const {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        // The set filters repeats while the vector keeps the order: rows for A, B, A give A, B.
        if (seen.insert(row.project).second) result.push_back(row.project);
    }
    return result;
}

// Three `set` rows over two projects read "Store 3 keys across 2 projects". Authorize gives one
// count only, since validate() allows each project once there and both counts would be equal.
std::string ProjectKeyPlan::promptSummary() const {
    const std::size_t n = rows.size();
    const std::size_t m = projects().size();
    switch (kind) {
    case ProjectKeyPlanKind::authorize: return "Authorize " + plural(n, "project");
    case ProjectKeyPlanKind::set: return "Store " + plural(n, "key") + " across " + plural(m, "project");
    case ProjectKeyPlanKind::ingest: return "Ingest " + plural(n, "generated key") + " across " + plural(m, "project");
    case ProjectKeyPlanKind::rename: return "Rename " + plural(n, "key") + " across " + plural(m, "project");
    }
    // Reached only when `kind` holds a number outside the enum.
    return {};
}

ProjectKeyPlanRowResult::ProjectKeyPlanRowResult(std::string rowId, std::string project, std::optional<std::string> field,
                                                 std::optional<std::string> to, ProjectKeyPlanRowOutcome outcome,
                                                 std::optional<std::string> account, std::optional<std::string> fingerprint,
                                                 std::optional<std::string> message)
    : rowId(std::move(rowId)), project(std::move(project)), field(std::move(field)), to(std::move(to)), outcome(outcome),
      account(std::move(account)), fingerprint(std::move(fingerprint)),
      // Cleaned as an agent receipt's message is (one line, at most 500 characters, nothing when
      // blank): a row message is usually an error's sentence, and the row is recorded only when
      // its message is display text.
      message(message ? AgentGrammar::cleanMessage(*message) : std::nullopt) {}

void ProjectKeyPlanRowResult::validate() const {
    // Checks the form of each part that is present. Which parts must be present depends on the
    // outcome and is settled in the switch below.
    const bool shapeValid = AgentGrammar::isFieldReference(rowId) && AgentGrammar::isIdentifier(project, 128) &&
                            (!field || AgentGrammar::isIdentifier(*field, 128)) && (!to || AgentGrammar::isIdentifier(*to, 128)) &&
                            (!account || AgentGrammar::isFieldReference(*account)) &&
                            (!message || AgentGrammar::isDisplayText(*message, 500));
    if (!shapeValid) throw ProjectKeyError::invalid("A project key plan result row is invalid");
    // Lets the rename outcomes below test `to` alone, since a row that has it also has `field`.
    if (to && !field) throw ProjectKeyError::invalid("Row " + rowId + " names `to` without the field it was renamed from");
    // The object is discarded; it is built only so that its constructor examines the text.
    if (fingerprint) (void)CredentialFingerprint(*fingerprint);
    switch (outcome) {
    case ProjectKeyPlanRowOutcome::authorized:
    case ProjectKeyPlanRowOutcome::alreadyAuthorized:
        if (field || to || account || fingerprint) {
            throw ProjectKeyError::invalid("Row " + rowId + " authorized a project key store; it stores no value and fingerprints nothing");
        }
        break;
    case ProjectKeyPlanRowOutcome::stored:
        // For project "web" and field "API_KEY" the account must be "project:web:API_KEY". An
        // absent account compares unequal to any string, so the same test refuses it. `field` is
        // tested first because it is dereferenced here.
        if (!field || to || account != "project:" + project + ":" + *field || !fingerprint) {
            throw ProjectKeyError::invalid("Row " + rowId + " stored a key; it must bind that key's account and its read-back fingerprint");
        }
        break;
    case ProjectKeyPlanRowOutcome::renamed:
    case ProjectKeyPlanRowOutcome::reused:
        // The account follows the new name: OLD renamed to NEW in "web" must give
        // "project:web:NEW".
        if (!to || account != "project:" + project + ":" + *to || !fingerprint) {
            throw ProjectKeyError::invalid("Row " + rowId +
                                           " renamed a key; it must bind the new name's account and the read-back fingerprint");
        }
        break;
    case ProjectKeyPlanRowOutcome::pending:
    case ProjectKeyPlanRowOutcome::failed:
        // `field` and `to` may stay, so the row can still say what it was meant to do.
        if (account || fingerprint) {
            throw ProjectKeyError::invalid("Row " + rowId + " did not land; it cannot claim an account or a fingerprint");
        }
        break;
    }
}

}  // namespace vantle
