#include "VantleRecoveryPersistence/RecoveryReplicaAdmission.h"

#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/MountIdentity.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace vantle {

namespace {

using ReplicaCase = RecoveryReplicaError::Case;
using Gap = RecoveryReplicaError::IdentityGap;

// The superblock identity of a local file system: a UUID or a volume serial ("1a2b-3c4d"), lower
// case hex digits and hyphens.
bool isVolumeIdentity(std::string_view text) {
    const auto hexDigits = std::count_if(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return !text.empty() && text.size() <= 64 && hexDigits >= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

// A mount's type and source go into the descriptor's keyed domain id: printable ASCII only.
bool isPrintableDomainText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::vector<RecoveryReplicaDomainInput> RecoveryReplicaAdmission::domainInputs() const {
    std::vector<RecoveryReplicaDomainInput> inputs;
    for (const RecoveryAdmittedReplica& replica : replicas) inputs.push_back({replica.root.domainKind, replica.root.rawDomain});
    return inputs;
}

std::string recoveryReplicaRootIdentifier(const FileStatus& folder) {
    return "posix|" + std::to_string(static_cast<std::int32_t>(folder.device)) + "|" + std::to_string(folder.inode);
}

std::optional<std::string> RecoveryReplicaIdentityResolving::identifierOf(const FolderHandle& folder) const {
    const std::optional<FileStatus> status = folder.status();
    if (!status || !status->isDirectory()) return std::nullopt;
    return recoveryReplicaRootIdentifier(*status);
}

// decision REC-20: a replica's failure domain is its file system.
RecoveryResolvedReplicaRoot SystemRecoveryReplicaIdentityResolver::resolve(const std::filesystem::path& folder) const {
    if (folder.empty()) throw RecoveryReplicaError(ReplicaCase::unsafeRoot);
    const std::filesystem::path chosen = EncryptionSafeguards::standardized(folder);
    const std::optional<FileStatus> chosenStatus = FileStatus::ofEntry(chosen);
    if (!chosenStatus || !chosenStatus->isDirectory()) throw RecoveryReplicaError(ReplicaCase::unsafeRoot);

    std::error_code error;
    const std::filesystem::path resolved = EncryptionSafeguards::standardized(std::filesystem::canonical(chosen, error));
    if (error) throw RecoveryReplicaError(ReplicaCase::unsafeRoot);
    const std::optional<FileStatus> status = FileStatus::ofEntry(resolved);
    if (!status || !status->isDirectory()) throw RecoveryReplicaError(ReplicaCase::unsafeRoot);
    if (!MountIdentity::mayReadWriteSearch(resolved)) throw RecoveryReplicaError(chosen, Gap::notWritable);

    RecoveryResolvedReplicaRoot root;
    root.canonicalRootPath = resolved;
    root.stableRootIdentifier = recoveryReplicaRootIdentifier(*status);

    const std::optional<MountIdentity::Mount> mount = MountIdentity::ofFolder(resolved);
    if (!mount) throw RecoveryReplicaError(chosen, Gap::noMountRecord);
    if (mount->isRemote) {
        if (!isPrintableDomainText(mount->fileSystemType) || !isPrintableDomainText(mount->source)) {
            throw RecoveryReplicaError(chosen, Gap::unprintableNetworkSource);
        }
        root.domainKind = RecoveryReplicaDomainKind::fileProvider;
        root.rawDomain = "file-provider|" + mount->fileSystemType + "|" + mount->source;
    } else {
        // A file system on a block device has an identity in its superblock that could not be read;
        // any other (tmpfs, overlay, a bind of one) has none at all.
        if (!mount->source.starts_with("/dev/")) throw RecoveryReplicaError(chosen, Gap::fileSystemWithoutIdentity, mount->fileSystemType);
        if (!mount->uuid || !isVolumeIdentity(*mount->uuid)) throw RecoveryReplicaError(chosen, Gap::unreadableDriveIdentity);
        root.domainKind = RecoveryReplicaDomainKind::volume;
        root.rawDomain = "volume|" + *mount->uuid;
    }
    return root;
}

}  // namespace vantle
