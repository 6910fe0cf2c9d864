#pragma once

// The receipt the self-update code leaves when an install fails:
// ~/.local/share/Vantle/LocalPrivateUpdates/v1/last-update-failure.json, an object holding at
// least "version" (the version whose install failed), "errorDomain" and "errorCode". The health
// report reads it back; writing it belongs to the install code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantle::UpdateFailureReceipt {

struct Failure {
    std::string version;
    std::string domain;
    std::int64_t code = 0;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// Throws UserFoldersError without a home.
std::filesystem::path failureReceiptURL();

// The receipt's failure when it is newer than the installed version (or the installed version is
// unknown): a failure of the running version or an older one is stale. Nothing for a missing file
// or any other shape. Never throws.
std::optional<Failure> lastUpdateFailure(const std::optional<std::string>& installedVersion, const std::filesystem::path& receipt) noexcept;

// How long a release the supervisor rolled back is neither offered nor installed again.
inline constexpr std::int64_t rollbackMemorySeconds = 86400;

// The version of the release whose rollback the record holds ("rolledBack": true), when it was
// recorded less than rollbackMemorySeconds before `now` (or after it: a clock set back must not
// retry at once). Nothing otherwise. Never throws.
std::optional<std::string> recentlyRolledBack(const std::filesystem::path& receipt, std::chrono::system_clock::time_point now) noexcept;

}  // namespace vantle::UpdateFailureReceipt
