#include "VantleInfrastructureProtocol/InfrastructureControlIdentityStatus.h"

namespace vantle {

InfrastructureControlIdentityStatus::InfrastructureControlIdentityStatus(InfrastructureControlIdentityState state,
                                                                         InfrastructureControlIdentityDescriptor descriptor,
                                                                         std::optional<InfrastructureControlPublicRoot> publicRoot)
    : state(state), descriptor(std::move(descriptor)), publicRoot(std::move(publicRoot)) {}

BridgeJSONValue InfrastructureControlIdentityStatus::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("configuration", configuration.toJSON());
    json.set("descriptor", descriptor.toJSON());
    json.set("productionRootPinning", std::string(rawValue(productionRootPinning)));
    json.set("productionSignerAuthorization", std::string(rawValue(productionSignerAuthorization)));
    if (publicRoot) json.set("publicRoot", publicRoot->toJSON());
    json.set("schemaVersion", schemaVersion);
    json.set("state", std::string(rawValue(state)));
    return json;
}

InfrastructureControlIdentityStatus InfrastructureControlIdentityStatus::fromJSON(const nlohmann::json& object) {
    InfrastructureControlIdentityStatus status;
    status.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    status.state = requiredEnum<InfrastructureControlIdentityState>(object, "state");
    status.descriptor = InfrastructureControlIdentityDescriptor::fromJSON(BridgeJSON::requiredMember(object, "descriptor"));
    status.configuration = InfrastructureControlIdentityConfiguration::fromJSON(BridgeJSON::requiredMember(object, "configuration"));
    if (const nlohmann::json* root = BridgeJSON::optionalMember(object, "publicRoot"))
        status.publicRoot = InfrastructureControlPublicRoot::fromJSON(*root);
    status.productionRootPinning = requiredEnum<InfrastructureControlDeploymentEvidence>(object, "productionRootPinning");
    status.productionSignerAuthorization = requiredEnum<InfrastructureControlDeploymentEvidence>(object, "productionSignerAuthorization");
    return status;
}

}  // namespace vantle
