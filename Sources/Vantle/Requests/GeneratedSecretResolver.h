#pragma once

// Binds an agent's request for a minted value (one generated secret, or the rows of a credential
// plan) to the live production schema and to what this computer holds, before the prompt opens:
// which production field each value reaches and under which key identity it is compared and
// swapped, which project keys and operator credentials are touched, and the policy that mints it.
// Pure: the callers gather the schemas and the custody inventory; nothing here reads a store,
// writes anything or runs a tool. Every refusal is RequestsError::invalid with the sentence the
// agent reads in its rejected receipt.

#include "Vantle/Catalog/SecretSchema.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vantle {

// One concrete place a minted value goes (or, for a retirement, the credential removed).
struct ResolvedGeneratedPlacement {
    // A device-only project key on this computer.
    struct Custody {
        std::string project;
        std::string field;
        GeneratedSecretDestination declared;
    };
    // The production field found in the live schema; expectedKeyId is what the write compares and
    // swaps against (a replace), absent for a create.
    struct Production {
        SecretField field;
        std::optional<std::string> expectedKeyId;
        GeneratedSecretDestination declared;
    };
    // A catalog operator credential on this computer (only plans, and only to retire it).
    struct OperatorCredentialPlacement {
        OperatorCredential credential;
        GeneratedSecretDestination declared;
    };

    std::variant<Custody, Production, OperatorCredentialPlacement> payload;

    // The destination exactly as the request declared it; receipts name the placement by it.
    const GeneratedSecretDestination& declared() const;
    const Custody* custody() const { return std::get_if<Custody>(&payload); }
    const Production* production() const { return std::get_if<Production>(&payload); }
    const OperatorCredentialPlacement* operatorCredential() const { return std::get_if<OperatorCredentialPlacement>(&payload); }
    // The prompt's line: "This computer only · <project or credential>", or "Production · <target>",
    // followed by " — replaces the current value" when a current production value is swapped.
    std::string promptLine() const;
};

struct ResolvedGeneratedSecret {
    AgentSecretRequest request;
    SecretGenerationPolicy policy;
    std::vector<ResolvedGeneratedPlacement> placements;  // custody first, production last
    std::optional<std::string> supersededKeyId;

    // One line per placement, in placement order.
    std::vector<std::string> promptDescription() const;
};

namespace GeneratedSecretResolver {

// Resolves a generatedSecret request. `schema` is the live schema of the request's project,
// absent when the plan has no production destination; `authorizedCustodyProjects` the projects
// authorized for project keys. The request is validated at `now` with expiry permitted.
ResolvedGeneratedSecret resolve(const AgentSecretRequest& request, const std::optional<SecretSchema>& schema,
                                const std::set<std::string>& authorizedCustodyProjects, BridgeDate now);

// The one field whose id equals `reference` or whose key equals it upper-cased.
const SecretField& resolveProductionField(const std::string& reference, const std::vector<SecretField>& fields, const std::string& project);
// The one field that `service` reads as `envKey`. The refusal of several such fields tells the
// agent to name the field outright (tollhouse:<project>:<FIELD>, written as such).
const SecretField& resolveServiceField(const std::string& service, const std::string& envKey, const std::vector<SecretField>& fields);
// The policy a value is minted by: the declared one, the production field's declared generation,
// or the default; a declared policy must have the field's alphabet and length.
SecretGenerationPolicy resolvePolicy(const std::optional<std::string>& declared, const SecretField* productionField);

}  // namespace GeneratedSecretResolver

}  // namespace vantle
