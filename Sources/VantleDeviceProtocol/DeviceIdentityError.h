#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// The failures of device keys and wrapped envelopes. what() is the fixed sentence, shown and
// logged as it stands.
class DeviceIdentityError : public Error {
public:
    enum class Case {
        invalidPublicKey,  // "The device public key is malformed."
        unwrapFailed,      // "The envelope could not be authenticated with this device key."
    };
    explicit DeviceIdentityError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

}  // namespace vantle
