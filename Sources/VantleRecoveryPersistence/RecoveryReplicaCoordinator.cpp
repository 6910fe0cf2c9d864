#include "VantleRecoveryPersistence/RecoveryReplicaCoordinator.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/MountIdentity.h"
#include "VantlePlatform/Files/VolumeFacts.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace vantle {

namespace {

using ReplicaRefusal = RecoveryReplicaError::Case;

// Whether one path lies inside the other, or both are the same, compared component by component.
bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j) {
        if (*i != *j) return false;
    }
    return true;
}

RecoveryVaultDescriptorArtifact validateDomains(const RecoveryVaultGenerationPackage& package, const RecoveryReplicaAdmission& admission,
                                                ByteView uvr) {
    RecoveryVaultDescriptorArtifact descriptor = RecoveryVaultContractValidator::authenticatedDescriptor(package.descriptor, uvr);
    if (descriptor.replicas.size() != 2 || admission.replicas.size() != 2)
        throw RecoveryReplicaError(ReplicaRefusal::descriptorDomainMismatch);
    const SecretBytes key = RecoveryVaultCrypto::replicaDomainKey(uvr, descriptor.replicaDomainSalt, descriptor.vaultId);
    for (std::size_t i = 0; i < 2; ++i) {
        const RecoveryAdmittedReplica& admitted = admission.replicas[i];
        const RecoveryVaultReplicaDescriptor& bound = descriptor.replicas[i];
        if (bound.role != rawValue(admitted.role) || bound.domainKind != admitted.root.domainKind ||
            RecoveryVaultCrypto::replicaDomainId(admitted.root.rawDomain, key.exposedView()) != bound.replicaDomainId) {
            throw RecoveryReplicaError(ReplicaRefusal::descriptorDomainMismatch);
        }
    }
    return descriptor;
}

RecoveryReplicaCopyState copyState(RecoveryVaultStore& store, const RecoveryVaultGenerationPackage& expected, ByteView uvr) {
    try {
        return store.currentGenerationPackage(uvr) == expected ? RecoveryReplicaCopyState::current : RecoveryReplicaCopyState::stale;
    } catch (const std::exception&) {
        return RecoveryReplicaCopyState::unavailable;
    }
}

RecoveryReplicaCopyState copyState(const std::filesystem::path& root, const RecoveryVaultGenerationPackage& expected, ByteView uvr) {
    RecoveryVaultStore store(root);
    return copyState(store, expected, uvr);
}

// The replica stores to read, by replica; none reads each admitted path.
RecoveryReplicationHealth healthAgainst(const RecoveryVaultGenerationPackage& expected, const RecoveryReplicaAdmission& admission,
                                        ByteView uvr, std::int64_t checkedAt, const std::vector<RecoveryVaultStore*>& opened = {}) {
    const RecoveryVaultDescriptorArtifact descriptor = validateDomains(expected, admission, uvr);
    RecoveryReplicationHealth health;
    health.vaultId = descriptor.vaultId;
    health.generation = descriptor.currentHead.generation;
    health.manifestDigest = descriptor.currentHead.manifestDigest;
    health.localState = copyState(admission.localStorePath, expected, uvr);
    health.authenticatedCurrentCopyCount = health.localState == RecoveryReplicaCopyState::current ? 1 : 0;
    for (std::size_t i = 0; i < admission.replicas.size(); ++i) {
        const RecoveryAdmittedReplica& replica = admission.replicas[i];
        RecoveryReplicaCopyStatus status{
            .role = std::string(rawValue(replica.role)),
            .replicaDomainId = descriptor.replicas[i].replicaDomainId,
            .domainKind = std::string(rawValue(descriptor.replicas[i].domainKind)),
            .state = i < opened.size() ? copyState(*opened[i], expected, uvr) : copyState(replica.root.canonicalRootPath, expected, uvr),
        };
        if (status.state == RecoveryReplicaCopyState::current) ++health.authenticatedCurrentCopyCount;
        health.replicas.push_back(std::move(status));
    }
    health.replicationCurrent = health.authenticatedCurrentCopyCount == 3;
    health.proves = RecoveryReplicationHealth::proofStatement();
    health.checkedAt = checkedAt;
    return health;
}

// The bytes of every file of the archive.
std::int64_t bytesOf(const RecoveryVaultPortableArchive& archive) {
    std::int64_t total = static_cast<std::int64_t>(archive.descriptor.size());
    for (const RecoveryVaultImmutableGenerationPackage& generation : archive.generations)
        total += static_cast<std::int64_t>(generation.manifest.size() + generation.snapshot.size());
    return total;
}

}  // namespace

// decision REC-61: the folder at each admitted path must still be the one admitted, the same
// folder on the same drive: a drive unplugged after the choice leaves a path that a later write
// would otherwise make again on this computer's own disk.
void RecoveryReplicaCoordinator::requireAdmittedFolders(const RecoveryReplicaAdmission& admission) const {
    for (const RecoveryAdmittedReplica& replica : admission.replicas) {
        std::optional<RecoveryResolvedReplicaRoot> now;
        try {
            now = resolver_->resolve(replica.root.canonicalRootPath);
        } catch (const RecoveryReplicaError&) {
            // The folder is there but may no longer be written (its drive turned read-only):
            // named as such, not as another folder.
            const std::optional<FileStatus> status = FileStatus::ofEntry(replica.root.canonicalRootPath);
            if (status && status->isDirectory() && !MountIdentity::mayReadWriteSearch(replica.root.canonicalRootPath))
                throw RecoveryReplicaError::folderNotWritable(replica.root.canonicalRootPath, errno);
        }
        if (!now || now->stableRootIdentifier != replica.root.stableRootIdentifier || now->rawDomain != replica.root.rawDomain ||
            now->canonicalRootPath != replica.root.canonicalRootPath) {
            throw RecoveryReplicaError::chosenFolderChanged(replica.root.canonicalRootPath);
        }
    }
}

// decision REC-61: the folder is opened first and the open folder checked, so no path is walked
// again after the check: a link or another folder put in the path's place, or in a parent's,
// gets nothing. Its identity holds its device number, and the drive of a folder held open
// keeps that number, so the drive the path resolved to is the open folder's.
FolderHandle RecoveryReplicaCoordinator::openAdmittedFolder(const RecoveryAdmittedReplica& replica) const {
    const std::filesystem::path& path = replica.root.canonicalRootPath;
    std::optional<FolderHandle> folder = FolderHandle::open(path);
    if (!folder) {
        if (errno == EACCES) throw RecoveryReplicaError::folderNotWritable(path, errno);
        throw RecoveryReplicaError::chosenFolderChanged(path);
    }
    requireAdmittedFolders(RecoveryReplicaAdmission{.localStorePath = {}, .replicas = {replica}});
    if (resolver_->identifierOf(*folder) != replica.root.stableRootIdentifier) throw RecoveryReplicaError::chosenFolderChanged(path);
    return std::move(*folder);
}

RecoveryReplicaCoordinator::RecoveryReplicaCoordinator() : resolver_(std::make_shared<SystemRecoveryReplicaIdentityResolver>()) {}

RecoveryReplicaCoordinator::RecoveryReplicaCoordinator(std::shared_ptr<const RecoveryReplicaIdentityResolving> resolver)
    : resolver_(std::move(resolver)) {}

RecoveryReplicaAdmission RecoveryReplicaCoordinator::admit(const std::filesystem::path& localStorePath,
                                                           const std::vector<std::filesystem::path>& selectedRootPaths) const {
    if (selectedRootPaths.size() != 2) throw RecoveryReplicaError(ReplicaRefusal::wrongRootCount);
    const RecoveryResolvedReplicaRoot first = resolver_->resolve(selectedRootPaths[0]);
    const RecoveryResolvedReplicaRoot second = resolver_->resolve(selectedRootPaths[1]);
    // The local store need not exist yet: the links of the part that does are resolved.
    const std::filesystem::path standardLocal = EncryptionSafeguards::standardized(localStorePath);
    std::error_code unresolved;
    const std::filesystem::path resolvedLocal = std::filesystem::weakly_canonical(standardLocal, unresolved);
    const std::filesystem::path localStore = EncryptionSafeguards::standardized(unresolved ? standardLocal : resolvedLocal);

    if (first.stableRootIdentifier == second.stableRootIdentifier) throw RecoveryReplicaError(ReplicaRefusal::duplicateRootIdentity);
    if (foldersOverlap(first.canonicalRootPath, second.canonicalRootPath)) throw RecoveryReplicaError(ReplicaRefusal::overlappingRoots);
    for (const RecoveryResolvedReplicaRoot* root : {&first, &second}) {
        if (foldersOverlap(root->canonicalRootPath, localStore)) throw RecoveryReplicaError(ReplicaRefusal::overlappingRoots);
    }
    const int networkRoots = (first.domainKind == RecoveryReplicaDomainKind::fileProvider ? 1 : 0) +
                             (second.domainKind == RecoveryReplicaDomainKind::fileProvider ? 1 : 0);
    if (networkRoots > 1 || first.rawDomain == second.rawDomain) throw RecoveryReplicaError(ReplicaRefusal::duplicateFailureDomain);
    for (const RecoveryResolvedReplicaRoot* root : {&first, &second}) {
        const std::string_view prefix = root->domainKind == RecoveryReplicaDomainKind::volume ? "volume|" : "file-provider|";
        if (!root->rawDomain.starts_with(prefix) || root->rawDomain.size() > 512) {
            throw RecoveryReplicaError(ReplicaRefusal::unstableRootIdentity);
        }
    }
    return RecoveryReplicaAdmission{
        .localStorePath = localStore,
        .replicas = {{RecoveryReplicaRole::replicaA, first}, {RecoveryReplicaRole::replicaB, second}},
    };
}

void RecoveryReplicaCoordinator::validate(const RecoveryVaultPortableArchive& archive, const RecoveryReplicaAdmission& admission,
                                          ByteView uvr) const {
    const std::optional<RecoveryVaultGenerationPackage> package = archive.currentGenerationPackage();
    if (!package) throw RecoveryReplicaError(ReplicaRefusal::descriptorDomainMismatch);
    validateDomains(*package, admission, uvr);
}

RecoveryReplicationHealth RecoveryReplicaCoordinator::replicateCurrent(const RecoveryReplicaAdmission& admission, ByteView uvr,
                                                                       std::int64_t checkedAt) const {
    RecoveryVaultStore local(admission.localStorePath);
    const RecoveryVaultPortableArchive archive = local.portableArchive(uvr);
    const std::optional<RecoveryVaultGenerationPackage> package = archive.currentGenerationPackage();
    if (!package) throw RecoveryReplicaError(ReplicaRefusal::replicationFailed);
    const RecoveryVaultDescriptorArtifact descriptor = validateDomains(*package, admission, uvr);
    // Each chosen folder is opened once, then checked; every file goes through what was checked.
    std::vector<std::unique_ptr<RecoveryVaultStore>> stores;
    for (const RecoveryAdmittedReplica& replica : admission.replicas)
        stores.push_back(std::make_unique<RecoveryVaultStore>(openAdmittedFolder(replica), replica.root.canonicalRootPath));
    for (std::size_t i = 0; i < admission.replicas.size(); ++i) {
        const RecoveryAdmittedReplica& replica = admission.replicas[i];
        RecoveryVaultStore& store = *stores[i];
        try {
            store.installPortableArchive(archive, uvr);
            if (store.portableArchive(uvr) != archive) throw RecoveryReplicaError(ReplicaRefusal::replicationFailed);
        } catch (const RecoveryVaultStoreError& error) {
            // A drive that fails, fills or turns read-only part way: the person learns which
            // folder and that the setup resumes where it stopped.
            const bool drive = error.kind() == RecoveryVaultStoreError::Case::ioFailure;
            if (drive) {
                requireAdmittedFolders(admission);
                // A drive with less room than the copy: what the write met, most likely.
                const std::optional<std::int64_t> room = VolumeFacts::availableBytes(replica.root.canonicalRootPath);
                if (room && *room < bytesOf(archive)) throw RecoveryReplicaError::folderNotWritable(replica.root.canonicalRootPath, ENOSPC);
            }
            throw error.naming(replica.root.canonicalRootPath, drive ? "Check that its drive is connected, writable and not full, then run "
                                                                       "the setup again to resume."
                                                                     : "Choose an empty folder in its place and run the setup again.");
        } catch (const SystemError& error) {
            // The system's refusal to make the store's inner folders (a full or read-only drive).
            throw RecoveryReplicaError::folderNotWritable(replica.root.canonicalRootPath, error.errorNumber());
        }
    }
    // Checked again once both copies read back, before anything (the words) is shown: the copies
    // must still be where the person will look for them.
    requireAdmittedFolders(admission);
    RecoveryReplicationHealth health = healthAgainst(*package, admission, uvr, checkedAt, {stores[0].get(), stores[1].get()});
    if (!health.replicationCurrent || health.vaultId != descriptor.vaultId) throw RecoveryReplicaError(ReplicaRefusal::replicationFailed);
    return health;
}

RecoveryReplicationHealth RecoveryReplicaCoordinator::health(const RecoveryReplicaAdmission& admission, ByteView uvr,
                                                             std::int64_t checkedAt) const {
    RecoveryVaultStore local(admission.localStorePath);
    return healthAgainst(local.currentGenerationPackage(uvr), admission, uvr, checkedAt);
}

}  // namespace vantle
