/*
 * Turns the bytes of a credential plan into a checked plan and derives its digest, its counts and
 * its prompt line. parse() decodes the JSON, refuses value-shaped content, builds the typed plan
 * and calls validate(), which checks the frame, then uniqueness across rows, then each row and the
 * origin. Reported row results have a validate() of their own, built on the same split between
 * minting and retiring. A plan that is constructed or decoded directly stays unchecked until
 * validate() is called.
 */
#include "VantleCredentialProofs/Plans/CredentialPlan.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ApprovalPlanFrame.h"
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <set>

namespace vantle {

std::string_view promptVerb(CredentialOperation operation) noexcept {
    switch (operation) {
    case CredentialOperation::generate: return "Create";
    case CredentialOperation::rotate: return "Replace";
    case CredentialOperation::retire: return "Delete";
    }
    return "Create";
}

void CredentialPlanRow::validate() const {
    if (!AgentGrammar::isIdentifier(rowId, 64)) throw CredentialError::invalid("A plan row id is an identifier");
    if (destinations.empty()) throw CredentialError::invalid("Row " + rowId + " names no destination");
    std::set<std::string> seen;
    for (const auto& destination : destinations) {
        // Identity is the rendered text: insert() reports false in its second member when an equal
        // text is already in the set.
        if (!seen.insert(destination.rendered()).second) {
            throw CredentialError::invalid("Row " + rowId + " repeats a destination");
        }
    }
    if (policy) {
        if (op == CredentialOperation::retire) {
            throw CredentialError::invalid("Row " + rowId + " retires a credential; a policy has no meaning");
        }
        (void)SecretGenerationPolicy::named(*policy);
    }
    if (op == CredentialOperation::retire) {
        if (destinations.size() != 1) throw CredentialError::invalid("Row " + rowId + " retires exactly one credential");
        // Index 0 is valid because the line above has established a size of exactly one.
        if (destinations[0].isProduction()) {
            throw CredentialError::invalid(
                "Row " + rowId +
                " retires a production secret. Tollhouse is the only production secret authority; use `tollhouse "
                "secrets remove`, which the receipt names.");
        }
        // Leaving here skips the placement rules below, including the refusal of operator
        // credentials, which is how such a credential can still be retired.
        return;
    }
    std::size_t custody = 0;
    std::size_t production = 0;
    // Whatever isCustody() does not claim counts as production. Two custody destinations give 2
    // and 0 and are refused; one of each gives 1 and 1 and passes.
    for (const auto& destination : destinations) (destination.isCustody() ? custody : production) += 1;
    if (destinations.size() > 2 || custody > 1 || production > 1) {
        throw CredentialError::invalid("Row " + rowId + " places into at most one custody and one production destination");
    }
    for (const auto& destination : destinations) {
        if (destination.kind() == GeneratedSecretDestination::Case::operatorCredential) {
            throw CredentialError::invalid(
                "Row " + rowId +
                " writes to a plane Vantle cannot mint into. An operator credential is issued by its provider; it can "
                "be retired here, never generated.");
        }
    }
}

std::vector<GeneratedSecretDestination> CredentialPlanRow::orderedDestinations() const {
    return GeneratedSecretDestinations::ordered(destinations);
}

bool CredentialPlanRow::hasProductionDestination() const noexcept { return GeneratedSecretDestinations::anyProduction(destinations); }

// schemaVersion keeps its default, the label that validate() passes to the frame check.
CredentialPlan::CredentialPlan(std::string reason, std::string requester, std::vector<CredentialPlanRow> rows,
                               std::optional<AgentRequestOrigin> origin)
    : reason(std::move(reason)), requester(std::move(requester)), rows(std::move(rows)), origin(std::move(origin)) {}

CredentialPlan CredentialPlan::parse(ByteView bytes) {
    nlohmann::json document;
    try {
        document = BridgeJSON::decode(bytes);
    } catch (const DocumentError&) {
        // Only a failure to read the JSON is translated; errors from the later steps lie outside
        // the try block and pass through unchanged.
        throw CredentialError::invalid("The credential plan is not valid JSON");
    }
    // Has to run on the raw document: typed decoding drops undeclared members, so a secret placed
    // in one would be gone before a later check could see it.
    ValueFreeDocument::assertValueFree(document, "credential plan");
    CredentialPlan plan = ApprovalPlanFrame::decode<CredentialPlan>("credential plan", document);
    plan.validate();
    return plan;
}

void CredentialPlan::validate() const {
    ApprovalPlanFrame::validate("credential plan", schemaVersion, schemaVersionLabel, reason, requester, rows.size(), maximumRows);
    std::set<std::string> rowIds;
    for (const auto& row : rows) {
        if (!rowIds.insert(row.rowId).second) throw CredentialError::invalid("The credential plan repeats a row id");
    }
    // One set spans all rows, so a plan cannot, for example, rotate a destination in one row and
    // retire it in another.
    std::set<std::string> destinations;
    for (const auto& row : rows) {
        for (const auto& destination : row.destinations) {
            if (!destinations.insert(destination.rendered()).second) {
                throw CredentialError::invalid("The credential plan names one destination in more than one row");
            }
        }
    }
    for (const auto& row : rows) row.validate();
    if (origin) origin->validate();
}

std::string CredentialPlan::digest() const {
    // Hashes a fresh encoding of the typed fields, not the bytes that were parsed. Whitespace and
    // undeclared members in the document leave the digest alone, while a changed reason or row id
    // alters it.
    const Bytes canonical = BridgeJSON::canonicalData(toJSON());
    return Hex::encode(Sha256::hash(canonical));
}

std::array<std::size_t, 3> CredentialPlan::counts() const {
    std::array<std::size_t, 3> result{0, 0, 0};
    // The enumerator's value is the index: generate 0, rotate 1, retire 2. Reordering the enum
    // changes what each slot means, and a fourth operation would write past the array unless it
    // grows too.
    for (const auto& row : rows) result[static_cast<std::size_t>(row.op)] += 1;
    return result;
}

std::string CredentialPlan::promptSummary() const {
    const auto count = counts();
    std::string summary;
    for (std::size_t i = 0; i < count.size(); ++i) {
        // Operations with no rows are left out, so two generate rows and one retire row read
        // "Create 2 · Delete 1". The separator goes in only once something precedes it.
        if (count[i] == 0) continue;
        if (!summary.empty()) summary += " \u00B7 ";
        summary += std::string(promptVerb(static_cast<CredentialOperation>(i))) + " " + std::to_string(count[i]);
    }
    return summary.empty() ? "No operations" : summary;
}

bool CredentialPlan::hasDestructiveRow() const noexcept {
    for (const auto& row : rows) {
        // Retire alone counts as destructive; a rotate row does not, although its prompt verb is
        // "Replace".
        if (isDestructive(row.op)) return true;
    }
    return false;
}

void CredentialPlanRowResult::validate() const {
    using Outcome = GeneratedSecretPlacement::Outcome;
    // The id comes first because later messages quote it.
    if (!AgentGrammar::isIdentifier(rowId, 64)) throw CredentialError::invalid("A plan result row id is invalid");
    for (const auto& placement : placements) placement.validate();
    if (message && !AgentGrammar::isDisplayText(*message, 500)) {
        throw CredentialError::invalid("A plan result message is invalid display text");
    }
    if (supersededKeyId && !AgentGrammar::isKeyId(*supersededKeyId)) {
        throw CredentialError::invalid("A superseded key identity is 12 hexadecimal characters");
    }
    if (policy && !AgentGrammar::isIdentifier(*policy, 64)) throw CredentialError::invalid("A plan result policy is invalid");
    const bool retire = op == CredentialOperation::retire;
    // Only the success outcome is tied to the operation: minting reports placed and retiring
    // reports removed. Other outcomes, such as failed, pass these two checks for either kind.
    if (!retire && outcome == Outcome::removed) {
        throw CredentialError::invalid("Row " + rowId + " mints a credential; it reports placed, not removed");
    }
    if (retire && outcome == Outcome::placed) {
        throw CredentialError::invalid("Row " + rowId + " retires a credential; it reports removed, not placed");
    }
    // Applies the same rule to each destination, since a row's overall outcome says nothing about
    // its individual placements.
    for (const auto& placement : placements) {
        if ((retire && placement.outcome == Outcome::placed) || (!retire && placement.outcome == Outcome::removed)) {
            throw CredentialError::invalid("Row " + rowId + " records a destination outcome its operation cannot produce");
        }
    }
    if (retire) {
        if (policy || supersededKeyId || entropyBits) {
            throw CredentialError::invalid("A retire row mints nothing and supersedes nothing");
        }
        return;
    }
    std::set<std::string> fingerprints;
    for (const auto& placement : placements) {
        // Collects the distinct fingerprints of placed destinations. Two copies of one value leave
        // a single entry, so a second entry means that the values differ; a placement without a
        // fingerprint is not compared.
        if (placement.outcome == Outcome::placed && placement.fingerprint) fingerprints.insert(*placement.fingerprint);
    }
    if (fingerprints.size() > 1) {
        throw CredentialError::invalid("Row " + rowId + " placed destinations that do not hold the same value");
    }
    // A row that did not land may omit its policy and entropy.
    if (outcome == Outcome::placed && (!policy || !entropyBits)) {
        throw CredentialError::invalid("Row " + rowId + " landed without naming its policy");
    }
}

}  // namespace vantle
