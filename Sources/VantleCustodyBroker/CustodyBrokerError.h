#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

enum class CustodyBrokerErrorCase { keychain, protocolFailure };

// The broker's own error: a Keychain failure (with its result code) or a stored item or message
// that breaks the broker's protocol. The engine answers both with a refused outcome.
class CustodyBrokerError : public CaseDetailError<CustodyBrokerErrorCase, std::int32_t> {
public:
    static CustodyBrokerError keychain(std::int32_t status);
    static CustodyBrokerError protocolFailure();

    // The Keychain result code of a keychain error, else 0.
    std::int32_t status() const noexcept { return detail(); }

private:
    CustodyBrokerError(Case c, std::int32_t status);
};

}  // namespace vantle
