#pragma once

// The vocabulary every part of infrastructure control shares: the profile's constants, the kinds
// of key a signing identity can be and how its private key is held, the descriptor an identity
// gives of itself, the one key configuration the identity has, and the policy that decides
// whether a described identity may authorize at all.
//
// On this platform the identity's key is a TPM 2.0 key made inside the TPM with fixedTPM and
// fixedParent, used only after device-owner authentication: its protection is written "tpm2".

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

namespace InfrastructureControlProfile {
inline constexpr std::string_view requestSchema = "vantle.infrastructure-control-authorization-request/v1";
inline constexpr std::string_view authorizationType = "infra-signer-authorization+jws";
inline constexpr std::string_view bundleSchema = "infra-signer-bundle/v1";
inline constexpr std::string_view capabilityTokenType = "infra-cap+jwt";
inline constexpr std::string_view receiptSchema = "vantle.infrastructure-control-authorization-receipt/v1";
inline constexpr std::string_view publicRootSchema = "vantle.infrastructure-control-public-root/v1";
inline constexpr std::string_view privateExportProofSchema = "vantle.infrastructure-control-private-export-proof/v1";
inline constexpr std::string_view recoveryPlanSchema = "vantle.infrastructure-control-recovery-plan/v1";
inline constexpr std::string_view algorithm = "ES256";
inline constexpr std::string_view curve = "P-256";
// Seconds: the ceiling of a capability grant's token lifetimes.
inline constexpr std::int64_t maximumTokenTTL = 900;
}  // namespace InfrastructureControlProfile

enum class InfrastructureControlIdentityDomain { infrastructureControl, device, groupCustody, releaseSigning, slipway, databaseControl };

constexpr auto enumNames(InfrastructureControlIdentityDomain) {
    using D = InfrastructureControlIdentityDomain;
    return std::to_array<EnumName<D>>({
        {D::infrastructureControl, "infrastructure-control"},
        {D::device, "device-identity"},
        {D::groupCustody, "group-custody"},
        {D::releaseSigning, "release-signing"},
        {D::slipway, "slipway"},
        {D::databaseControl, "database-control"},
    });
}

enum class InfrastructureControlIdentityProtection {
    // A TPM 2.0 key made inside the TPM with fixedTPM and fixedParent: its private part never
    // leaves the TPM, and the app uses it only after device-owner authentication.
    tpm2UserPresence,
    softwareExportable,
    ordinaryKeychainValue,
    // An explicit test key, accepted only by synthetic testing.
    syntheticTestKey,
};

constexpr auto enumNames(InfrastructureControlIdentityProtection) {
    using P = InfrastructureControlIdentityProtection;
    return std::to_array<EnumName<P>>({
        {P::tpm2UserPresence, "tpm2"},
        {P::softwareExportable, "software-exportable"},
        {P::ordinaryKeychainValue, "ordinary-keychain-value"},
        {P::syntheticTestKey, "synthetic-test-key"},
    });
}

struct InfrastructureControlIdentityDescriptor {
    InfrastructureControlIdentityDomain domain = InfrastructureControlIdentityDomain::infrastructureControl;
    InfrastructureControlIdentityProtection protection = InfrastructureControlIdentityProtection::tpm2UserPresence;
    std::string applicationTag;
    std::string purpose;

    static constexpr auto fields() {
        using DocumentFields::field;
        using D = InfrastructureControlIdentityDescriptor;
        return std::make_tuple(field("applicationTag", &D::applicationTag), field("domain", &D::domain),
                               field("protection", &D::protection), field("purpose", &D::purpose));
    }
    // {"applicationTag","domain","protection","purpose"}.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member required; a domain or protection outside its table fails. Throws DocumentError.
    static InfrastructureControlIdentityDescriptor fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlIdentityDescriptor>(object);
    }

    friend bool operator==(const InfrastructureControlIdentityDescriptor&, const InfrastructureControlIdentityDescriptor&) = default;
};

// The complete set of attributes of the identity's key. The member names are those of the
// documents infrastructure reads; on this platform `secureEnclave` states that the key is held by
// the computer's TPM 2.0, and `accessibility` that it is bound to this device and used only after
// device-owner authentication.
struct InfrastructureControlIdentityConfiguration {
    static constexpr std::string_view applicationTag = "brassfield.vantle.infrastructure-control.authorization.v1";
    static constexpr std::string_view purpose = "Authorize infrastructure token signer enrollment, revocation, and recovery";

    std::string applicationTagValue;
    std::string purposeValue;
    std::string algorithm;
    std::string curve;
    bool secureEnclave = false;
    bool nonExportable = false;
    bool requiresPrivateKeyUsage = false;
    bool requiresUserPresence = false;
    bool synchronizable = false;
    std::string accessibility;

    // The only configuration the system produces.
    static const InfrastructureControlIdentityConfiguration& live();

    // Read in the order of the members' names.
    static constexpr auto fields() {
        using DocumentFields::field;
        using C = InfrastructureControlIdentityConfiguration;
        return std::make_tuple(
            field("accessibility", &C::accessibility), field("algorithm", &C::algorithm), field("applicationTag", &C::applicationTagValue),
            field("curve", &C::curve), field("nonExportable", &C::nonExportable), field("purpose", &C::purposeValue),
            field("requiresPrivateKeyUsage", &C::requiresPrivateKeyUsage), field("requiresUserPresence", &C::requiresUserPresence),
            field("secureEnclave", &C::secureEnclave), field("synchronizable", &C::synchronizable));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static InfrastructureControlIdentityConfiguration fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlIdentityConfiguration>(object);
    }

    friend bool operator==(const InfrastructureControlIdentityConfiguration&, const InfrastructureControlIdentityConfiguration&) = default;
};

namespace InfrastructureControlIdentityPolicy {
// The purpose check every authorization passes: the domain, then the tag and the purpose, exact.
// Throws InfrastructureControlError::invalid with the first unmet rule's sentence.
void validateCommon(const InfrastructureControlIdentityDescriptor& descriptor);
// validateCommon, then the production protection: a TPM 2.0 key used under user presence.
void validateProduction(const InfrastructureControlIdentityDescriptor& descriptor);
}  // namespace InfrastructureControlIdentityPolicy

}  // namespace vantle
