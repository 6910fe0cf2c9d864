#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

enum class DeviceIdentityStoreErrorCase {
    persistFailed,  // "The device identity could not be stored (<status>)."
    readFailed,     // "The device identity could not be read (<status>)."
};

// A failure of the protected item store's device identity item, with the item store's result
// code (KeychainItems::status*).
class DeviceIdentityStoreError : public CaseDetailError<DeviceIdentityStoreErrorCase, std::int32_t> {
public:
    static DeviceIdentityStoreError persistFailed(std::int32_t status);
    static DeviceIdentityStoreError readFailed(std::int32_t status);

    std::int32_t status() const noexcept { return detail(); }

private:
    DeviceIdentityStoreError(Case c, std::int32_t status);
};

}  // namespace vantle
