/*
 * Decides whether a candidate public root may take the place of the pinned one, and fills in the
 * plan that says so. The checks run from the text of the ids and labels to the key itself, and the
 * first unmet one throws, so a returned plan has passed them all.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlRecoveryGate.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"

namespace vantle {

namespace InfrastructureControlRecoveryGate {

InfrastructureControlRecoveryPlan plan(const std::string& currentPinnedRootKeyId, const InfrastructureControlPublicRoot& candidate) {
    if (!InfrastructureControlText::isKeyID(currentPinnedRootKeyId) || !InfrastructureControlText::isKeyID(candidate.keyId))
        InfrastructureControlError::refuse("Recovery root key ids must be 256-bit base64url identifiers");
    if (candidate.schemaVersion != InfrastructureControlProfile::publicRootSchema ||
        candidate.algorithm != InfrastructureControlProfile::algorithm ||
        candidate.purpose != InfrastructureControlIdentityConfiguration::purpose ||
        candidate.protection != InfrastructureControlIdentityProtection::tpm2UserPresence)
        InfrastructureControlError::refuse("Recovery requires the exact labeled TPM 2.0 infrastructure-control root");
    const InfrastructureControlPublicJWK checked =
        checkedInfrastructureControlPublicJWK(candidate.jwk.json(), "recovered infrastructure-control root JWK");
    // The id is recomputed from the checked key, so a candidate cannot carry the id of one key and
    // the coordinates of another.
    if (!(checked == candidate.jwk) || infrastructureControlKeyID(checked) != candidate.keyId)
        InfrastructureControlError::refuse("Recovered infrastructure-control root key id does not match its public JWK");
    // Comparing ids is enough here, because the candidate's id has just been tied to its key.
    if (candidate.keyId == currentPinnedRootKeyId)
        InfrastructureControlError::refuse("Recovery must create a new independent infrastructure-control root");
    // The schema version and the three flags keep their defaults from the header.
    InfrastructureControlRecoveryPlan plan;
    plan.currentPinnedRootKeyId = currentPinnedRootKeyId;
    plan.recoveredRootKeyId = candidate.keyId;
    plan.recoveredPublicRoot = candidate;
    return plan;
}

}  // namespace InfrastructureControlRecoveryGate

}  // namespace vantle
