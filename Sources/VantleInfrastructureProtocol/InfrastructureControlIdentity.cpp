#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"

namespace vantle {

BridgeJSONValue InfrastructureControlIdentityDescriptor::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("applicationTag", applicationTag);
    json.set("domain", std::string(rawValue(domain)));
    json.set("protection", std::string(rawValue(protection)));
    json.set("purpose", purpose);
    return json;
}

InfrastructureControlIdentityDescriptor InfrastructureControlIdentityDescriptor::fromJSON(const nlohmann::json& object) {
    InfrastructureControlIdentityDescriptor descriptor;
    descriptor.applicationTag = BridgeJSON::requiredString(object, "applicationTag");
    descriptor.domain = requiredEnum<InfrastructureControlIdentityDomain>(object, "domain");
    descriptor.protection = requiredEnum<InfrastructureControlIdentityProtection>(object, "protection");
    descriptor.purpose = BridgeJSON::requiredString(object, "purpose");
    return descriptor;
}

const InfrastructureControlIdentityConfiguration& InfrastructureControlIdentityConfiguration::live() {
    static const InfrastructureControlIdentityConfiguration configuration = [] {
        InfrastructureControlIdentityConfiguration c;
        c.applicationTagValue = std::string(applicationTag);
        c.purposeValue = std::string(purpose);
        c.algorithm = std::string(InfrastructureControlProfile::algorithm);
        c.curve = std::string(InfrastructureControlProfile::curve);
        c.secureEnclave = true;
        c.nonExportable = true;
        c.requiresPrivateKeyUsage = true;
        c.requiresUserPresence = true;
        c.synchronizable = false;
        c.accessibility = "when-unlocked-this-device-only";
        return c;
    }();
    return configuration;
}

BridgeJSONValue InfrastructureControlIdentityConfiguration::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("accessibility", accessibility);
    json.set("algorithm", algorithm);
    json.set("applicationTag", applicationTagValue);
    json.set("curve", curve);
    json.set("nonExportable", nonExportable);
    json.set("purpose", purposeValue);
    json.set("requiresPrivateKeyUsage", requiresPrivateKeyUsage);
    json.set("requiresUserPresence", requiresUserPresence);
    json.set("secureEnclave", secureEnclave);
    json.set("synchronizable", synchronizable);
    return json;
}

InfrastructureControlIdentityConfiguration InfrastructureControlIdentityConfiguration::fromJSON(const nlohmann::json& object) {
    InfrastructureControlIdentityConfiguration c;
    c.accessibility = BridgeJSON::requiredString(object, "accessibility");
    c.algorithm = BridgeJSON::requiredString(object, "algorithm");
    c.applicationTagValue = BridgeJSON::requiredString(object, "applicationTag");
    c.curve = BridgeJSON::requiredString(object, "curve");
    c.nonExportable = BridgeJSON::requiredBool(object, "nonExportable");
    c.purposeValue = BridgeJSON::requiredString(object, "purpose");
    c.requiresPrivateKeyUsage = BridgeJSON::requiredBool(object, "requiresPrivateKeyUsage");
    c.requiresUserPresence = BridgeJSON::requiredBool(object, "requiresUserPresence");
    c.secureEnclave = BridgeJSON::requiredBool(object, "secureEnclave");
    c.synchronizable = BridgeJSON::requiredBool(object, "synchronizable");
    return c;
}

namespace InfrastructureControlIdentityPolicy {

void validateCommon(const InfrastructureControlIdentityDescriptor& descriptor) {
    if (descriptor.domain != InfrastructureControlIdentityDomain::infrastructureControl)
        InfrastructureControlError::refuse("Only the purpose-specific infrastructure-control identity may authorize a signer");
    if (descriptor.applicationTag != InfrastructureControlIdentityConfiguration::applicationTag ||
        descriptor.purpose != InfrastructureControlIdentityConfiguration::purpose)
        InfrastructureControlError::refuse("The infrastructure-control identity purpose is not exact");
}

void validateProduction(const InfrastructureControlIdentityDescriptor& descriptor) {
    validateCommon(descriptor);
    if (descriptor.protection != InfrastructureControlIdentityProtection::tpm2UserPresence)
        InfrastructureControlError::refuse(
            "The production infrastructure-control identity must be TPM 2.0-backed and require user presence");
}

}  // namespace InfrastructureControlIdentityPolicy

}  // namespace vantle
