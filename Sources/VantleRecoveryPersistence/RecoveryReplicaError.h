#pragma once

#include "VantlePlatform/Base/Error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle {

// A folder's path as a sentence names it: in full up to this many bytes, and cut in its middle
// past it (never inside a UTF-8 sequence), so that two folders of the same name stay apart and
// the sentence stays readable in a window's line.
inline constexpr std::size_t elidedFolderPathLimit = 96;
std::string elidedFolderPath(const std::filesystem::path& folder);

enum class RecoveryReplicaErrorCase {
    wrongRootCount,
    unsafeRoot,
    unstableRootIdentity,
    overlappingRoots,
    duplicateRootIdentity,
    duplicateFailureDomain,
    unsupportedFileProvider,
    descriptorDomainMismatch,
    coordinatedAccessFailed,
    replicaMaterializationFailed,
    replicationFailed,
    chosenFolderChanged,
    folderNotWritable,
};

// The refusals of replica admission, writing and health; what() is the sentence the person reads.
class RecoveryReplicaError : public CaseError<RecoveryReplicaErrorCase> {
public:
    // Why a chosen folder has no storage identity that lasts, so the sentence can say what to choose.
    enum class IdentityGap {
        notWritable,                // the person may not list, create and remove entries in it
        noMountRecord,              // the mount table does not show which file system holds it
        fileSystemWithoutIdentity,  // tmpfs, overlay and the like: nothing on a drive names it
        unreadableDriveIdentity,    // a drive whose UUID neither the device nor /dev/disk/by-uuid gives
        unprintableNetworkSource,   // a network file system whose type or source cannot be recorded
    };
    explicit RecoveryReplicaError(Case c);
    // unstableRootIdentity for one chosen folder: the sentence names the folder and what to choose instead.
    RecoveryReplicaError(const std::filesystem::path& folder, IdentityGap gap, std::string_view fileSystemType = {});
    // chosenFolderChanged: the folder at the chosen path is not the one admitted (its drive gone,
    // the path made again elsewhere), named with what to do.
    static RecoveryReplicaError chosenFolderChanged(const std::filesystem::path& folder);
    // folderNotWritable: the system refused a write into the chosen folder with this errno (a
    // full or read-only drive), named with what to do.
    static RecoveryReplicaError folderNotWritable(const std::filesystem::path& folder, int errorNumber);
    bool operator==(const RecoveryReplicaError& other) const noexcept { return equals(other); }

private:
    RecoveryReplicaError(Case c, const std::string& sentence) : CaseError(c, sentence) {}
};

}  // namespace vantle
