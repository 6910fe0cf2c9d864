#pragma once

// Binds every row of an agent's credential plan to the live production schemas and to what this
// computer holds, before the plan's prompt opens, so that the person approves exactly what each
// row touches and the approval acts only on rows that can succeed. Pure, like the generated
// secret resolver whose field and policy rules it shares: a plan is resolved in full or refused
// as a whole with one sentence, which for a row begins "Row <row id>: ".

#include "Vantle/Requests/GeneratedSecretResolver.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

// What this computer holds in local custody, read without reading any value.
struct LocalCustodyInventory {
    std::set<std::string> authorizedProjects;         // projects authorized for project keys
    std::set<std::string> projectKeyAccounts;         // "project:<project>:<field>" of every recorded key
    std::set<std::string> storedOperatorCredentials;  // catalog names whose account the operator Keychain holds
};

struct ResolvedCredentialRow {
    CredentialPlanRow row;
    std::optional<SecretGenerationPolicy> policy;  // absent for a retire row, which mints nothing
    std::vector<ResolvedGeneratedPlacement> placements;
    std::optional<std::string> supersededKeyId;

    // One line per placement, in placement order.
    std::vector<std::string> promptDescription() const;
};

struct ResolvedCredentialPlan {
    AgentSecretRequest request;
    CredentialPlan plan;
    std::vector<ResolvedCredentialRow> rows;  // one per plan row, in plan order

    // Whether any row writes to production (approval then needs an operator identity).
    bool touchesProduction() const;
};

namespace CredentialPlanResolver {

// The projects that the plan's production (project, field) destinations name; service
// destinations add nothing.
std::set<std::string> productionProjects(const CredentialPlan& plan);
// Resolves a credentialPlan request, validated at `now` with expiry permitted.
ResolvedCredentialPlan resolve(const AgentSecretRequest& request, const std::map<std::string, SecretSchema>& schemasByProject,
                               const LocalCustodyInventory& inventory, BridgeDate now);
// One row; the activation resolves row by row so that the first refusal stops it.
ResolvedCredentialRow resolveRow(const CredentialPlanRow& row, const std::map<std::string, SecretSchema>& schemasByProject,
                                 const LocalCustodyInventory& inventory);

}  // namespace CredentialPlanResolver

}  // namespace vantle
