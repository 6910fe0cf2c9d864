#pragma once

// The recovery vault store: one encrypted recovery vault in one folder, as a chain of immutable
// generations.
//
//   <root>/vault.json                      the current descriptor; the only file ever replaced
//   <root>/snapshots/<G>--<hex>.vtvault    each generation's sealed snapshot, written once
//   <root>/manifests/<G>--<hex>.json       each generation's manifest, written once
//   .vt-txn-<uuid>-<name>.tmp              a write under way, or left by a crash
//
// The root holds nothing else. Every file is reached by descriptor from the root, without
// following a link, and must be a regular file with one link within its kind's limit. Every
// write goes through a temporary sibling (exclusive, 0600, synchronized, read back), then a
// rename that never replaces an immutable name, then a synchronization of the folder.
//
// A caller enters by commit() to add a generation, open() to read the authenticated head, and
// portableArchive() / installPortableArchive() to copy a whole store into another folder. Each
// public call takes the object's own lock, then a flock on the root folder (exclusive to write,
// shared to read). The store keeps nothing between calls; its state is its folder.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"
#include "VantleRecoveryPersistence/RecoveryVaultStoreError.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vantle {

namespace VaultStoreFiles {
struct StoreRoot;
}

// One crash point within one generation (1-based position in the archive) of an archive install.
struct RecoveryVaultArchiveCrash {
    std::int64_t generation = 0;
    RecoveryVaultStoreCrashPoint point = RecoveryVaultStoreCrashPoint::snapshotDataSynchronized;
    bool operator==(const RecoveryVaultArchiveCrash& other) const = default;
};

// The authenticated state of a store after a commit or an open. The newest snapshot's plaintext
// holds every restorable value, so it is secret.
struct RecoveryVaultStoreState {
    std::string vaultId;
    RecoveryVaultHead head;
    std::int64_t descriptorRevision = 0;
    std::int64_t generationCount = 0;
    SecretBytes latestSnapshotPlaintext;
    RecoveryVaultManifestArtifact latestManifest;
    bool operator==(const RecoveryVaultStoreState& other) const;
};

class RecoveryVaultStore {
public:
    // Largest file of each kind, in bytes.
    static constexpr std::int64_t maximumDescriptorBytes = RecoveryVaultLayout::maximumDescriptorBytes;
    static constexpr std::int64_t maximumManifestBytes = RecoveryVaultLayout::maximumManifestBytes;
    static constexpr std::int64_t maximumSnapshotBytes = RecoveryVaultLayout::maximumSnapshotBytes;

    // Whether a write may create the folder itself (with its parents) when it is not there: the
    // local store's may; a folder the person chose is never made again (refused as ioFailure).
    enum class MissingRoot { create, refuse };

    // Keeps the absolute, lexically normal form of the folder; touches no file.
    explicit RecoveryVaultStore(const std::filesystem::path& rootPath, MissingRoot missingRoot = MissingRoot::create);
    // The store in a folder the caller opened and checked: every call works from that folder
    // and never walks the path again (kept only to name the folder); it is never made.
    RecoveryVaultStore(FolderHandle openedRoot, const std::filesystem::path& rootPath);
    RecoveryVaultStore(const RecoveryVaultStore&) = delete;
    RecoveryVaultStore& operator=(const RecoveryVaultStore&) = delete;

    const std::filesystem::path& rootPath() const noexcept { return rootPath_; }

    // Adds one generation in six durable steps (snapshot, manifest, descriptor; each first as a
    // synchronized temporary, then under its name). The package must authenticate under `uvr`
    // and chain to the store's head; a commit interrupted by a crash is completed by the same
    // package. Throws RecoveryVaultStoreError or the vault format's errors.
    RecoveryVaultStoreState commit(const RecoveryVaultGenerationPackage& package, ByteView uvr,
                                   std::optional<RecoveryVaultStoreCrashPoint> injectingCrashAt = std::nullopt);

    // The authenticated state, or nothing when no vault exists here yet (no folder, or the
    // layout with nothing but temporaries). `lastSeenHead`, a head the caller saw earlier, must
    // lie on the chain at or before its head (else rollbackDetected). Changes nothing.
    std::optional<RecoveryVaultStoreState> open(ByteView uvr, const std::optional<RecoveryVaultHead>& lastSeenHead = std::nullopt);

    // The bytes of "vault.json" after the layout and the document's form are checked, without a
    // key. Throws incompleteCandidate when there is none, invalidGraph for a malformed one.
    Bytes descriptorCandidate();

    // Every generation of the store, exactly as stored, after the whole store opened.
    RecoveryVaultPortableArchive portableArchive(ByteView uvr);
    // The descriptor with the newest generation's manifest and snapshot.
    RecoveryVaultGenerationPackage currentGenerationPackage(ByteView uvr);
    // Makes this folder hold the archive byte for byte: into an empty folder, over an interrupted
    // install of the same archive, or over an older state of the same vault. Anything else is
    // refused before a vault file is written. Returns the state of the folder afterwards.
    RecoveryVaultStoreState installPortableArchive(const RecoveryVaultPortableArchive& archive, ByteView uvr,
                                                   std::optional<RecoveryVaultArchiveCrash> injectingCrashAt = std::nullopt);

private:
    VaultStoreFiles::StoreRoot root() const noexcept;

    std::filesystem::path rootPath_;
    MissingRoot missingRoot_;
    std::optional<FolderHandle> openedRoot_;
    std::mutex processLock_;
};

}  // namespace vantle
