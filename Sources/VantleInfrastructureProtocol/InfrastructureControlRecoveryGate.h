#pragma once

// The decision whether a candidate root may replace the root infrastructure pins today, and the
// plan that says so. The gate never signs and never changes anything: the plan is advice for the
// infrastructure's operator, who deploys the new pin separately.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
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

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = InfrastructureControlRecoveryPlan;
        return std::make_tuple(field("schemaVersion", &P::schemaVersion), field("currentPinnedRootKeyId", &P::currentPinnedRootKeyId),
                               field("recoveredRootKeyId", &P::recoveredRootKeyId), field("recoveredPublicRoot", &P::recoveredPublicRoot),
                               field("runtimeMintingContinues", &P::runtimeMintingContinues),
                               field("requiresSeparatePinnedRootDeployment", &P::requiresSeparatePinnedRootDeployment),
                               field("authorizesProductionMutation", &P::authorizesProductionMutation));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member required; no value checked. Throws DocumentError.
    static InfrastructureControlRecoveryPlan fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlRecoveryPlan>(object);
    }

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
