#pragma once

// The one-operation custody interface: one request in, the broker's answer out. The broker
// client and the resident read cache implement it; the value store and the app's Keychain-like
// stores hold one.

#include "VantleCustodyProtocol/CustodyRequest.h"
#include "VantleCustodyProtocol/CustodyResponse.h"

namespace vantle {

class CustodyBrokerRequesting {
public:
    virtual ~CustodyBrokerRequesting() = default;
    // Callable from several threads at once.
    virtual CustodyResponse perform(const CustodyRequest& request) = 0;
};

}  // namespace vantle
