/*
 * Converts the colon-separated text of a destination into a typed value and back, and checks a
 * plan that sends one generated value to its destinations. parse splits the text, picks a form by
 * its first word and number of parts, checks the parts and calls the matching factory; rendered
 * joins the fields again, and that text also serves as the key for finding duplicates. decode puts
 * a stricter gate before parse, because stored text has no request from which to fill in a bare
 * form.
 */
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/OperatorCredentialNames.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"

#include <set>

namespace vantle {

namespace {

// Keeps empty parts and returns at least one part, so callers may read parts[0] without a check:
// "a::b" gives "a", "" and "b".
std::vector<std::string> splitAtColons(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

[[noreturn]] void refuseGeneral(std::string_view text) {
    throw CredentialError::invalid(
        "'" + std::string(text) +
        "' is not a destination. Expected custody, custody:<project>:<FIELD>, tollhouse, "
        "tollhouse:<project>:<FIELD>, tollhouse-env:<service>:<ENV_KEY>, tollhouse-env:<host>:<service>:<ENV_KEY>, "
        "or operator:<name>.");
}

}  // namespace

// The factories store their arguments unchecked; parse applies the grammar before it calls them.
// The order of the braced fields matters, since rendered writes them in that order and
// promptDescription reads them by index.
GeneratedSecretDestination GeneratedSecretDestination::custody(std::string project, std::string field) {
    return {Case::custody, {std::move(project), std::move(field)}};
}
GeneratedSecretDestination GeneratedSecretDestination::production(std::string project, std::string field) {
    return {Case::production, {std::move(project), std::move(field)}};
}
GeneratedSecretDestination GeneratedSecretDestination::productionService(std::string service, std::string envKey) {
    return {Case::productionService, {std::move(service), std::move(envKey)}};
}
GeneratedSecretDestination GeneratedSecretDestination::productionServiceOnHost(std::string host, std::string service, std::string envKey) {
    return {Case::productionServiceOnHost, {std::move(host), std::move(service), std::move(envKey)}};
}
GeneratedSecretDestination GeneratedSecretDestination::operatorCredential(std::string name) {
    return {Case::operatorCredential, {std::move(name)}};
}

GeneratedSecretDestination GeneratedSecretDestination::parse(std::string_view text, std::string_view defaultProject,
                                                             std::string_view defaultField) {
    // Comes before the split, so the refusals below quote only text that has passed this check.
    if (!AgentGrammar::isDisplayText(text, 320)) {
        throw CredentialError::invalid("A destination is bounded display text");
    }
    const auto parts = splitAtColons(text);
    const std::string& head = parts[0];
    // One part takes the request's project and field, three parts name their own. Both go through
    // the same checks, so an unusable default is refused too. Two parts, as in custody:shop, match
    // no branch and reach the general refusal at the end.
    if (head == "custody" && (parts.size() == 1 || parts.size() == 3)) {
        std::string project = parts.size() == 1 ? std::string(defaultProject) : parts[1];
        std::string field = parts.size() == 1 ? std::string(defaultField) : parts[2];
        if (!AgentGrammar::isIdentifier(project, 128) || !AgentGrammar::isIdentifier(field, 128)) {
            throw CredentialError::invalid("A 'custody:' destination is custody:<project>:<FIELD>");
        }
        return custody(std::move(project), std::move(field));
    }
    if (head == "tollhouse" && (parts.size() == 1 || parts.size() == 3)) {
        std::string project = parts.size() == 1 ? std::string(defaultProject) : parts[1];
        std::string field = parts.size() == 1 ? std::string(defaultField) : parts[2];
        if (!AgentGrammar::isIdentifier(project, 128) || !AgentGrammar::isFieldReference(field)) {
            throw CredentialError::invalid("A 'tollhouse:' destination is tollhouse:<project>:<FIELD>");
        }
        return production(std::move(project), std::move(field));
    }
    if (head == "operator" && parts.size() == 2) {
        if (!OperatorCredentialNames::contains(parts[1])) {
            throw CredentialError::invalid("'" + parts[1] + "' is not a source-controlled operator credential");
        }
        return operatorCredential(parts[1]);
    }
    if (head == "tollhouse-env" && parts.size() == 3) {
        if (!AgentGrammar::isIdentifier(parts[1], 128) || !AgentGrammar::isFieldReference(parts[2])) {
            throw CredentialError::invalid("A 'tollhouse-env:' destination is tollhouse-env:<service>:<ENV_KEY>");
        }
        return productionService(parts[1], parts[2]);
    }
    // The part count alone separates the two tollhouse-env forms: three parts are service and key,
    // four put a host in front, so in tollhouse-env:web1:api:TOKEN the service is parts[2].
    if (head == "tollhouse-env" && parts.size() == 4) {
        if (!AgentGrammar::isIdentifier(parts[1], 64) || !AgentGrammar::isIdentifier(parts[2], 128) ||
            !AgentGrammar::isFieldReference(parts[3])) {
            throw CredentialError::invalid("A host-bound destination is tollhouse-env:<host>:<service>:<ENV_KEY>");
        }
        return productionServiceOnHost(parts[1], parts[2], parts[3]);
    }
    refuseGeneral(text);
}

// A fully qualified text that parse accepted comes back unchanged. A bare form comes back filled
// in: custody with project shop and field TOKEN renders as custody:shop:TOKEN.
std::string GeneratedSecretDestination::rendered() const {
    std::string text;
    switch (kind_) {
    case Case::custody: text = "custody"; break;
    case Case::production: text = "tollhouse"; break;
    case Case::productionService:
    case Case::productionServiceOnHost: text = "tollhouse-env"; break;
    case Case::operatorCredential: text = "operator"; break;
    }
    for (const auto& field : fields_) text += ":" + field;
    return text;
}

std::string GeneratedSecretDestination::promptDescription() const {
    const std::string dash = " \u2014 ";
    switch (kind_) {
    case Case::custody: return fields_[0] + "/" + fields_[1] + dash + std::string(PlatformWords::thisComputers) + " device-only key store";
    case Case::production: return fields_[0] + "/" + fields_[1] + dash + "production secret";
    case Case::productionService: return fields_[0] + " " + fields_[1] + dash + "production secret";
    // The host is fields_[0], so service and key sit one index higher than in the case above.
    case Case::productionServiceOnHost: return fields_[1] + " " + fields_[2] + dash + "production secret on " + fields_[0];
    case Case::operatorCredential: return fields_[0] + dash + std::string(PlatformWords::thisComputers) + " operator credential";
    }
    return rendered();
}

GeneratedSecretDestination GeneratedSecretDestination::decode(const nlohmann::json& json) {
    const std::string text = BridgeJSON::stringValue(json);
    const auto parts = splitAtColons(text);
    // Two parts pass only for operator:<name>; bare words and forms such as custody:shop stop
    // here. Three or four parts go on to parse, which still checks the first word and the parts.
    if (parts.size() == 1 || (parts.size() == 2 && parts[0] != "operator") || parts.size() > 4) {
        throw CredentialError::invalid("A stored destination is fully qualified");
    }
    // parse reads the two defaults only for a one-part text, which was refused above, so they are
    // not used here.
    return parse(text, "", "");
}

void GeneratedSecretPlan::validate() const {
    // The lookup is called only for its refusal; a plan without a policy passes.
    if (policy) (void)SecretGenerationPolicy::named(*policy);
    if (destinations.empty()) throw CredentialError::invalid("A generated credential needs at least one destination");
    if (destinations.size() > maximumDestinations) {
        throw CredentialError::invalid("A single approval carries at most " + std::to_string(maximumDestinations) + " destinations");
    }
    std::set<std::string> seen;
    for (const auto& destination : destinations) {
        // Compares rendered text, so a bare custody and its spelled-out form count as the same
        // destination.
        if (!seen.insert(destination.rendered()).second) {
            throw CredentialError::invalid("A generated credential names each destination once");
        }
    }
    std::size_t production = 0;
    std::size_t custody = 0;
    // Operator credentials count as custody, so custody:shop:TOKEN together with operator:<name>
    // is refused, while custody:shop:TOKEN with tollhouse:shop:TOKEN passes. With each count held
    // to one, three distinct destinations are within the limit of 6 but fail here.
    for (const auto& destination : destinations) (destination.isCustody() ? custody : production) += 1;
    if (production > 1) throw CredentialError::invalid("One approval places into at most one production destination");
    if (custody > 1) throw CredentialError::invalid("One approval places into at most one custody destination");
}

bool GeneratedSecretPlan::hasProductionDestination() const noexcept { return GeneratedSecretDestinations::anyProduction(destinations); }

std::vector<GeneratedSecretDestination> GeneratedSecretPlan::orderedDestinations() const {
    return GeneratedSecretDestinations::ordered(destinations);
}

namespace GeneratedSecretDestinations {

// Two passes keep the given order inside each class. isProduction is the negation of isCustody, so
// each destination is copied exactly once: [tollhouse:a:B, custody:a:B] becomes [custody:a:B,
// tollhouse:a:B].
std::vector<GeneratedSecretDestination> ordered(const std::vector<GeneratedSecretDestination>& destinations) {
    std::vector<GeneratedSecretDestination> ordered;
    for (const auto& destination : destinations) {
        if (destination.isCustody()) ordered.push_back(destination);
    }
    for (const auto& destination : destinations) {
        if (destination.isProduction()) ordered.push_back(destination);
    }
    return ordered;
}

bool anyProduction(const std::vector<GeneratedSecretDestination>& destinations) noexcept {
    for (const auto& destination : destinations) {
        if (destination.isProduction()) return true;
    }
    return false;
}

}  // namespace GeneratedSecretDestinations

}  // namespace vantle
