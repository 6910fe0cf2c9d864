#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class HumanAccessSessionErrorCase {
    authenticationInProgress,  // "Device authentication is already in progress."
    interruptedByLock,         // "The device locked before authentication completed."
};

class HumanAccessSessionError : public CaseError<HumanAccessSessionErrorCase> {
public:
    explicit HumanAccessSessionError(Case c);
    bool operator==(const HumanAccessSessionError& other) const noexcept { return equals(other); }
};

}  // namespace vantle
