#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

// The broker's own error: a Keychain failure (with its result code) or a stored item or message
// that breaks the broker's protocol. The engine answers both with a refused outcome.
class CustodyBrokerError : public Error {
public:
    enum class Case { keychain, protocolFailure };

    static CustodyBrokerError keychain(std::int32_t status);
    static CustodyBrokerError protocolFailure();

    Case kind() const noexcept { return kind_; }
    // The Keychain result code of a keychain error, else 0.
    std::int32_t status() const noexcept { return status_; }

private:
    CustodyBrokerError(Case c, std::int32_t status);
    Case kind_;
    std::int32_t status_;
};

}  // namespace vantle
