#pragma once

#include "Vantle/Keychain/DeviceIdentityProtection.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"

#include <memory>

namespace vantle {

// This machine's device identity as a load found or made it. The identity is shared and never
// changed, so the process-wide cache hands it out without copying the key.
struct LoadedDeviceIdentity {
    std::shared_ptr<const DeviceIdentity> identity;
    DeviceIdentityProtection protection = DeviceIdentityProtection::dataProtectionKeychain;
    // True only when the resolution that filled the cache generated the key; later loads of the
    // same process keep it.
    bool wasCreated = false;
};

}  // namespace vantle
