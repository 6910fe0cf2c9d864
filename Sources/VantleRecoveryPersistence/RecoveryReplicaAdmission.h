#pragma once

// The two folders that hold copies of the personal recovery vault, admitted together: each
// resolved to a stable identity and a storage failure domain, so that the two copies cannot be
// lost to one failing disk. On this platform a failure domain is a file system:
//
//   "volume|<uuid>"                         a local file system, by the UUID (or volume serial)
//                                           in its superblock
//   "file-provider|<type>|<mount source>"   a network or FUSE mount (NFS, SMB, sshfs, rclone,
//                                           ...), by its file-system type and where it comes from
//
// A file system with no stable identity (tmpfs, an overlay, a device that reports no UUID) is
// refused. Admission writes nothing anywhere.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace vantle {

enum class RecoveryReplicaRole { replicaA, replicaB };

constexpr auto enumNames(RecoveryReplicaRole) {
    return std::to_array<EnumName<RecoveryReplicaRole>>({
        {RecoveryReplicaRole::replicaA, "replica-a"},
        {RecoveryReplicaRole::replicaB, "replica-b"},
    });
}

// One chosen folder as resolved: its link-free path, its failure domain and the identity of the
// folder itself ("posix|<device as signed 32-bit>|<inode>").
struct RecoveryResolvedReplicaRoot {
    std::filesystem::path canonicalRootPath;
    RecoveryReplicaDomainKind domainKind = RecoveryReplicaDomainKind::volume;
    std::string rawDomain;
    std::string stableRootIdentifier;
    bool operator==(const RecoveryResolvedReplicaRoot& other) const = default;
};

struct RecoveryAdmittedReplica {
    RecoveryReplicaRole role = RecoveryReplicaRole::replicaA;
    RecoveryResolvedReplicaRoot root;
    bool operator==(const RecoveryAdmittedReplica& other) const = default;
};

struct RecoveryReplicaAdmission {
    std::filesystem::path localStorePath;
    std::vector<RecoveryAdmittedReplica> replicas;  // replica-a (the first folder chosen), then replica-b

    // The failure domains the vault descriptor binds, in replica order. No folder path reaches
    // the vault.
    std::vector<RecoveryReplicaDomainInput> domainInputs() const;
    bool operator==(const RecoveryReplicaAdmission& other) const = default;
};

// "posix|<device as signed 32-bit>|<inode>" of a folder's status.
std::string recoveryReplicaRootIdentifier(const FileStatus& folder);

// Resolves one chosen folder; throws RecoveryReplicaError.
class RecoveryReplicaIdentityResolving {
public:
    virtual ~RecoveryReplicaIdentityResolving() = default;
    virtual RecoveryResolvedReplicaRoot resolve(const std::filesystem::path& folder) const = 0;
    // The stableRootIdentifier of a folder already open, as resolve names the folder at a path;
    // nothing when it cannot be told. By default the folder's own device and inode.
    virtual std::optional<std::string> identifierOf(const FolderHandle& folder) const;
};

// The system's resolver: the folder itself must be a directory and not a link (links above it
// are followed), writable by this process, on a file system with a stable identity.
class SystemRecoveryReplicaIdentityResolver : public RecoveryReplicaIdentityResolving {
public:
    RecoveryResolvedReplicaRoot resolve(const std::filesystem::path& folder) const override;
};

}  // namespace vantle
