#pragma once

// The recovery vault: its constants, its key hierarchy, the additional-data documents that bind
// each sealed box to its place, the sealed snapshot layout, the artifacts that a reader gets
// back, and the validator that reads descriptors, manifests and snapshots.
//
// Reading is two-staged. Shape and values are checked first, with no key, and a fault there is
// RecoveryVaultError.invalid with its sentence. Keys are used only afterwards, and a failed
// authenticator or box is RecoveryVaultError.authenticationFailed. Every derived key lives in
// SecretBytes and is wiped as soon as it goes out of scope, on success and failure alike.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace RecoveryVaultProfile {

inline constexpr std::string_view schemaVersion = "vantle.recovery-vault.v1";
inline constexpr std::string_view manifestSchema = "vantle.recovery-vault.manifest.v1";
inline constexpr std::string_view snapshotPlaintextSchema = "vantle.recovery-vault.snapshot-plaintext.v1";
inline constexpr std::string_view algorithm = "VTRV1-HKDF-SHA256-AES-256-GCM-HMAC-SHA256";
inline constexpr std::int64_t maximumGeneration = 9007199254740991;
inline constexpr std::int64_t maximumSnapshotBytes = 67108864;
inline constexpr std::string_view snapshotMagic = "VTVAULT1";

// Largest document of each kind, in bytes.
inline constexpr std::int64_t maximumDescriptorBytes = 65536;
inline constexpr std::int64_t maximumManifestBytes = 1048576;
// Rows of a manifest inventory and records of a snapshot plaintext.
inline constexpr std::size_t maximumInventoryRows = 4096;
// The first second of the year 10000: every vault time lies below it.
inline constexpr std::int64_t createdAtLimit = 253402300800;

// 1 ... 9007199254740991.
bool validateGeneration(std::int64_t generation) noexcept;
// "vault_" followed by 32 lower-case hex digits.
bool validateVaultId(std::string_view text) noexcept;
// 43 characters of unpadded base64url that decode to 32 bytes.
bool validateKeyId(std::string_view text) noexcept;
// Where a generation's snapshot lies in the vault: "snapshots/<generation>--<hex>.vtvault", from
// the snapshot's "sha256:<hex>" digest.
std::string snapshotPath(std::int64_t generation, std::string_view digest);

}  // namespace RecoveryVaultProfile

namespace RecoveryVaultCrypto {

// The key derivations of the vault: HKDF-SHA256, 32 bytes out. Each checks its input key (32
// bytes), salt (32 bytes, not all zero), vault id and, where it takes one, generation, in this
// order. personalKEK fails with "Personal recovery KDF input is invalid", the others with
// "Recovery KDF input is invalid"; breakGlassWrapKey with "Recovery record id is invalid" for a
// record id of the wrong form.
SecretBytes personalKEK(ByteView prr, ByteView salt, std::string_view vaultId);
SecretBytes manifestAuthenticationKey(ByteView uvr, ByteView salt, std::string_view vaultId);
SecretBytes headAuthenticationKey(ByteView uvr, ByteView salt, std::string_view vaultId);
SecretBytes replicaDomainKey(ByteView uvr, ByteView salt, std::string_view vaultId);
SecretBytes snapshotDEKWrapKey(ByteView uvr, ByteView salt, std::string_view vaultId, std::int64_t generation);
SecretBytes breakGlassWrapKey(ByteView uvr, ByteView salt, std::string_view vaultId, std::string_view recordId, std::int64_t generation);

// "rec_" and the first 16 bytes of SHA-256("vantle.recovery-vault.v1|record-id|<vault>|<source>")
// in hex. Throws "Recovery record identity input is invalid".
std::string recordId(std::string_view vaultId, std::string_view sourceId);

// "hmac-sha256:" and the hex HMAC of a raw domain of 1 to 512 printable ASCII bytes. Throws
// "Recovery replica domain input is invalid", or the HMAC's key-length error.
std::string replicaDomainId(std::string_view rawDomain, ByteView key);

}  // namespace RecoveryVaultCrypto

// The canonical additional-data documents of the vault's boxes. They are rebuilt from stored
// fields whenever a box is opened and never stored themselves.
namespace RecoveryVaultCanonical {

// Throws "Recovery UVR-wrap metadata is invalid".
Bytes uvrWrapAAD(std::string_view vaultId, std::int64_t createdAt, ByteView personalKdfSalt);
// Throws "Recovery canonical metadata is invalid", then "Recovery writer key id is invalid".
Bytes snapshotAAD(std::string_view vaultId, std::int64_t generation, const std::optional<std::string>& parentManifestDigest,
                  std::string_view classificationDigest, std::string_view inventoryDigest, std::int64_t createdAt,
                  std::string_view writerKeyId);
// Throws "Recovery canonical metadata is invalid".
Bytes snapshotDEKWrapAAD(std::string_view vaultId, std::int64_t generation, const std::optional<std::string>& parentManifestDigest,
                         std::string_view classificationDigest, std::string_view inventoryDigest);
// Throws "Recovery break-glass metadata is invalid".
Bytes breakGlassWrapAAD(std::string_view vaultId, std::int64_t generation, std::string_view recordId, std::string_view sourceId);

}  // namespace RecoveryVaultCanonical

// The sealed snapshot: "VTVAULT1", the ciphertext length n as 8 bytes big-endian, the 12-byte
// nonce, n bytes of ciphertext, the 16-byte tag.
namespace RecoverySnapshotBinary {

inline constexpr std::size_t framingByteCount = 44;

// Throws "Recovery snapshot plaintext is oversized" before any work, and the AEAD key and
// nonce check "Recovery AEAD key or nonce length is invalid".
Bytes seal(ByteView plaintext, ByteView dek, ByteView nonce, ByteView additionalData);
// Throws "Recovery snapshot header is invalid", "Recovery snapshot length is invalid" (both
// before any decryption), "Recovery AEAD key length is invalid", or authenticationFailed.
SecretBytes open(ByteView sealed, ByteView dek, ByteView additionalData);

}  // namespace RecoverySnapshotBinary

// Artifacts

enum class RecoveryReplicaDomainKind { volume, fileProvider };

constexpr auto enumNames(RecoveryReplicaDomainKind) {
    return std::to_array<EnumName<RecoveryReplicaDomainKind>>({
        {RecoveryReplicaDomainKind::volume, "volume"},
        {RecoveryReplicaDomainKind::fileProvider, "file-provider"},
    });
}

struct RecoveryVaultHead {
    std::int64_t generation = 0;
    std::string manifestDigest;
    bool operator==(const RecoveryVaultHead& other) const = default;
};

// The newest head this computer wrote or restored of one vault: a store of that vault that opens
// at an older generation, or at another digest at this generation, was rolled back or forked.
struct RecoveryKnownVaultHead {
    std::string vaultId;
    RecoveryVaultHead head;
    bool operator==(const RecoveryKnownVaultHead& other) const = default;
};

namespace RecoveryVaultProfile {

// A vault id, a generation and a manifest digest, each in its profile's form.
bool validateKnownHead(const RecoveryKnownVaultHead& known) noexcept;

}  // namespace RecoveryVaultProfile

struct RecoveryVaultReplicaDescriptor {
    std::string role;
    RecoveryReplicaDomainKind domainKind = RecoveryReplicaDomainKind::volume;
    std::string replicaDomainId;
    bool operator==(const RecoveryVaultReplicaDescriptor& other) const = default;
};

// A descriptor as validated. The wrapped vault root, the personal salt and the creation time
// are read from canonicalData when needed.
struct RecoveryVaultDescriptorArtifact {
    Bytes canonicalData;
    std::string vaultId;
    std::int64_t descriptorRevision = 0;
    RecoveryVaultHead currentHead;
    Bytes manifestAuthenticationSalt;
    Bytes headAuthenticationSalt;
    Bytes replicaDomainSalt;
    std::vector<RecoveryVaultReplicaDescriptor> replicas;
    bool operator==(const RecoveryVaultDescriptorArtifact& other) const = default;
};

struct RecoveryVaultInventoryDeclaration {
    std::string sourceId;
    std::string recordId;
    RecoveryClassification classification = RecoveryClassification::forbidRecovery;
    std::string contentDisposition;
    bool operator==(const RecoveryVaultInventoryDeclaration& other) const = default;
};

struct RecoveryVaultManifestArtifact {
    Bytes canonicalData;
    std::string digest;
    std::string vaultId;
    std::int64_t generation = 0;
    std::optional<std::string> parentManifestDigest;
    std::string classificationDigest;
    std::string inventoryDigest;
    std::vector<RecoveryVaultInventoryDeclaration> inventory;
    std::int64_t createdAt = 0;
    std::string writerKeyId;
    std::string snapshotPath;
    std::string snapshotDigest;
    std::int64_t snapshotByteCount = 0;
    std::string snapshotAADigest;
    RecoverySaltedAEADBox wrappedDEK;
    bool operator==(const RecoveryVaultManifestArtifact& other) const = default;
};

// One restorable record; the value is secret, unwrapped for offline authority.
struct RecoveryVaultRestoredRecord {
    std::string sourceId;
    std::string recordId;
    RecoveryClassification classification = RecoveryClassification::forbidRecovery;
    SecretBytes value;
    bool operator==(const RecoveryVaultRestoredRecord& other) const;
};

// "excluded", "encrypted-value", "wrapped-offline-authority" or "issuer-rotation-instruction":
// what a manifest row of the classification says about its content.
std::string_view contentDisposition(RecoveryClassification classification) noexcept;

// Validator

namespace RecoveryVaultContractValidator {

// Descriptor: shape and values only, no key.
void validateDescriptor(ByteView descriptor);
// Descriptor checked, then its head authenticator verified under a key derived from the UVR.
RecoveryVaultDescriptorArtifact authenticatedDescriptor(ByteView descriptor, ByteView uvr);
// The UVR opened with the personal recovery root, and the descriptor authenticated with it.
SecretBytes unwrapUVR(ByteView descriptor, ByteView personalRecoveryRoot);

// Whether the text is "hmac-sha256:" followed by 64 lower-case hex digits.
bool validateHMACIdentifier(std::string_view text) noexcept;

// Manifest: shape and values only, no key.
void validateManifest(ByteView manifest);
RecoveryVaultManifestArtifact authenticatedManifest(ByteView manifest, ByteView uvr, ByteView manifestAuthenticationSalt);
// The snapshot's length and digest, the data key, the binding to the manifest and the opened
// plaintext against the manifest's inventory: the canonical plaintext, secret.
SecretBytes openSnapshot(ByteView snapshot, const RecoveryVaultManifestArtifact& manifest, ByteView uvr);
void validateSnapshotPlaintext(ByteView plaintext, std::string_view expectedVaultId, std::int64_t expectedGeneration);
void validateSnapshotInventory(ByteView plaintext, const RecoveryVaultManifestArtifact& manifest);
std::vector<RecoveryVaultRestoredRecord> restoredRecords(ByteView plaintext, const RecoveryVaultManifestArtifact& manifest, ByteView uvr);

}  // namespace RecoveryVaultContractValidator

}  // namespace vantle
