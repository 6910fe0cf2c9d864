/*
 * Joins fixed folder names onto the home that UserFolders reports; with no home it gives nothing
 * rather than a relative path.
 */
#include "VantleRecoveryProtocol/RecoveryStoreLocation.h"

#include "VantlePlatform/Files/UserFolders.h"

namespace vantle::RecoveryStoreLocation {

std::optional<std::filesystem::path> localVaultPath() {
    const std::optional<std::filesystem::path> home = UserFolders::homeIfKnown();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / std::string(helperDataFolder) / std::string(relativePath);
}

}  // namespace vantle::RecoveryStoreLocation
