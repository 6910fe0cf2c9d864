#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

class HumanAccessSessionError : public Error {
public:
    enum class Case {
        authenticationInProgress,  // "Device authentication is already in progress."
        interruptedByLock,         // "The device locked before authentication completed."
    };
    explicit HumanAccessSessionError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const HumanAccessSessionError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
