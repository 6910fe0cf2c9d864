#pragma once

// The state of this computer's infrastructure-control identity: whether the key exists, its
// descriptor, the one configuration it has, its public root when there is one, and two fields
// that say the production deployment has not been assessed.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"

#include <array>
#include <optional>
#include <string>

namespace vantle {

inline constexpr std::string_view infrastructureControlIdentityStatusSchema = "vantle.infrastructure-control-identity-status/v1";

enum class InfrastructureControlIdentityState { notInitialized, available };

constexpr auto enumNames(InfrastructureControlIdentityState) {
    using S = InfrastructureControlIdentityState;
    return std::to_array<EnumName<S>>({{S::notInitialized, "not-initialized"}, {S::available, "available"}});
}

enum class InfrastructureControlDeploymentEvidence { notAssessed };

constexpr auto enumNames(InfrastructureControlDeploymentEvidence) {
    using E = InfrastructureControlDeploymentEvidence;
    return std::to_array<EnumName<E>>({{E::notAssessed, "not-assessed"}});
}

struct InfrastructureControlIdentityStatus {
    std::string schemaVersion = std::string(infrastructureControlIdentityStatusSchema);
    InfrastructureControlIdentityState state = InfrastructureControlIdentityState::notInitialized;
    InfrastructureControlIdentityDescriptor descriptor;
    InfrastructureControlIdentityConfiguration configuration = InfrastructureControlIdentityConfiguration::live();
    std::optional<InfrastructureControlPublicRoot> publicRoot;
    InfrastructureControlDeploymentEvidence productionRootPinning = InfrastructureControlDeploymentEvidence::notAssessed;
    InfrastructureControlDeploymentEvidence productionSignerAuthorization = InfrastructureControlDeploymentEvidence::notAssessed;

    InfrastructureControlIdentityStatus() = default;
    // The caller's state, descriptor and root; the live configuration; both evidence fields
    // "not-assessed". The state is not compared with the presence of a root.
    InfrastructureControlIdentityStatus(InfrastructureControlIdentityState state, InfrastructureControlIdentityDescriptor descriptor,
                                        std::optional<InfrastructureControlPublicRoot> publicRoot);

    static constexpr auto fields() {
        using DocumentFields::field;
        using S = InfrastructureControlIdentityStatus;
        return std::make_tuple(field("schemaVersion", &S::schemaVersion), field("state", &S::state), field("descriptor", &S::descriptor),
                               field("configuration", &S::configuration), field("publicRoot", &S::publicRoot),
                               field("productionRootPinning", &S::productionRootPinning),
                               field("productionSignerAuthorization", &S::productionSignerAuthorization));
    }
    // publicRoot only when present, never null.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member but publicRoot required (absent or null: no root); the enums' raw values only;
    // schemaVersion read, not compared. Throws DocumentError.
    static InfrastructureControlIdentityStatus fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlIdentityStatus>(object);
    }

    friend bool operator==(const InfrastructureControlIdentityStatus&, const InfrastructureControlIdentityStatus&) = default;
};

}  // namespace vantle
