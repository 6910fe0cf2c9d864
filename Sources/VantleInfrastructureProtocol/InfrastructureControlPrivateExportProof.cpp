/*
 * Turns the outcome of an attempt to export the private key into a proof, and holds a fixed table
 * of how each kind of key is kept. The TPM's raw attribute word is first reduced to two flags,
 * which go to the constructor with the root, the export result and the refusal code. Any unmet
 * condition throws, so that constructor yields a complete proof or none. The table stands apart:
 * the proof does not consult it.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlPrivateExportProof.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"

namespace vantle {

InfrastructureControlTPMKeyAttributes InfrastructureControlTPMKeyAttributes::fromObjectAttributes(std::uint32_t objectAttributes) noexcept {
    // Other bits are ignored. For example, 0x00000012 sets both flags, while 0x00000002 sets only
    // fixedTPM, which the proof's constructor refuses.
    return {(objectAttributes & fixedTPMBit) != 0, (objectAttributes & fixedParentBit) != 0};
}

// The members' defaults, among them "proven-non-exportable" and provenNonExportable = true, are in
// place before this body runs. Only the throws below keep an object with those claims from
// existing without its evidence, so a new condition must throw too.
InfrastructureControlPrivateExportProof::InfrastructureControlPrivateExportProof(InfrastructureControlPublicRoot root,
                                                                                 bool externalRepresentationAvailable,
                                                                                 std::optional<std::int64_t> errorCode,
                                                                                 InfrastructureControlTPMKeyAttributes attributes) {
    if (root.protection != InfrastructureControlIdentityProtection::tpm2UserPresence)
        InfrastructureControlError::refuse("Non-exportability proof requires the purpose-specific TPM 2.0 identity");
    if (!attributes.fixedTPM || !attributes.fixedParent)
        InfrastructureControlError::refuse("Non-exportability proof requires a TPM key bound to its TPM and parent");
    // Tested before the error code: a successful export may come without a code, and must be
    // reported as exposure, not as a missing answer.
    if (externalRepresentationAvailable)
        InfrastructureControlError::refuse("The infrastructure-control private key unexpectedly exposed an external representation");
    // Neither a key nor a code is no evidence either way, hence an io error and not a broken rule.
    // The dereference below relies on this check.
    if (!errorCode) throw InfrastructureControlError::io("The TPM returned neither private material nor a refusal code");
    publicRoot = std::move(root);
    securityFrameworkErrorCode = *errorCode;
    tpmKeyAttributes = attributes;
}

namespace InfrastructureControlCustodyInventory {

const std::vector<InfrastructureControlCustodyAssessment>& sourceAssessment() {
    using K = InfrastructureControlStorageKind;
    using S = InfrastructureControlSynchronization;
    using U = InfrastructureControlUserPresence;
    // Each row is filled by position in the struct's declaration order, not the order of fields():
    // id, purposeDomain, the three enums, notes. Two swapped strings would still compile.
    static const std::vector<InfrastructureControlCustodyAssessment> rows = {
        {"operator-credentials", "human-and-operator-credential-custody", K::ordinaryKeychainValue, S::deviceOnly, U::atInitialSet,
         "Generic-password items are device-only but readable by the entitled app; they are not TPM-held private keys."},
        {"device-identity", "pairing-presence-and-device-envelope", K::exportableSoftwarePrivateScalar, S::deviceOnly, U::notAtEveryUse,
         "The P-256 private scalar is stored in the device-only key store or protected file storage and is exportable to the app process."},
        {"group-custody-root", "project-secret-recovery", K::deviceEncryptedCapsule, S::independentEncryptedCopies, U::custodyCeremony,
         "Each project root is replicated only as a device-encrypted capsule; it is not an infrastructure signer identity."},
        {"release-signing", "vantle-update-manifests", K::exportableSoftwarePrivateScalar, S::deviceOnly, U::atInitialSet,
         "The release key is a hex P-256 scalar stored as an ordinary operator credential and read promptlessly for releases."},
        {"slipway-and-database-control", "local-dev-encryption-and-database-administration", K::ordinaryKeychainValue, S::deviceOnly,
         U::atInitialSet, "Slipway and DB administrator roots are independent generic-password values with unrelated purposes."},
        {"infrastructure-control", "infrastructure-signer-enrollment-revocation-and-recovery", K::tpm2NonExportablePrivateKey,
         S::deviceOnly, U::requiredEverySignature,
         "Required source configuration only; no real infrastructure-control identity is claimed to exist until a later human-present "
         "ceremony."},
    };
    return rows;
}

}  // namespace InfrastructureControlCustodyInventory

}  // namespace vantle
