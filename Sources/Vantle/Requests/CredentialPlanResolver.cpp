/*
 * Turns each row of a credential plan into concrete placements plus the policy that mints its
 * value, or throws at the first rule a row breaks. resolve checks the request and then hands rows
 * one at a time to resolveRow, which walks a row's destinations, checks custody against the
 * inventory and production against the live schemas, and picks the policy last. Production
 * destinations pass through bindKeyIdentity, which decides from the row's operation which key id
 * the write must compare against. Nothing is kept between calls, so a row's outcome depends only
 * on the arguments.
 */
#include "Vantle/Requests/CredentialPlanResolver.h"

#include "Vantle/Requests/RequestsError.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"

namespace vantle {

namespace {

// A plan row carries no expected key id: a replacement binds to the key id the live schema
// reports now, and production deletes only through its own tool.
std::optional<std::string> bindKeyIdentity(const CredentialPlanRow& row, const SecretField& field) {
    const std::string lead = "Row " + row.rowId + ": ";
    const std::string& key = field.key;
    // This test runs before the operation is looked at, so a field that intake does not manage is
    // refused even for an otherwise valid generate or rotate.
    if (field.management != SecretManagement::intake) {
        throw RequestsError::invalid(lead + key + " is managed by " + std::string(rawValue(field.management)) +
                                     " and is not generated here");
    }
    // The operation must agree with the live state: generate on an absent field gives no id, which
    // marks a create, and rotate on a present field whose id is "k1" gives "k1". The other
    // pairings throw.
    switch (row.op) {
    case CredentialOperation::generate:
        if (field.present) {
            throw RequestsError::invalid(
                lead + key + " is already present. Use rotate to replace it, which compare-and-swaps against its current key identity.");
        }
        return std::nullopt;
    case CredentialOperation::rotate:
        if (field.present && field.keyId) return field.keyId;
        throw RequestsError::invalid(lead + key + " is absent, so there is nothing to rotate");
    // Retire leaves the switch for the throw below it, so no production placement can come out of
    // a retire row.
    case CredentialOperation::retire: break;
    }
    throw RequestsError::invalid(lead + "Tollhouse is the only production secret authority");
}

}  // namespace

std::vector<std::string> ResolvedCredentialRow::promptDescription() const {
    std::vector<std::string> lines;
    for (const ResolvedGeneratedPlacement& placement : placements) lines.push_back(placement.promptLine());
    return lines;
}

bool ResolvedCredentialPlan::touchesProduction() const {
    for (const ResolvedCredentialRow& row : rows)
        for (const ResolvedGeneratedPlacement& placement : row.placements)
            if (placement.production()) return true;
    return false;
}

std::set<std::string> CredentialPlanResolver::productionProjects(const CredentialPlan& plan) {
    std::set<std::string> projects;
    // The set merges repeats: two rows that both write to project "a" yield one entry.
    for (const CredentialPlanRow& row : plan.rows)
        for (const GeneratedSecretDestination& destination : row.destinations)
            if (destination.kind() == GeneratedSecretDestination::Case::production) projects.insert(destination.fields()[0]);
    return projects;
}

ResolvedCredentialRow CredentialPlanResolver::resolveRow(const CredentialPlanRow& row,
                                                         const std::map<std::string, SecretSchema>& schemasByProject,
                                                         const LocalCustodyInventory& inventory) {
    // Starts the refusals written in this function, so the reader can tell which row of the plan
    // was refused.
    const std::string lead = "Row " + row.rowId + ": ";
    std::vector<ResolvedGeneratedPlacement> placements;
    std::optional<std::string> superseded;
    // Held as a copy, not a pointer, because a service match is found in a vector that ends with
    // its case block, while the policy step after the loop still needs the field.
    std::optional<SecretField> productionField;
    // Shared by both production cases. The key id is bound first, so a refusal throws before a
    // placement is recorded, and the field is copied into the placement as well as into
    // productionField.
    auto placeInProduction = [&](const SecretField& field, const GeneratedSecretDestination& declared) {
        std::optional<std::string> expected = bindKeyIdentity(row, field);
        placements.push_back({ResolvedGeneratedPlacement::Production{field, expected, declared}});
        superseded = expected;
        productionField = field;
    };
    for (const GeneratedSecretDestination& destination : row.orderedDestinations()) {
        const auto& fields = destination.fields();
        switch (destination.kind()) {
        case GeneratedSecretDestination::Case::custody: {
            const std::string& project = fields[0];
            const std::string& field = fields[1];
            // Authorization is tested before existence, so for an unauthorized project the refusal
            // says nothing about whether the key is stored.
            if (!inventory.authorizedProjects.contains(project)) {
                throw RequestsError::invalid(ProjectKeyText::unauthorizedProject(project, lead));
            }
            const bool exists = inventory.projectKeyAccounts.contains(ProjectKeyCatalog::account(project, field));
            // Generate needs the key to be absent, while rotate and retire need it to be recorded.
            // With "a/TOKEN" recorded, generate is refused here and rotate goes on; without it the
            // two outcomes swap.
            if (row.op == CredentialOperation::generate && exists) {
                throw RequestsError::invalid(lead + project + "/" + field +
                                             " already exists. Use rotate to replace it, or retire to remove it.");
            }
            if (row.op != CredentialOperation::generate && !exists) {
                throw RequestsError::invalid(lead + project + "/" + field + " is not stored on this computer");
            }
            placements.push_back({ResolvedGeneratedPlacement::Custody{project, field, destination}});
            break;
        }
        case GeneratedSecretDestination::Case::operatorCredential: {
            const OperatorCredential credential = OperatorCredentialCatalog::credential(fields[0]);
            // An operator credential can only be retired, since a value minted here would mean
            // nothing to the provider that issues it.
            if (row.op != CredentialOperation::retire) {
                throw RequestsError::invalid(lead + fields[0] + " is issued by its provider and cannot be minted here");
            }
            if (!inventory.storedOperatorCredentials.contains(fields[0])) {
                throw RequestsError::invalid(lead + "the " + fields[0] + " operator credential is not stored on this computer");
            }
            placements.push_back({ResolvedGeneratedPlacement::OperatorCredentialPlacement{credential, destination}});
            break;
        }
        case GeneratedSecretDestination::Case::production: {
            auto schema = schemasByProject.find(fields[0]);
            if (schema == schemasByProject.end()) throw RequestsError::invalid(lead + "no live production schema for " + fields[0]);
            placeInProduction(GeneratedSecretResolver::resolveProductionField(fields[1], schema->second.fields, fields[0]), destination);
            break;
        }
        case GeneratedSecretDestination::Case::productionService: {
            // Every fetched schema is offered; one that refuses contributes nothing, so the order
            // of the schemas cannot change the outcome.
            std::vector<SecretField> found;
            // A service destination names no project, so the search covers all the schemas passed
            // in. One match in each of two projects leaves two entries in found, and the row is
            // refused rather than one project being picked.
            for (const auto& [project, schema] : schemasByProject) {
                try {
                    // The resolver returns a reference into the schema; push_back stores a copy.
                    found.push_back(GeneratedSecretResolver::resolveServiceField(fields[0], fields[1], schema.fields));
                } catch (const RequestsError&) {
                }
            }
            if (found.size() != 1) {
                throw RequestsError::invalid(
                    lead + fields[0] + " reading " + fields[1] +
                    " did not resolve to exactly one production secret. Name the field with tollhouse:<project>:<FIELD>.");
            }
            placeInProduction(found.front(), destination);
            break;
        }
        case GeneratedSecretDestination::Case::productionServiceOnHost:
            throw RequestsError::invalid(lead + "host-bound " + fields[1] + "/" + fields[2] +
                                         " placement is supported only by a single generated request");
        }
    }
    std::optional<SecretGenerationPolicy> policy;
    // The policy waits until the loop is done because a production field may dictate its shape. A
    // row with custody destinations only passes null and gets its declared policy or the default.
    if (row.op != CredentialOperation::retire) {
        policy = GeneratedSecretResolver::resolvePolicy(row.policy, productionField ? &*productionField : nullptr);
    }
    // The superseded id stays empty for a generate row and for a row without a production
    // placement.
    return ResolvedCredentialRow{row, std::move(policy), std::move(placements), superseded};
}

ResolvedCredentialPlan CredentialPlanResolver::resolve(const AgentSecretRequest& request,
                                                       const std::map<std::string, SecretSchema>& schemasByProject,
                                                       const LocalCustodyInventory& inventory, BridgeDate now) {
    // Both halves are needed: the kind says what the request claims to be, and the second test
    // guards the dereference of credentialPlan below.
    if (request.kind != AgentRequestKind::credentialPlan || !request.credentialPlan) {
        throw RequestsError::invalid("The active request does not carry a credential plan");
    }
    request.validate(now, true);
    const CredentialPlan& plan = *request.credentialPlan;
    std::vector<ResolvedCredentialRow> rows;
    // An exception from any row leaves this loop and discards the rows already resolved, so a
    // caller never receives part of a plan.
    for (const CredentialPlanRow& row : plan.rows) rows.push_back(resolveRow(row, schemasByProject, inventory));
    // The request and the plan are copied into the result, which therefore does not depend on the
    // caller's objects staying alive.
    return ResolvedCredentialPlan{request, plan, std::move(rows)};
}

}  // namespace vantle
