#pragma once

// The builder of recovery vault generations: the first generation from a person's inventory,
// and each later one from the current generation. Pure computation on bytes in memory. Every
// fresh root, key, salt and nonce comes from the caller, who owns the random source and wipes
// the secrets record afterwards; the builder neither changes nor wipes it. Every generation it
// returns has passed the same validation that a reader runs.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// One storage domain a replica lives on. The raw domain never enters a document; only its
// keyed identifier does.
struct RecoveryReplicaDomainInput {
    RecoveryReplicaDomainKind kind = RecoveryReplicaDomainKind::volume;
    std::string rawDomain;
    bool operator==(const RecoveryReplicaDomainInput& other) const = default;
};

// One source offered for the vault; the value only for a source whose value is restorable.
struct RecoveryVaultInventoryInput {
    std::string sourceId;
    std::optional<SecretBytes> value;
    bool operator==(const RecoveryVaultInventoryInput& other) const;
};

struct RecoveryVaultFirstGenerationSecrets {
    SecretBytes prr;
    SecretBytes uvr;
    Bytes personalKdfSalt;
    Bytes manifestAuthenticationSalt;
    Bytes headAuthenticationSalt;
    Bytes replicaDomainSalt;
    Bytes snapshotDEKWrapSalt;
    SecretBytes snapshotDEK;
    Bytes uvrWrapNonce;
    Bytes snapshotDEKWrapNonce;
    Bytes snapshotNonce;

    // Zeros prr, uvr and snapshotDEK in place; their lengths stay.
    void scrubRootsAndDEK() noexcept;
    bool operator==(const RecoveryVaultFirstGenerationSecrets& other) const;
};

struct RecoveryVaultOfflineAuthorityWrapParameters {
    Bytes salt;
    Bytes nonce;
    bool operator==(const RecoveryVaultOfflineAuthorityWrapParameters& other) const = default;
};

struct RecoveryVaultNextGenerationSecrets {
    Bytes snapshotDEKWrapSalt;
    SecretBytes snapshotDEK;
    Bytes snapshotDEKWrapNonce;
    Bytes snapshotNonce;
    // Source identifier -> fresh parameters, one per offline-authority record.
    std::map<std::string, RecoveryVaultOfflineAuthorityWrapParameters> offlineAuthorityWraps;

    // Zeros snapshotDEK in place; its length stays.
    void scrubDEK() noexcept;
    bool operator==(const RecoveryVaultNextGenerationSecrets& other) const;
};

struct RecoveryVaultGenerationPackage {
    Bytes descriptor;
    Bytes manifest;
    Bytes snapshot;
    bool operator==(const RecoveryVaultGenerationPackage& other) const = default;
};

struct RecoveryVaultImmutableGenerationPackage {
    Bytes manifest;
    Bytes snapshot;
    bool operator==(const RecoveryVaultImmutableGenerationPackage& other) const = default;
};

// A whole vault in transportable form; the last generation is the current one.
struct RecoveryVaultPortableArchive {
    Bytes descriptor;
    std::vector<RecoveryVaultImmutableGenerationPackage> generations;

    // The descriptor with the last generation, or nothing for an archive without generations.
    std::optional<RecoveryVaultGenerationPackage> currentGenerationPackage() const;
    bool operator==(const RecoveryVaultPortableArchive& other) const = default;
};

// The result of a build. The snapshot plaintext holds every restorable value in the clear, so
// it is secret.
struct RecoveryVaultFirstGeneration {
    RecoveryVaultGenerationPackage package;
    RecoveryVaultHead head;
    SecretBytes snapshotPlaintext;
    bool operator==(const RecoveryVaultFirstGeneration& other) const;
};

struct RecoveryVaultNextGeneration {
    RecoveryVaultGenerationPackage package;
    RecoveryVaultHead head;
    SecretBytes snapshotPlaintext;
    bool operator==(const RecoveryVaultNextGeneration& other) const;
};

namespace RecoveryVaultBuilder {

// Generation 1 of a new vault. Throws RecoveryVaultError ("First-generation recovery inputs
// are invalid" and the sentences of the operations it calls), the catalog's
// RecoveryContractError for an unclassified source, or authenticationFailed when the result
// does not read back.
RecoveryVaultFirstGeneration firstGeneration(const std::string& vaultId, std::int64_t createdAt, const std::string& writerKeyId,
                                             const std::vector<RecoveryVaultInventoryInput>& inventory,
                                             const std::vector<RecoveryReplicaDomainInput>& replicaDomains,
                                             const RecoveryVaultFirstGenerationSecrets& secrets);

// The generation after the current one of `after`, which must authenticate under `uvr` and be
// current. Throws RecoveryVaultError ("Next-generation recovery inputs are invalid", "The
// recovery parent package is not current", ...) or the validator's errors.
RecoveryVaultNextGeneration nextGeneration(const RecoveryVaultGenerationPackage& after, ByteView uvr, std::int64_t createdAt,
                                           const std::string& writerKeyId, const RecoveryVaultNextGenerationSecrets& secrets);

}  // namespace RecoveryVaultBuilder

}  // namespace vantle
