#pragma once

// Settles, at the start of every run of the app executable, an isolation lease a previous run left
// behind (a crash, a kill, a helper that outlived its app). It runs once, after the start-up
// migrations and before any lane, and never fails: what it cannot settle stays, and so does the
// isolation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantle::RecoveryIsolationStartupReconciler {

// The sentence on standard error when a lease cannot be settled.
inline constexpr const char* failedClosedMessage = "Recovery finalization failed closed; transports remain paused.\n";

// How long a lease awaiting its helper belongs to the app that began it.
inline constexpr std::int64_t awaitingHelperGraceSeconds = 30;

void run() noexcept;

// recoveryHelperProcessIsRunning (RecoveryIsolation.h).
bool processIsRunning(std::int64_t pid, const std::string& executableDigest) noexcept;

// False only when "lease.json" is certainly absent from the recovery control root
// (ProtectedFolder::mayHold): a start without a lease pays one fstatat, not a custody read.
bool leaseEntryMayExist() noexcept;

// Reloads the assist agent when some stored grant is still live; a missing or unreadable grants
// file means no live grant.
void reloadAssistIfGrantLive() noexcept;

}  // namespace vantle::RecoveryIsolationStartupReconciler
