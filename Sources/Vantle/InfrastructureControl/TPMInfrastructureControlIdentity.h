#pragma once

// The infrastructure-control signing identity of this computer: one P-256 key inside its TPM 2.0
// that the TPM never duplicates, used only after the device owner has authenticated with their
// password. The store finds the key's blob in the protected item store (the blob is useless off
// this TPM), creates the key once in an explicit ceremony and reports its state; the identity
// object is what the authorizer signs through. Every operation first reaches the TPM: where none
// answers, each refuses with the one sentence that names what is missing, and no software key
// ever stands in.

#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizer.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentityStatus.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPrivateExportProof.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/TPM/TPMSigningKey.h"
#include "VantleRelayProtocol/PeerHealth.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class TPMInfrastructureControlIdentity final : public InfrastructureControlAuthorizationSigningIdentity {
public:
    // With a prompt the identity signs, each signature after the device owner authenticated with
    // that reason; without one it never asks anyone and refuses to sign.
    TPMInfrastructureControlIdentity(std::unique_ptr<TPMSigningKey> key, std::optional<std::string> prompt,
                                     std::shared_ptr<DeviceAuthenticationEvaluating> authenticator);

    InfrastructureControlIdentityDescriptor descriptor() const override;
    Bytes publicKeyX963Representation() const override;
    // Throws what the authentication throws (nothing is signed then), or TPMCommandError.
    Bytes signAuthorization(ByteView message) override;

    // After the TPM refused to duplicate the key: the proof with its response code and the
    // loaded key's attributes.
    InfrastructureControlPrivateExportProof proveNonExportable();
    InfrastructureControlPublicRoot publicRoot() const;

private:
    std::unique_ptr<TPMSigningKey> key_;
    std::optional<std::string> prompt_;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator_;
};

class InfrastructureControlTPMIdentityStore {
public:
    // The item that holds the key's blob: service and account.
    static constexpr std::string_view itemService = "brassfield.vantle.infrastructure-control";
    static std::string_view itemAccount();
    static const InfrastructureControlIdentityDescriptor& descriptor();

    static constexpr const char* notInitializedSentence =
        "The infrastructure-control identity is not initialized; run the explicit identity initialization ceremony";
    static constexpr const char* alreadyExistsSentence =
        "The infrastructure-control identity already exists; initialization never replaces it";
    static constexpr const char* tenantBuildSentence =
        "Infrastructure-control identity initialization requires a provisioned operator build with protected item store access; "
        "the tenant distribution build cannot create this TPM 2.0 identity";
    static constexpr const char* initializationReason = "Create the purpose-specific infrastructure-control authorization identity";

    // `tcti`: where the TPM is (TPM::tctiConfiguration()); `items`: the protected item store (the
    // user's by default); `authenticator`: the device owner's check (the lane's password dialog).
    InfrastructureControlTPMIdentityStore(std::string tcti, std::shared_ptr<KeychainItems> items,
                                          std::shared_ptr<DeviceAuthenticationEvaluating> authenticator);

    // Never asks anyone.
    bool containsIdentity() const;
    std::unique_ptr<TPMInfrastructureControlIdentity> loadIdentity(std::optional<std::string> authenticationPrompt) const;
    InfrastructureControlIdentityStatus initialize(PeerHealth::BuildKind buildKind) const;
    InfrastructureControlIdentityStatus status() const;

private:
    // Throws TPMUnavailableError when no TPM answers.
    void requireTPM() const;

    std::string tcti_;
    std::shared_ptr<KeychainItems> items_;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator_;
};

}  // namespace vantle
