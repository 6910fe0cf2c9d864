/*
 * Gathers what the file system says about a chosen location, for the encryption safeguards to
 * judge; it decides nothing itself. Each call starts from the standardized path and asks the
 * system afresh, keeping no state. Collecting the facts needs an entry that exists and resolves,
 * while the capacity measurement also accepts a folder that is not there yet.
 */
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"

#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Files/VolumeFacts.h"

#include <system_error>

namespace vantle {

namespace {

// How many folders up a capacity measurement looks for one that exists.
constexpr int capacityAttempts = 64;

// Resolves links in the home path so that it is compared with the canonical location on equal
// terms. Falls back to the unresolved path when resolving fails, and to an empty string when no
// home is known.
std::string homePathNow() {
    const std::optional<std::filesystem::path> home = UserFolders::homeIfKnown();
    if (!home) return {};
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(*home, error);
    return error ? home->string() : resolved.string();
}

}  // namespace

EncryptionSafeguardFacts SystemEncryptionSafeguardFacts::facts(const std::filesystem::path& location) const {
    EncryptionSafeguardFacts facts;
    facts.selectedPath = EncryptionSafeguards::standardized(location).string();
    const std::optional<FileStatus> entry = FileStatus::ofEntry(facts.selectedPath);
    if (!entry) throw EncryptionSafeguardError(EncryptionSafeguardDenial::unreadableLocation);
    std::error_code error;
    // Resolving needs the whole path to exist, so a link whose target is gone is refused here
    // although its own entry was found.
    const std::filesystem::path canonical = std::filesystem::canonical(facts.selectedPath, error);
    if (error) throw EncryptionSafeguardError(EncryptionSafeguardDenial::unreadableLocation);
    facts.canonicalPath = canonical.string();
    facts.homePath = homePathNow();
    facts.isVolumeRoot = VolumeFacts::isMountPoint(canonical);
    facts.isPackage = false;
    facts.isCloudSynced = EncryptionSafeguards::isCloudSyncedPath(facts.canonicalPath, facts.homePath);
    facts.isReadOnlySnapshot = VolumeFacts::isInsideReadOnlySnapshot(canonical);
    // The last three facts describe the selected entry itself, not the canonical path, where a
    // link would already have been resolved away.
    facts.isSymbolicLink = entry->type == FileStatus::Type::symbolicLink;
    facts.isDirectory = entry->isDirectory();
    facts.isOwnedByEffectiveUser = entry->owner == ProcessIdentity::effectiveUser();
    return facts;
}

// Climbs towards the root until a folder gives an answer: for /a/b/c with only /a present, it
// tries /a/b/c, /a/b, then /a.
std::optional<std::int64_t> SystemEncryptionSafeguardFacts::availableCapacityBytes(const std::filesystem::path& location) const {
    std::filesystem::path current = EncryptionSafeguards::standardized(location);
    for (int attempt = 0; attempt < capacityAttempts; ++attempt) {
        if (const auto available = VolumeFacts::availableBytes(current)) return available;
        const std::filesystem::path parent = current.parent_path();
        // The root is its own parent, so the climb ends here.
        if (parent == current) return std::nullopt;
        current = parent;
    }
    return std::nullopt;
}

bool SystemEncryptionSafeguardFacts::exists(const std::filesystem::path& location) const {
    return FileStatus::ofEntry(EncryptionSafeguards::standardized(location)).has_value();
}

}  // namespace vantle
