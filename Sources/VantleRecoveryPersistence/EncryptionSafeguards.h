#pragma once

// Where a folder may be encrypted and an archive restored. Every folder encryption and every
// restore is planned here before a byte is written: the source must be a real folder of the
// person's own that is not a system, trash, snapshot or application place, and the output must
// not exist, must not lie in a system or backup place or nest with its source, and plaintext is
// never restored into a cloud-synced folder. The rules decide only from the facts a provider
// reports, so each one can be exercised without the disk; SystemEncryptionSafeguardFacts reads
// the real file system.
//
// New callers: planEncryption / planDecryption, then approveCapacity with the measured size.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleRecoveryProtocol/RecoveryProductError.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class EncryptionSafeguardDenial {
    filesystemRoot,
    systemTree,
    containerRoot,
    homeDirectory,
    userLibrary,
    volumeRoot,
    backupOrSnapshot,
    linkTraversal,
    bundleOrPackage,
    notADirectory,
    notAFile,
    notOwnedByYou,
    unreadableLocation,
    destinationExists,
    pathOverlap,
    cloudSyncedDestination,
    insufficientSpace,
    unmeasurableSpace,
};

// The raw value of each denial is its case name.
constexpr auto enumNames(EncryptionSafeguardDenial) {
    using D = EncryptionSafeguardDenial;
    return std::to_array<EnumName<D>>({
        {D::filesystemRoot, "filesystemRoot"},
        {D::systemTree, "systemTree"},
        {D::containerRoot, "containerRoot"},
        {D::homeDirectory, "homeDirectory"},
        {D::userLibrary, "userLibrary"},
        {D::volumeRoot, "volumeRoot"},
        {D::backupOrSnapshot, "backupOrSnapshot"},
        {D::linkTraversal, "linkTraversal"},
        {D::bundleOrPackage, "bundleOrPackage"},
        {D::notADirectory, "notADirectory"},
        {D::notAFile, "notAFile"},
        {D::notOwnedByYou, "notOwnedByYou"},
        {D::unreadableLocation, "unreadableLocation"},
        {D::destinationExists, "destinationExists"},
        {D::pathOverlap, "pathOverlap"},
        {D::cloudSyncedDestination, "cloudSyncedDestination"},
        {D::insufficientSpace, "insufficientSpace"},
        {D::unmeasurableSpace, "unmeasurableSpace"},
    });
}

// Every refusal of a location; what() is the denial's sentence, shown to the person as it is.
class EncryptionSafeguardError : public RecoveryProductError {
public:
    explicit EncryptionSafeguardError(EncryptionSafeguardDenial denial);
    EncryptionSafeguardDenial denial() const noexcept { return denial_; }
    bool operator==(const EncryptionSafeguardError& other) const noexcept { return denial_ == other.denial_; }

    static std::string_view sentence(EncryptionSafeguardDenial denial) noexcept;

private:
    EncryptionSafeguardDenial denial_;
};

// What a provider reports about one location.
struct EncryptionSafeguardFacts {
    std::string selectedPath;   // the standardized path asked about
    std::string canonicalPath;  // that path with every symbolic link resolved
    std::string homePath;       // the user's home, resolved when it resolves
    bool isSymbolicLink = false;
    bool isDirectory = false;
    bool isVolumeRoot = false;  // a mount point
    bool isPackage = false;     // no file system of this platform marks one; kept for the rule
    bool isOwnedByEffectiveUser = false;
    bool isCloudSynced = false;
    // Inside a read-only btrfs snapshot or received backup copy.
    bool isReadOnlySnapshot = false;

    bool operator==(const EncryptionSafeguardFacts&) const = default;
};

// For encryption: the canonical source folder and the standardized archive path. For decryption:
// the canonical archive file and the standardized destination folder.
struct EncryptionSafeguardPlan {
    std::filesystem::path source;
    std::filesystem::path destination;
    bool operator==(const EncryptionSafeguardPlan&) const = default;
};

class EncryptionSafeguardFactProviding {
public:
    virtual ~EncryptionSafeguardFactProviding() = default;
    // May throw; the system provider throws EncryptionSafeguardError(unreadableLocation).
    virtual EncryptionSafeguardFacts facts(const std::filesystem::path& location) const = 0;
    // The free bytes for a file to be written there, or nothing when they cannot be measured.
    virtual std::optional<std::int64_t> availableCapacityBytes(const std::filesystem::path& location) const = 0;
    // Whether anything, a dangling link included, is there.
    virtual bool exists(const std::filesystem::path& location) const = 0;
};

namespace EncryptionSafeguards {

// The system's own trees, refused with everything below them. Removable media below /run/media
// are the exception: that folder is a container of mounts, as /media is.
inline constexpr auto deniedSystemTrees = std::to_array<std::string_view>({
    "/bin",
    "/boot",
    "/dev",
    "/etc",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/opt",
    "/proc",
    "/run",
    "/sbin",
    "/srv",
    "/sys",
    "/tmp",
    "/usr",
    "/var",
});
inline constexpr std::string_view removableMediaContainer = "/run/media";
// Folders that hold other people's homes or mounts: refused themselves, not what is inside.
inline constexpr auto deniedContainerRoots = std::to_array<std::string_view>({"/home", "/media", "/mnt", "/run/media"});
// The home's application data and the home's trash, relative to the home.
inline constexpr auto userLibraryHomeSubtrees = std::to_array<std::string_view>({".cache", ".config", ".local", ".local/share/Trash"});
// A mount's trash is a component ".Trash-<uid>".
inline constexpr std::string_view mountTrashPrefix = ".Trash-";
// Components that mark a backup or snapshot store: snapper's, timeshift's btrfs store, and the
// stores other systems leave on disks that are mounted here.
inline constexpr auto backupMarkerComponents = std::to_array<std::string_view>({
    ".snapshots",
    "timeshift-btrfs",
    ".timemachine",
    ".MobileBackups",
    "Backups.backupdb",
    "com.apple.TimeMachine.localsnapshots",
    ".DocumentRevisions-V100",
    ".Spotlight-V100",
    ".fseventsd",
});
// Timeshift's rsync store: a component "timeshift" followed by one beginning "snapshots".
inline constexpr std::string_view timeshiftComponent = "timeshift";
inline constexpr std::string_view timeshiftSnapshotsPrefix = "snapshots";
inline constexpr std::string_view timeMachinePrefix = "com.apple.TimeMachine.";
inline constexpr auto backupMarkerExtensions = std::to_array<std::string_view>({"backupdb", "sparsebundle", "previous"});
inline constexpr auto deniedBundleExtensions = std::to_array<std::string_view>({
    "app",           "framework", "kext",    "plugin",    "bundle",       "xpc",       "appex",  "photoslibrary",
    "imovielibrary", "tvlibrary", "theater", "fcpbundle", "musiclibrary", "aplibrary", "logicx", "band",
    "rcproject",     "pkg",       "mpkg",    "dmg",       "sparseimage",  "vmwarevm",  "utm",    "pvm",
});
// No folder of a Linux home is synced by the system itself: sync clients keep folders of their
// own choosing, which the system cannot tell from others.
inline constexpr std::array<std::string_view, 0> cloudSyncedHomeSubtrees{};

inline constexpr std::int64_t capacityOverheadNumerator = 105;
inline constexpr std::int64_t capacityOverheadDenominator = 100;
inline constexpr std::int64_t capacityFloorBytes = 33554432;

// Throw EncryptionSafeguardError with the first denial, or the provider's own error.
EncryptionSafeguardPlan planEncryption(const std::filesystem::path& sourceFolder, const std::filesystem::path& archivePath,
                                       const EncryptionSafeguardFactProviding& facts);
EncryptionSafeguardPlan planDecryption(const std::filesystem::path& archivePath, const std::filesystem::path& destinationFolder,
                                       const EncryptionSafeguardFactProviding& facts);
// Asks the provider once; throws insufficientSpace or unmeasurableSpace.
void approveCapacity(std::int64_t plaintextBytes, const std::filesystem::path& writingTo, const EncryptionSafeguardFactProviding& facts);

std::optional<EncryptionSafeguardDenial> sourceDenial(const EncryptionSafeguardFacts& facts);
std::optional<EncryptionSafeguardDenial> outputParentDenial(std::string_view canonicalParentPath);
bool overlaps(std::string_view sourcePath, std::string_view outputPath);
bool isCloudSyncedPath(std::string_view canonicalPath, std::string_view homePath);
std::int64_t requiredCapacityBytes(std::int64_t plaintextBytes);
std::optional<EncryptionSafeguardDenial> capacityDenial(std::int64_t plaintextBytes, std::optional<std::int64_t> availableBytes);

// Trailing slashes dropped; the empty path is the root.
std::string normalized(std::string_view path);
// The normalized path's non-empty pieces between slashes.
std::vector<std::string> components(std::string_view path);
// Strictly below: a path is not its own descendant.
bool isDescendant(std::string_view path, std::string_view ancestor);

// The absolute form of a path with "." and ".." resolved lexically and no trailing slash, as
// every planning step and archive operation names a location.
std::filesystem::path standardized(const std::filesystem::path& path);

}  // namespace EncryptionSafeguards

// The provider over the real file system.
class SystemEncryptionSafeguardFacts final : public EncryptionSafeguardFactProviding {
public:
    EncryptionSafeguardFacts facts(const std::filesystem::path& location) const override;
    std::optional<std::int64_t> availableCapacityBytes(const std::filesystem::path& location) const override;
    bool exists(const std::filesystem::path& location) const override;
};

}  // namespace vantle
