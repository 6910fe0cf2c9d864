#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

// A failure of the protected item store's device identity item, with the item store's result
// code (KeychainItems::status*).
class DeviceIdentityStoreError : public Error {
public:
    enum class Case {
        persistFailed,  // "The device identity could not be stored (<status>)."
        readFailed,     // "The device identity could not be read (<status>)."
    };
    static DeviceIdentityStoreError persistFailed(std::int32_t status);
    static DeviceIdentityStoreError readFailed(std::int32_t status);

    Case kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }

private:
    DeviceIdentityStoreError(Case c, std::int32_t status);
    Case kind_;
    std::int32_t status_;
};

}  // namespace vantle
