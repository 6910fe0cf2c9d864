#include "VantleInfrastructureProtocol/InfrastructureControlAuthorization.h"

namespace vantle {

InfrastructureControlAuthorizationReceipt::InfrastructureControlAuthorizationReceipt(std::string authorizationKeyId,
                                                                                     std::int64_t generation, std::string policyDigest,
                                                                                     std::string authorizationDigest,
                                                                                     std::int64_t authorizedAt, std::string caller)
    : authorizationKeyId(std::move(authorizationKeyId)), generation(generation), policyDigest(std::move(policyDigest)),
      authorizationDigest(std::move(authorizationDigest)), authorizedAt(authorizedAt), caller(std::move(caller)) {}

BridgeJSONValue InfrastructureControlAuthorizationReceipt::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("authorizationDigest", authorizationDigest);
    json.set("authorizationKeyId", authorizationKeyId);
    json.set("authorizationType", authorizationType);
    json.set("authorizedAt", authorizedAt);
    json.set("caller", caller);
    json.set("generation", generation);
    json.set("policyDigest", policyDigest);
    json.set("purpose", purpose);
    json.set("schemaVersion", schemaVersion);
    json.set("status", status);
    return json;
}

InfrastructureControlAuthorizationReceipt InfrastructureControlAuthorizationReceipt::fromJSON(const nlohmann::json& object) {
    InfrastructureControlAuthorizationReceipt receipt;
    receipt.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    if (receipt.schemaVersion != InfrastructureControlProfile::receiptSchema)
        throw DocumentError(DocumentError::Case::dataCorrupted, "schemaVersion");
    receipt.authorizationDigest = BridgeJSON::requiredString(object, "authorizationDigest");
    receipt.authorizationKeyId = BridgeJSON::requiredString(object, "authorizationKeyId");
    receipt.authorizationType = BridgeJSON::requiredString(object, "authorizationType");
    receipt.authorizedAt = BridgeJSON::requiredInteger(object, "authorizedAt");
    receipt.caller = BridgeJSON::requiredString(object, "caller");
    receipt.generation = BridgeJSON::requiredInteger(object, "generation");
    receipt.policyDigest = BridgeJSON::requiredString(object, "policyDigest");
    receipt.purpose = BridgeJSON::requiredString(object, "purpose");
    receipt.status = BridgeJSON::requiredString(object, "status");
    return receipt;
}

BridgeJSONValue InfrastructureControlAuthorizationResult::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("authorization", authorization);
    json.set("digest", digest);
    if (publicRoot) json.set("publicRoot", publicRoot->toJSON());
    json.set("receipt", receipt.toJSON());
    return json;
}

InfrastructureControlAuthorizationResult InfrastructureControlAuthorizationResult::fromJSON(const nlohmann::json& object) {
    InfrastructureControlAuthorizationResult result;
    result.authorization = BridgeJSON::requiredString(object, "authorization");
    result.digest = BridgeJSON::requiredString(object, "digest");
    if (const nlohmann::json* root = BridgeJSON::optionalMember(object, "publicRoot"))
        result.publicRoot = InfrastructureControlPublicRoot::fromJSON(*root);
    result.receipt = InfrastructureControlAuthorizationReceipt::fromJSON(BridgeJSON::requiredMember(object, "receipt"));
    return result;
}

}  // namespace vantle
