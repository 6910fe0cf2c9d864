#pragma once

// The value-free answer to what a stored operator credential can do: one result per scope probe
// of its catalog row, the abilities the reachable ones show (the material for a person's scope
// declaration), and a conclusion that never lets an unreached probe read as a narrower scope.

#include "VantleCredentialProofs/Probes/ConnectivityProver.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct OperatorScopeProbeResult {
    static constexpr std::string_view unreachedImplication = "nothing \u2014 the probe did not reach the provider";

    std::string id;
    std::string question;
    ConnectivityStatus status = ConnectivityStatus::misconfigured;
    std::optional<std::int64_t> providerStatusCode;
    std::string implies;

    // The result of one proof of the scope probe: what a reachable or refused answer implies,
    // and for any other status that nothing was learned.
    static OperatorScopeProbeResult answering(const OperatorScopeProbe& probe, const ConnectivityResult& result);

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("id", &OperatorScopeProbeResult::id), field("question", &OperatorScopeProbeResult::question),
                               field("status", &OperatorScopeProbeResult::status),
                               field("providerStatusCode", &OperatorScopeProbeResult::providerStatusCode),
                               field("implies", &OperatorScopeProbeResult::implies));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static OperatorScopeProbeResult decode(const nlohmann::json& json);
    friend bool operator==(const OperatorScopeProbeResult&, const OperatorScopeProbeResult&) = default;
};

struct OperatorScopeReport {
    std::string status = "ok";
    std::string coordinate;
    std::vector<OperatorScopeProbeResult> probes;
    std::vector<std::string> measuredScope;
    std::string conclusion;
    BridgeDate checkedAt{};

    // Status "ok", the implications of the reachable results in order, and the conclusion.
    static OperatorScopeReport make(std::string coordinate, std::vector<OperatorScopeProbeResult> probes, BridgeDate checkedAt);

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &OperatorScopeReport::status), field("coordinate", &OperatorScopeReport::coordinate),
                               field("probes", &OperatorScopeReport::probes), field("measuredScope", &OperatorScopeReport::measuredScope),
                               field("conclusion", &OperatorScopeReport::conclusion), field("checkedAt", &OperatorScopeReport::checkedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static OperatorScopeReport decode(const nlohmann::json& json);
    friend bool operator==(const OperatorScopeReport&, const OperatorScopeReport&) = default;
};

}  // namespace vantle
