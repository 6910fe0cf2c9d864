#pragma once

// The decision whether a candidate root may replace the root infrastructure pins today, and the
// plan that says so. The gate never signs and never changes anything: the plan is advice for the
// infrastructure's operator, who deploys the new pin separately.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"

#include <string>

namespace vantle {

struct InfrastructureControlRecoveryPlan {
    std::string schemaVersion = std::string(InfrastructureControlProfile::recoveryPlanSchema);
    std::string currentPinnedRootKeyId;
    std::string recoveredRootKeyId;
    InfrastructureControlPublicRoot recoveredPublicRoot;
    bool runtimeMintingContinues = true;
    bool requiresSeparatePinnedRootDeployment = true;
    bool authorizesProductionMutation = false;

    BridgeJSONValue toJSON() const;
    // Every member required; no value checked. Throws DocumentError.
    static InfrastructureControlRecoveryPlan fromJSON(const nlohmann::json& object);

    friend bool operator==(const InfrastructureControlRecoveryPlan&, const InfrastructureControlRecoveryPlan&) = default;
};

namespace InfrastructureControlRecoveryGate {

// Throws InfrastructureControlError::invalid at the first unmet rule: both key ids have the key-id
// shape; the candidate is the exact labelled TPM 2.0 root; its JWK passes the public-JWK check
// (whose own sentence passes through); its key id is its JWK's thumbprint; it differs from the
// pinned key id.
InfrastructureControlRecoveryPlan plan(const std::string& currentPinnedRootKeyId,
                                       const InfrastructureControlPublicRoot& recoveredPublicRoot);

}  // namespace InfrastructureControlRecoveryGate

}  // namespace vantle
