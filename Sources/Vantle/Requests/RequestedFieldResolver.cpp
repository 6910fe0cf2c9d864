/*
 * Matches requested field names against the live schema and returns catalog entries in the order
 * of the request, or throws at the first name that breaks a rule. Both public functions call one
 * shared loop with a Purpose, which selects the wording of refusals and whether a field must be
 * absent or present. No partial result is returned, and an empty request gives an empty list.
 */
#include "Vantle/Requests/RequestedFieldResolver.h"

#include "Vantle/Requests/RequestsError.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

enum class Purpose { initialIntake, replacement };

std::vector<SecretCatalogField> resolve(Purpose purpose, const std::vector<std::string>& requested,
                                        const std::vector<SecretField>& schemaFields, const std::string& project) {
    const bool replacement = purpose == Purpose::replacement;
    const std::string lead = replacement ? "Replacement field " : "Requested field ";
    std::vector<SecretCatalogField> result;
    for (const std::string& name : requested) {
        const std::string upper = Unicode::uppercased(name);
        std::vector<const SecretField*> matches;
        // All fields are scanned instead of stopping at the first hit, because a second match
        // makes the name ambiguous. The pointers refer to schemaFields, which does not change
        // during the call.
        for (const SecretField& field : schemaFields) {
            if (field.id == name || field.key == upper) matches.push_back(&field);
        }
        // A field the live schema does not declare gets the one sentence that says where fields are declared, for a
        // replacement as for initial intake.
        if (matches.empty()) throw RequestsError::invalid(SecretFieldRemediation::undeclaredField(name, project));
        // No match has been ruled out already, so here this means several; a replacement gets a
        // refusal that tells how to look up the exact id.
        if (replacement && matches.size() != 1) {
            throw RequestsError::invalid("Replacement field " + name + " is unknown or ambiguous in " + project + ". " +
                                         "Confirm the exact field id with `tollhouse app secrets schema " + project + " --json`.");
        }
        if (matches.size() > 1) throw RequestsError::invalid("Requested field " + name + " is ambiguous; use its exact field ID");
        // Exactly one match is left for either purpose from here on.
        const SecretField& match = *matches.front();
        if (match.management == SecretManagement::infraRotation) {
            throw RequestsError::invalid(lead + name + " is managed by infra-rotation");
        }
        // The two purposes are mirror images: intake must not overwrite a present value, and a
        // replacement needs one to replace.
        if (!replacement && match.present) throw RequestsError::invalid("Requested field " + name + " is already present");
        if (replacement && !match.present) throw RequestsError::invalid("Replacement field " + name + " is absent; use initial intake");
        // Duplicates are judged by the resolved id, not by the requested text, since "db_url" and
        // "DB_URL" differ as text but can reach the same field.
        if (std::any_of(result.begin(), result.end(), [&](const SecretCatalogField& f) { return f.id == match.id; })) {
            throw RequestsError::invalid(replacement ? "The replacement request resolves to a duplicate field"
                                                     : "The agent request resolves to a duplicate field");
        }
        // The values are given by position, so their order must follow the member order of
        // SecretCatalogField.
        result.push_back(SecretCatalogField{match.generation, match.id, match.key, match.optional});
    }
    return result;
}

}  // namespace

std::vector<SecretCatalogField> resolveInitialIntakeFields(const std::vector<std::string>& requested,
                                                           const std::vector<SecretField>& schemaFields, const std::string& project) {
    return resolve(Purpose::initialIntake, requested, schemaFields, project);
}

std::vector<SecretCatalogField> resolveReplacementFields(const std::vector<std::string>& requested,
                                                         const std::vector<SecretField>& schemaFields, const std::string& project) {
    return resolve(Purpose::replacement, requested, schemaFields, project);
}

}  // namespace vantle
