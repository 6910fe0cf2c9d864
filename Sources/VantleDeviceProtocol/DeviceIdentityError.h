#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class DeviceIdentityErrorCase {
    invalidPublicKey,  // "The device public key is malformed."
    unwrapFailed,      // "The envelope could not be authenticated with this device key."
};

// The failures of device keys and wrapped envelopes. what() is the fixed sentence, shown and
// logged as it stands.
class DeviceIdentityError : public CaseError<DeviceIdentityErrorCase> {
public:
    explicit DeviceIdentityError(Case c);
};

}  // namespace vantle
