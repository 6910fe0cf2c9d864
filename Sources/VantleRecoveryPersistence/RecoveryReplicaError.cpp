/*
 * Turns each refusal of a replica folder into the sentence the person reads. A refusal known only
 * by its case takes a fixed sentence from one switch, while the other three routes build theirs
 * around the folder concerned: a missing storage identity, a folder that changed, and a failed
 * write. These three quote the path through the same helper, which shortens a long one, so a
 * folder looks alike in each of them. The text is complete at construction, and nothing here looks
 * at the disk.
 */
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include <cerrno>
#include <string>

namespace vantle {

namespace {

// Shared by the general sentence and by identityGapSentence, so both open alike. It has no full
// stop because the second continues it with a colon.
constexpr std::string_view unstableIdentitySentence = "A recovery replica root has no stable storage identity";
constexpr std::string_view chooseADrive =
    "Choose a folder on a drive formatted with a file system that has a stable identity (ext4, XFS, Btrfs, exFAT or FAT), "
    "such as a USB drive or a second disk.";
std::string namedFolder(const std::filesystem::path& folder) { return "\"" + elidedFolderPath(folder) + "\""; }

// Every gap keeps the shared opening, then names the folder and the cause, and where a remedy is
// known, what to choose instead.
std::string identityGapSentence(const std::filesystem::path& folder, RecoveryReplicaError::IdentityGap gap,
                                std::string_view fileSystemType) {
    using Gap = RecoveryReplicaError::IdentityGap;
    const std::string named = namedFolder(folder);
    std::string sentence(unstableIdentitySentence);
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when a gap is added.
    switch (gap) {
    case Gap::notWritable:
        return sentence + ": you may not create and remove files in " + named +
               ". Choose a folder of your own on a drive you can write to.";
    case Gap::noMountRecord:
        return sentence + ": the mount table does not show which file system holds " + named + ". " + std::string(chooseADrive);
    case Gap::fileSystemWithoutIdentity: {
        // An empty type still has to read well inside the brackets, so it becomes " (file
        // system)".
        const std::string type = fileSystemType.empty() ? std::string("file system") : std::string(fileSystemType);
        // tmpfs gives " (tmpfs, kept in memory and gone at the next start)", while overlay gives
        // just " (overlay)".
        const std::string kind =
            type == "tmpfs" || type == "ramfs" ? " (" + type + ", kept in memory and gone at the next start)" : " (" + type + ")";
        return sentence + ": " + named + " is on a file system that no drive identifies" + kind + ". " + std::string(chooseADrive);
    }
    case Gap::unreadableDriveIdentity:
        return sentence + ": the identity of the drive that holds " + named +
               " could not be read, and /dev/disk/by-uuid does not name it (udev is not running on this computer, or the "
               "drive has no UUID). Choose a folder on a drive that /dev/disk/by-uuid lists, or ask an administrator to "
               "start udev.";
    case Gap::unprintableNetworkSource:
        return sentence + ": the network share that holds " + named +
               " is named with characters a recovery backup cannot record. Choose a folder on a local drive, or a share "
               "mounted under a plain name.";
    }
    // Reached only by a value outside the enumerators; the sentence then names the folder without
    // a cause.
    return sentence + ": " + named + ".";
}

// Sentences for a bare case, with no folder to name. Cases that also have a richer form, such as
// chosenFolderChanged, keep a plain one here for callers that construct from the case alone.
std::string replicaSentence(RecoveryReplicaError::Case c) {
    using Case = RecoveryReplicaError::Case;
    switch (c) {
    case Case::wrongRootCount: return "Recovery requires exactly two replica roots";
    case Case::unsafeRoot: return "A recovery replica root is not a safe existing directory";
    case Case::unstableRootIdentity: return std::string(unstableIdentitySentence);
    case Case::overlappingRoots: return "Recovery replica roots must not overlap";
    case Case::duplicateRootIdentity: return "Recovery replica roots resolve to the same filesystem object";
    case Case::duplicateFailureDomain: return "Recovery replicas must use independent storage domains";
    case Case::unsupportedFileProvider:
        return "Only ordinary drives and a folder in " + std::string(PlatformWords::cloudStorage) +
               " can hold a recovery backup. Other cloud folders are unavailable.";
    case Case::descriptorDomainMismatch: return "The selected replica domains do not match the authenticated vault descriptor";
    case Case::coordinatedAccessFailed: return "Coordinated recovery replica access failed";
    case Case::replicaMaterializationFailed:
        return "A " + std::string(PlatformWords::cloudStorage) +
               " recovery backup did not finish downloading, so its bytes could not be checked";
    case Case::replicationFailed: return "A recovery replica did not authenticate and read back byte-identically";
    case Case::chosenFolderChanged: return "A chosen recovery folder is no longer the folder that was chosen";
    case Case::folderNotWritable: return "A chosen recovery folder could not be written";
    }
    // A value outside the enumerators reads as replicationFailed, so what() is never empty.
    return "A recovery replica did not authenticate and read back byte-identically";
}

}  // namespace

// Sizes count bytes, not characters. A 120-byte ASCII path keeps bytes 0 to 47 and 72 to 119
// around the ellipsis, which comes on top of the 96 bytes kept.
std::string elidedFolderPath(const std::filesystem::path& folder) {
    const std::string text = folder.string();
    if (text.size() <= elidedFolderPathLimit) return text;
    // The text is longer than 96 bytes here, so index 48 exists and the tail starts at 49 or
    // later: the two parts cannot overlap. Each cut then moves outwards past continuation bytes,
    // so a character lying across a cut is dropped whole. With a two-byte character at bytes 47
    // and 48, head steps back to 47.
    std::size_t head = elidedFolderPathLimit / 2;
    std::size_t tail = text.size() - elidedFolderPathLimit / 2;
    // Never cut inside a UTF-8 sequence.
    while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80) --head;
    while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
    return text.substr(0, head) + "…" + text.substr(tail);
}

RecoveryReplicaError::RecoveryReplicaError(Case c) : CaseError(c, replicaSentence(c)) {}

RecoveryReplicaError RecoveryReplicaError::chosenFolderChanged(const std::filesystem::path& folder) {
    return RecoveryReplicaError(Case::chosenFolderChanged,
                                namedFolder(folder) +
                                    " is no longer the folder that was chosen on its drive: the drive may have been disconnected. "
                                    "Connect it, then run the setup again.");
}

// errorNumber is the errno of the refused write; the caller has to save it before another call can
// overwrite it.
RecoveryReplicaError RecoveryReplicaError::folderNotWritable(const std::filesystem::path& folder, int errorNumber) {
    const std::string named = namedFolder(folder);
    switch (errorNumber) {
    // A used-up quota is answered like a full drive, since freeing space helps in both.
    case ENOSPC:
    case EDQUOT:
        return RecoveryReplicaError(Case::folderNotWritable,
                                    "The drive that holds " + named + " is full. Free space on it, then run the setup again.");
    case EROFS:
        return RecoveryReplicaError(Case::folderNotWritable,
                                    "The drive that holds " + named +
                                        " can only be read. Choose a folder on a drive that can be written, then run the setup again.");
    case EACCES:
    case EPERM:
        return RecoveryReplicaError(Case::folderNotWritable,
                                    "You may not write in " + named + ". Choose a folder of your own, then run the setup again.");
    // Any other number, such as EIO or ENOENT, gets advice that does not claim to know the cause.
    default:
        return RecoveryReplicaError(Case::folderNotWritable,
                                    "Vantle could not write in " + named +
                                        ". Check that its drive is connected and writable, then run the setup again.");
    }
}

// fileSystemType shows up only for fileSystemWithoutIdentity; the other gaps ignore it.
RecoveryReplicaError::RecoveryReplicaError(const std::filesystem::path& folder, IdentityGap gap, std::string_view fileSystemType)
    : CaseError(Case::unstableRootIdentity, identityGapSentence(folder, gap, fileSystemType)) {}

}  // namespace vantle
