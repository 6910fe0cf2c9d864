#pragma once

// The evidence that the root's private key cannot leave this computer, and the fixed inventory of
// how each kind of key in the system is held.
//
// On this platform the key is a TPM 2.0 key: the proof is built only after the TPM has refused to
// hand out or duplicate the private part. It states "proven-non-exportable" with the public root,
// the key's configuration, the TPM's response code of that refusal (in the member that names the
// platform's error code) and the key's TPM object attributes, which must show fixedTPM and
// fixedParent: a key without them could be duplicated to another TPM or parent.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The attributes of a TPM 2.0 object (TPMA_OBJECT) that decide whether its private part can leave.
struct InfrastructureControlTPMKeyAttributes {
    static constexpr std::uint32_t fixedTPMBit = 0x00000002;
    static constexpr std::uint32_t fixedParentBit = 0x00000010;

    bool fixedTPM = false;
    bool fixedParent = false;

    static InfrastructureControlTPMKeyAttributes fromObjectAttributes(std::uint32_t objectAttributes) noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        using A = InfrastructureControlTPMKeyAttributes;
        return std::make_tuple(field("fixedTPM", &A::fixedTPM), field("fixedParent", &A::fixedParent));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static InfrastructureControlTPMKeyAttributes fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlTPMKeyAttributes>(object);
    }

    friend bool operator==(const InfrastructureControlTPMKeyAttributes&, const InfrastructureControlTPMKeyAttributes&) = default;
};

struct InfrastructureControlPrivateExportProof {
    std::string schemaVersion = std::string(InfrastructureControlProfile::privateExportProofSchema);
    std::string status = "proven-non-exportable";
    InfrastructureControlPublicRoot publicRoot;
    InfrastructureControlIdentityConfiguration configuration = InfrastructureControlIdentityConfiguration::live();
    bool privateExternalRepresentationAvailable = false;
    bool provenNonExportable = true;
    // The TPM's response code (TPM2_RC) with which it refused to export or duplicate the key.
    std::int64_t securityFrameworkErrorCode = 0;
    InfrastructureControlTPMKeyAttributes tpmKeyAttributes;

    InfrastructureControlPrivateExportProof() = default;
    // Checks, in this order: the root's protection is "tpm2" (invalid "Non-exportability proof
    // requires the purpose-specific TPM 2.0 identity"); the key's attributes hold fixedTPM and
    // fixedParent (invalid "Non-exportability proof requires a TPM key bound to its TPM and
    // parent"); no external representation was handed out (invalid "The infrastructure-control
    // private key unexpectedly exposed an external representation"); the TPM gave a refusal code
    // (io "The TPM returned neither private material nor a refusal code").
    InfrastructureControlPrivateExportProof(InfrastructureControlPublicRoot publicRoot, bool externalRepresentationAvailable,
                                            std::optional<std::int64_t> securityFrameworkErrorCode,
                                            InfrastructureControlTPMKeyAttributes tpmKeyAttributes);

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = InfrastructureControlPrivateExportProof;
        return std::make_tuple(field("configuration", &P::configuration),
                               field("privateExternalRepresentationAvailable", &P::privateExternalRepresentationAvailable),
                               field("provenNonExportable", &P::provenNonExportable), field("publicRoot", &P::publicRoot),
                               field("schemaVersion", &P::schemaVersion),
                               field("securityFrameworkErrorCode", &P::securityFrameworkErrorCode), field("status", &P::status),
                               field("tpmKeyAttributes", &P::tpmKeyAttributes));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member required; no value checked. Throws DocumentError.
    static InfrastructureControlPrivateExportProof fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlPrivateExportProof>(object);
    }

    friend bool operator==(const InfrastructureControlPrivateExportProof&, const InfrastructureControlPrivateExportProof&) = default;
};

enum class InfrastructureControlStorageKind {
    ordinaryKeychainValue,
    exportableSoftwarePrivateScalar,
    deviceEncryptedCapsule,
    tpm2NonExportablePrivateKey,
};

constexpr auto enumNames(InfrastructureControlStorageKind) {
    using K = InfrastructureControlStorageKind;
    return std::to_array<EnumName<K>>({
        {K::ordinaryKeychainValue, "ordinary-keychain-value"},
        {K::exportableSoftwarePrivateScalar, "exportable-software-private-scalar"},
        {K::deviceEncryptedCapsule, "device-encrypted-capsule"},
        {K::tpm2NonExportablePrivateKey, "tpm2-non-exportable-private-key"},
    });
}

enum class InfrastructureControlSynchronization { deviceOnly, independentEncryptedCopies };

constexpr auto enumNames(InfrastructureControlSynchronization) {
    using S = InfrastructureControlSynchronization;
    return std::to_array<EnumName<S>>({
        {S::deviceOnly, "device-only"},
        {S::independentEncryptedCopies, "independent-encrypted-copies"},
    });
}

enum class InfrastructureControlUserPresence { atInitialSet, notAtEveryUse, requiredEverySignature, custodyCeremony };

constexpr auto enumNames(InfrastructureControlUserPresence) {
    using U = InfrastructureControlUserPresence;
    return std::to_array<EnumName<U>>({
        {U::atInitialSet, "at-initial-set"},
        {U::notAtEveryUse, "not-at-every-use"},
        {U::requiredEverySignature, "required-every-signature"},
        {U::custodyCeremony, "custody-ceremony"},
    });
}

struct InfrastructureControlCustodyAssessment {
    std::string id;
    std::string purposeDomain;
    InfrastructureControlStorageKind storageKind = InfrastructureControlStorageKind::ordinaryKeychainValue;
    InfrastructureControlSynchronization synchronization = InfrastructureControlSynchronization::deviceOnly;
    InfrastructureControlUserPresence userPresence = InfrastructureControlUserPresence::atInitialSet;
    std::string notes;

    static constexpr auto fields() {
        using DocumentFields::field;
        using A = InfrastructureControlCustodyAssessment;
        return std::make_tuple(field("id", &A::id), field("notes", &A::notes), field("purposeDomain", &A::purposeDomain),
                               field("storageKind", &A::storageKind), field("synchronization", &A::synchronization),
                               field("userPresence", &A::userPresence));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const InfrastructureControlCustodyAssessment&, const InfrastructureControlCustodyAssessment&) = default;
};

namespace InfrastructureControlCustodyInventory {
// The six assessments, in their fixed order; only the last is the infrastructure-control identity.
const std::vector<InfrastructureControlCustodyAssessment>& sourceAssessment();
}  // namespace InfrastructureControlCustodyInventory

}  // namespace vantle
