/*
 * Supplies the single key configuration that identity documents carry by default, and decides
 * whether a described identity may authorize. The production check runs the common one first, so a
 * wrong domain or purpose is reported before an unsuitable protection. Both judge only what the
 * descriptor says of itself and touch no key.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"

namespace vantle {

const InfrastructureControlIdentityConfiguration& InfrastructureControlIdentityConfiguration::live() {
    // Built on the first call, once even if threads race, then shared by reference.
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

namespace InfrastructureControlIdentityPolicy {

void validateCommon(const InfrastructureControlIdentityDescriptor& descriptor) {
    if (descriptor.domain != InfrastructureControlIdentityDomain::infrastructureControl)
        InfrastructureControlError::refuse("Only the purpose-specific infrastructure-control identity may authorize a signer");
    // A default-constructed descriptor already has the right domain, but its empty tag and purpose
    // stop it here.
    if (descriptor.applicationTag != InfrastructureControlIdentityConfiguration::applicationTag ||
        descriptor.purpose != InfrastructureControlIdentityConfiguration::purpose)
        InfrastructureControlError::refuse("The infrastructure-control identity purpose is not exact");
}

void validateProduction(const InfrastructureControlIdentityDescriptor& descriptor) {
    validateCommon(descriptor);
    // A synthetic test key with the exact domain, tag and purpose passes validateCommon and is
    // refused here.
    if (descriptor.protection != InfrastructureControlIdentityProtection::tpm2UserPresence)
        InfrastructureControlError::refuse(
            "The production infrastructure-control identity must be TPM 2.0-backed and require user presence");
}

}  // namespace InfrastructureControlIdentityPolicy

}  // namespace vantle
