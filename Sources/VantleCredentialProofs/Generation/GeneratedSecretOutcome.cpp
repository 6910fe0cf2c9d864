/*
 * Checks the report of a generated credential and turns command-line flags into a plan. The two
 * apply overloads collect flags one at a time; resolve then parses the destinations and validates
 * the plan, so it belongs after the last flag. On the reporting side, decode builds a placement
 * without validating it, and the outcome's validate checks the report's own fields, then each
 * placement, then whether the fingerprints match.
 */
#include "VantleCredentialProofs/Generation/GeneratedSecretOutcome.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"

#include <set>

namespace vantle {

void GeneratedSecretPlacement::validate() const {
    if (!AgentGrammar::isIdentifier(namespaceName, 128)) throw CredentialError::invalid("A placement namespace is invalid");
    // Constructed only so that a malformed fingerprint is refused; the object is discarded.
    if (fingerprint) (void)CredentialFingerprint(*fingerprint);
    if (keyId && !AgentGrammar::isFieldReference(*keyId)) {
        throw CredentialError::invalid("A placement key identity is invalid");
    }
    if (transactionId && !AgentGrammar::isFieldReference(*transactionId)) {
        throw CredentialError::invalid("A placement transaction identity is invalid");
    }
    if (message && !AgentGrammar::isDisplayText(*message, 500)) {
        throw CredentialError::invalid("A placement message is invalid display text");
    }
    if (fingerprintSource && *fingerprintSource != "read-back" && *fingerprintSource != "submitted") {
        throw CredentialError::invalid("A placement fingerprint source is read-back or submitted");
    }
    switch (outcome) {
    case Outcome::failed:
    case Outcome::skipped:
        if (keyId || fingerprint || transactionId) {
            throw CredentialError::invalid("An unplaced destination cannot claim a stored identity");
        }
        break;
    case Outcome::placed:
        if (!fingerprintSource || !fingerprint) throw CredentialError::invalid("A placed destination reports a fingerprint");
        break;
    case Outcome::removed:
        if (fingerprint && !fingerprintSource) {
            throw CredentialError::invalid("A removed destination names its fingerprint source");
        }
        // A removal without a fingerprint needs a message in its place; with a fingerprint the
        // message is optional.
        if (!fingerprint && !message) {
            throw CredentialError::invalid(
                "A removed destination reports the fingerprint of what it destroyed, or says why there was none");
        }
        break;
    }
}

GeneratedSecretPlacement GeneratedSecretPlacement::decode(const nlohmann::json& json) {
    using namespace BridgeJSON;
    auto destination = GeneratedSecretDestination::decode(requiredMember(json, "destination"));
    const Outcome outcome = requiredEnum<Outcome>(json, "outcome");
    // The values follow the member order of the struct. Several neighbours are optional strings,
    // so two of them swapped would still compile and put, say, a key id in the fingerprint.
    return GeneratedSecretPlacement{std::move(destination),
                                    outcome,
                                    optionalString(json, "fingerprint"),
                                    optionalString(json, "fingerprintSource"),
                                    optionalString(json, "keyId"),
                                    requiredString(json, "namespace"),
                                    optionalString(json, "transactionId"),
                                    optionalString(json, "message")};
}

void GeneratedSecretOutcome::validate() const {
    // The policy name is checked for its form and not looked up, while the alphabet must be the
    // raw value of a SecretAlphabet. The cast keeps the comparison signed, so a negative
    // entropyBits is not converted to a large unsigned number.
    if (!AgentGrammar::isIdentifier(policy, 64) || !fromRawValue<SecretAlphabet>(alphabet) ||
        entropyBits < static_cast<std::int64_t>(SecretGenerationPolicy::entropyFloorBits)) {
        throw CredentialError::invalid("The generation outcome does not describe a declared policy");
    }
    if (placements.empty() || placements.size() > GeneratedSecretPlan::maximumDestinations) {
        throw CredentialError::invalid("The generation outcome must report every declared destination");
    }
    std::set<std::string> seen;
    for (const auto& placement : placements) {
        // Keyed by destination alone, so one destination cannot appear as both removed and placed.
        if (!seen.insert(placement.destination.rendered()).second) {
            throw CredentialError::invalid("The generation outcome repeats a destination");
        }
    }
    // Runs before the fingerprint comparison, which skips a placement without one; by then each
    // entry with outcome placed is known to have a fingerprint.
    for (const auto& placement : placements) placement.validate();
    if (!fingerprintsAgree()) {
        throw CredentialError::invalid("The placed destinations do not hold the same value; the fingerprints disagree");
    }
    if (supersededKeyId && !AgentGrammar::isKeyId(*supersededKeyId)) {
        throw CredentialError::invalid("A superseded key identity is 12 hexadecimal characters");
    }
}

std::vector<GeneratedSecretPlacement> GeneratedSecretOutcome::placed() const {
    std::vector<GeneratedSecretPlacement> result;
    for (const auto& placement : placements) {
        if (GeneratedSecretPlacement::isPlaced(placement.outcome)) result.push_back(placement);
    }
    return result;
}

// Complement of placed: together the two lists hold each placement once, in report order, and a
// removed one is not in this list.
std::vector<GeneratedSecretPlacement> GeneratedSecretOutcome::unplaced() const {
    std::vector<GeneratedSecretPlacement> result;
    for (const auto& placement : placements) {
        if (!GeneratedSecretPlacement::isPlaced(placement.outcome)) result.push_back(placement);
    }
    return result;
}

bool GeneratedSecretOutcome::fingerprintsAgree() const {
    std::set<std::string> fingerprints;
    for (const auto& placement : placements) {
        if (GeneratedSecretPlacement::isPlaced(placement.outcome) && placement.fingerprint) {
            fingerprints.insert(*placement.fingerprint);
        }
    }
    // Zero fingerprints count as agreement, so a report where everything failed passes. Placements
    // reporting F1, F1 and F2 leave two set entries and disagree.
    return fingerprints.size() < 2;
}

bool GenerationOptions::apply(std::string_view flag) {
    if (flag == "--generate") {
        if (generate) throw CredentialError::invalid("--generate may be provided once");
        generate = true;
        return true;
    }
    if (flag == "--rotate") {
        if (rotate) throw CredentialError::invalid("--rotate may be provided once");
        rotate = true;
        return true;
    }
    return false;
}

bool GenerationOptions::apply(std::string_view flag, std::string_view value) {
    if (flag == "--policy") {
        if (policy) throw CredentialError::invalid("--policy may be provided once");
        policy = std::string(value);
        return true;
    }
    if (flag == "--destination") {
        // Kept as raw text, because a bare form needs the project and field that only resolve
        // receives. Repeats are accepted here and refused there.
        destinations.emplace_back(value);
        return true;
    }
    return false;
}

std::optional<GeneratedSecretPlan> GenerationOptions::resolve(std::string_view project, std::string_view field) const {
    if (!generate) {
        // Without --generate these flags would have no effect, so they are refused rather than
        // dropped.
        if (policy || !destinations.empty() || rotate) {
            throw CredentialError::invalid("--policy, --destination, and --rotate describe a value Vantle mints; add --generate");
        }
        return std::nullopt;
    }
    // With no destination given, the bare tollhouse form is used; for project shop and field TOKEN
    // it becomes tollhouse:shop:TOKEN.
    const std::vector<std::string> texts = destinations.empty() ? std::vector<std::string>{"tollhouse"} : destinations;
    GeneratedSecretPlan plan;
    plan.policy = policy;
    plan.rotate = rotate;
    for (const auto& text : texts) plan.destinations.push_back(GeneratedSecretDestination::parse(text, project, field));
    // Catches what parsing one text at a time cannot, such as tollhouse given together with
    // tollhouse:shop:TOKEN, which render alike for that project and field.
    plan.validate();
    return plan;
}

}  // namespace vantle
