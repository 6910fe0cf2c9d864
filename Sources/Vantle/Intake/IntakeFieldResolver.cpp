/*
 * Both entry points run one shared loop, with a flag that picks the presence rule and the wording
 * of the refusals. Each name is matched against the whole schema first; its single match is then
 * tested for management, presence and repetition, in that order, so the requester reads about the
 * first rule broken. The list is built locally and is lost when a name throws, so a caller gets a
 * field for every name or nothing.
 */
#include "Vantle/Intake/IntakeFieldResolver.h"

#include "VantleAgentProtocol/AgentBridgeError.h"

#include <algorithm>

namespace vantle::IntakeFieldResolver {

namespace {

// Changes ASCII letters only, whatever the locale: "api_key2" becomes "API_KEY2", and other bytes
// pass through as they are.
std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::vector<SecretCatalogField> resolve(const std::vector<std::string>& names, const std::vector<SecretField>& schema,
                                        const std::string& project, bool replacement) {
    const std::string subject = replacement ? "Replacement field " : "Requested field ";
    std::vector<SecretCatalogField> result;
    for (const std::string& name : names) {
        const std::string upper = upperCased(name);
        std::vector<const SecretField*> matches;
        for (const SecretField& field : schema) {
            // The id is compared exactly as typed, the key with the upper-cased name. One field
            // that fits both ways counts once, but a name that is one field's id and another
            // field's key gives two matches and is refused as ambiguous.
            if (field.id == name || field.key == upper) matches.push_back(&field);
        }
        // A replacement has one message for no match and for several. Past this point it has
        // exactly one, so the next two tests can only fail for an initial intake.
        if (replacement && matches.size() != 1) {
            throw AgentBridgeError::invalid("Replacement field " + name + " is unknown or ambiguous in " + project +
                                            ". Confirm the exact field id with `tollhouse app secrets schema " + project + " --json`.");
        }
        if (matches.empty()) {
            throw AgentBridgeError::invalid("Field " + name + " is not declared for " + project +
                                            ". Production fields come from the Tollhouse service manifests, not from this app: add "
                                            "it under [env.secrets] in tollhouse/services/<service>/service.toml, confirm with "
                                            "`tollhouse app secrets catalog --json`, then re-run this request.");
        }
        if (matches.size() > 1) throw AgentBridgeError::invalid("Requested field " + name + " is ambiguous; use its exact field ID");
        const SecretField& match = *matches.front();
        if (match.management == SecretManagement::infraRotation) {
            throw AgentBridgeError::invalid(subject + name + " is managed by infra-rotation");
        }
        if (!replacement && match.present) throw AgentBridgeError::invalid("Requested field " + name + " is already present");
        if (replacement && !match.present) throw AgentBridgeError::invalid("Replacement field " + name + " is absent; use initial intake");
        // Compared by resolved id, because two different names can reach one field: its id and its
        // key in the same request end here.
        if (std::any_of(result.begin(), result.end(), [&](const SecretCatalogField& f) { return f.id == match.id; })) {
            throw AgentBridgeError::invalid(replacement ? "The replacement request resolves to a duplicate field"
                                                        : "The agent request resolves to a duplicate field");
        }
        result.push_back(SecretCatalogField{match.generation, match.id, match.key, match.optional});
    }
    return result;
}

}  // namespace

std::vector<SecretCatalogField> resolveInitialIntakeFields(const std::vector<std::string>& names, const std::vector<SecretField>& schema,
                                                           const std::string& project) {
    return resolve(names, schema, project, false);
}

std::vector<SecretCatalogField> resolveReplacementFields(const std::vector<std::string>& names, const std::vector<SecretField>& schema,
                                                         const std::string& project) {
    return resolve(names, schema, project, true);
}

}  // namespace vantle::IntakeFieldResolver
