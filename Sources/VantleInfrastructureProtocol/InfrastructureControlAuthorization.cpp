/*
 * Builds a receipt from the facts of one authorization and reads one back from JSON, comparing the
 * schema label before the field table decodes the members.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorization.h"

namespace vantle {

InfrastructureControlAuthorizationReceipt::InfrastructureControlAuthorizationReceipt(std::string authorizationKeyId,
                                                                                     std::int64_t generation, std::string policyDigest,
                                                                                     std::string authorizationDigest,
                                                                                     std::int64_t authorizedAt, std::string caller)
    : authorizationKeyId(std::move(authorizationKeyId)), generation(generation), policyDigest(std::move(policyDigest)),
      authorizationDigest(std::move(authorizationDigest)), authorizedAt(authorizedAt), caller(std::move(caller)) {}

InfrastructureControlAuthorizationReceipt InfrastructureControlAuthorizationReceipt::fromJSON(const nlohmann::json& object) {
    // The field table would accept any string as the label, so the comparison has to happen here.
    // The receipt log counts a line whose decoding throws as no receipt, so throwing is also what
    // keeps foreign documents out of it.
    if (BridgeJSON::requiredString(object, "schemaVersion") != InfrastructureControlProfile::receiptSchema)
        throw DocumentError(DocumentError::Case::dataCorrupted, "schemaVersion");
    return DocumentFields::decode<InfrastructureControlAuthorizationReceipt>(object);
}

}  // namespace vantle
