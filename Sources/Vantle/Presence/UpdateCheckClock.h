#pragma once

// This process's memory of its last update check, kept in front of the peer facts store: the
// self-update code records each check here, which also leaves it in the store for the app's other
// processes. Its lock guards only its two values and is never held while the store is read or
// written.

#include "VantleDocuments/BridgeJSON.h"

#include <optional>

namespace vantle::UpdateCheckClock {

// Remembers the check, then records it in the peer facts store's default folder.
void record(BridgeDate checkedAt, bool updateAvailable) noexcept;
// This process's last check, else the one the store holds (not kept in memory); nothing when neither.
std::optional<BridgeDate> lastCheck() noexcept;
// The update-available answer of this process's own last check; nothing before its first.
std::optional<bool> updateAvailable() noexcept;

// For tests: forgets this process's check.
void resetForTesting() noexcept;

}  // namespace vantle::UpdateCheckClock
