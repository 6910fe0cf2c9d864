/*
 * Holds the last update check in memory under one mutex, with the peer facts store as fallback for
 * the date alone: in a fresh process lastCheck may answer while updateAvailable is still empty.
 */
#include "Vantle/Presence/UpdateCheckClock.h"

#include "Vantle/Presence/PeerFactsStore.h"

#include <mutex>

namespace vantle::UpdateCheckClock {

namespace {

struct Memory {
    std::mutex lock;
    std::optional<BridgeDate> lastCheck;
    std::optional<bool> updateAvailable;
};

Memory& memory() {
    static Memory shared;
    return shared;
}

}  // namespace

void record(BridgeDate checkedAt, bool updateAvailable) noexcept {
    {
        std::lock_guard guard(memory().lock);
        memory().lastCheck = checkedAt;
        memory().updateAvailable = updateAvailable;
    }
    // Without a default folder the check stays in memory only.
    if (auto directory = PeerFactsStore::defaultDirectory()) PeerFactsStore::recordUpdateCheck(checkedAt, updateAvailable, *directory);
}

std::optional<BridgeDate> lastCheck() noexcept {
    {
        std::lock_guard guard(memory().lock);
        if (memory().lastCheck) return memory().lastCheck;
    }
    auto directory = PeerFactsStore::defaultDirectory();
    if (!directory) return std::nullopt;
    auto stored = PeerFactsStore::updateCheck(*directory);
    if (!stored) return std::nullopt;
    // Each call that gets here asks the store again, so a check recorded there meanwhile is seen.
    return stored->at;
}

std::optional<bool> updateAvailable() noexcept {
    std::lock_guard guard(memory().lock);
    return memory().updateAvailable;
}

void resetForTesting() noexcept {
    // The store is untouched, so lastCheck may still return a stored date afterwards.
    std::lock_guard guard(memory().lock);
    memory().lastCheck.reset();
    memory().updateAvailable.reset();
}

}  // namespace vantle::UpdateCheckClock
