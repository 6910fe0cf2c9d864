#pragma once

// The receipt the self-update code leaves when an install fails: last-update-failure.json in
// LocalPrivateUpdates/v1 below the person's protected folder, an object holding at least
// "version" (the version whose install failed), "errorDomain" and "errorCode". The health report
// reads it back; writing it belongs to the install code.
//
// The record decides which release is offered again (a rolled-back one waits a day) and is the
// evidence of a failed install, so it lives in the protected state, which only the app and the
// tool reach, not in the home, where any program of the person could forge or erase it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::UpdateFailureReceipt {

struct Failure {
    std::string version;
    std::string domain;
    std::int64_t code = 0;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The record's path relative to the person's protected folder (ProtectedFolder). Never throws.
std::filesystem::path failureReceiptPath();

// The record's bytes (at most maximumRecordBytes), read inside the protected folder without
// following a link; nothing when it or its folder is missing. Throws ProtectedFolderError,
// ProtectedStateError or SystemError when the folder cannot be used.
inline constexpr std::size_t maximumRecordBytes = 64 * 1024;
std::optional<std::string> readRecord(const std::filesystem::path& receipt);
// Replaces the record atomically (0600), making its folders as needed. Throws as readRecord.
void writeRecord(const std::filesystem::path& receipt, std::string_view text);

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
