#pragma once

// Where the personal recovery vault's local store lives: "Vantle/PersonalRecovery/v1" inside the
// recovery helper's own data folder, which lies in the user's data folder (~/.local/share).

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::RecoveryStoreLocation {

inline constexpr std::string_view relativePath = "Vantle/PersonalRecovery/v1";
// The recovery helper's data folder, named after its program, below the user's data folder.
inline constexpr std::string_view helperDataFolder = "VantleRecoveryHelper";

// ~/.local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1 from the user database's home;
// nothing when the home is unknown. Creates nothing.
std::optional<std::filesystem::path> localVaultPath();

}  // namespace vantle::RecoveryStoreLocation
