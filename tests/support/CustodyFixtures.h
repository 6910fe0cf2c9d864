#pragma once

// What the custody channel tests share: the case of the CustodyProtocolError a call throws.

#include "VantleCustodyProtocol/CustodyProtocolError.h"

#include <functional>
#include <optional>

namespace vantle::CustodyFixture {

// The case of the CustodyProtocolError the body throws; nothing when it returns.
inline std::optional<CustodyProtocolError::Case> failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const CustodyProtocolError& error) {
        return error.kind();
    }
    return std::nullopt;
}

}  // namespace vantle::CustodyFixture
