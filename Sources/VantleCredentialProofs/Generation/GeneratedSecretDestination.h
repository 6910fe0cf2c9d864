#pragma once

// One place a minted value can go, and what one approval mints and where it places it.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class GeneratedSecretDestination {
public:
    // In declaration order (also the hashing order).
    enum class Case { custody, production, productionService, productionServiceOnHost, operatorCredential };

    static GeneratedSecretDestination custody(std::string project, std::string field);
    static GeneratedSecretDestination production(std::string project, std::string field);
    static GeneratedSecretDestination productionService(std::string service, std::string envKey);
    static GeneratedSecretDestination productionServiceOnHost(std::string host, std::string service, std::string envKey);
    static GeneratedSecretDestination operatorCredential(std::string name);

    // A destination from its text form, with the request's project and field standing in for
    // the bare "custody" and "tollhouse". Throws CredentialError::invalid.
    static GeneratedSecretDestination parse(std::string_view text, std::string_view defaultProject, std::string_view defaultField);

    Case kind() const noexcept { return kind_; }
    // The payload fields in the order of the case: (project, field), (service, envKey),
    // (host, service, envKey) or (name).
    const std::vector<std::string>& fields() const noexcept { return fields_; }

    // "custody:<project>:<field>", "tollhouse:...", "tollhouse-env:...", "operator:<name>".
    std::string rendered() const;
    std::string description() const { return rendered(); }
    std::string promptDescription() const;
    // custody and operatorCredential are kept on this machine.
    bool isCustody() const noexcept { return kind_ == Case::custody || kind_ == Case::operatorCredential; }
    bool isProduction() const noexcept { return !isCustody(); }
    bool acceptsGeneratedValue() const noexcept { return kind_ != Case::operatorCredential; }

    // The JSON form is the text form (one string, not an object).
    BridgeJSONValue toJSON() const { return BridgeJSONValue(rendered()); }
    // A stored destination must be fully qualified: throws CredentialError::invalid("A stored
    // destination is fully qualified") for the bare forms, else parse's refusals; a non-string
    // throws DocumentError.
    static GeneratedSecretDestination decode(const nlohmann::json& json);

    friend bool operator==(const GeneratedSecretDestination&, const GeneratedSecretDestination&) = default;

private:
    GeneratedSecretDestination(Case kind, std::vector<std::string> fields) : kind_(kind), fields_(std::move(fields)) {}
    Case kind_;
    std::vector<std::string> fields_;
};

namespace GeneratedSecretDestinations {
// Custody-class destinations first, then production-class ones, each in the given order.
std::vector<GeneratedSecretDestination> ordered(const std::vector<GeneratedSecretDestination>& destinations);
bool anyProduction(const std::vector<GeneratedSecretDestination>& destinations) noexcept;
}  // namespace GeneratedSecretDestinations

struct GeneratedSecretPlan {
    static constexpr std::size_t maximumDestinations = 6;

    std::optional<std::string> policy;
    std::vector<GeneratedSecretDestination> destinations;
    bool rotate = false;

    // Throws CredentialError::invalid with the first broken rule, or the policy lookup's refusal.
    void validate() const;
    bool hasProductionDestination() const noexcept;
    // Custody-class destinations first, then production-class ones, each in the given order.
    std::vector<GeneratedSecretDestination> orderedDestinations() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("policy", &GeneratedSecretPlan::policy), field("destinations", &GeneratedSecretPlan::destinations),
                               field("rotate", &GeneratedSecretPlan::rotate));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Requires "destinations" and "rotate"; does not validate.
    static GeneratedSecretPlan decode(const nlohmann::json& json) { return DocumentFields::decode<GeneratedSecretPlan>(json); }

    friend bool operator==(const GeneratedSecretPlan&, const GeneratedSecretPlan&) = default;
};

}  // namespace vantle
