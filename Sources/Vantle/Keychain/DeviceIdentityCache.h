#pragma once

#include "Vantle/Keychain/LoadedDeviceIdentity.h"

#include <mutex>
#include <optional>

namespace vantle {

// This process's device identity once a load has found or made it. It is filled by the first
// successful load and never cleared, and it is not read again when another process later moves
// the key. The mutex is held only to copy the value out or put it in, never across a key store
// call or while the resolution lock is being taken.
class DeviceIdentityCache {
public:
    // The process-wide cache every store of the app uses.
    static DeviceIdentityCache& shared();

    DeviceIdentityCache() = default;
    DeviceIdentityCache(const DeviceIdentityCache&) = delete;
    DeviceIdentityCache& operator=(const DeviceIdentityCache&) = delete;

    std::optional<LoadedDeviceIdentity> loaded() const {
        std::lock_guard hold(lock_);
        return loaded_;
    }
    void fill(LoadedDeviceIdentity identity) {
        std::lock_guard hold(lock_);
        loaded_ = std::move(identity);
    }

private:
    mutable std::mutex lock_;
    std::optional<LoadedDeviceIdentity> loaded_;
};

}  // namespace vantle
