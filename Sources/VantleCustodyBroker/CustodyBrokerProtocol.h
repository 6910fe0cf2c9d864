#pragma once

#include "VantleCustodyBroker/CustodyBrokerEngine.h"
#include "VantleCustodyProtocol/CustodyProcessPipe.h"

namespace vantle::CustodyBrokerProtocol {

// The broker side of one transaction: bootstrap in, hello out, one sealed request in, one sealed
// response out. Any failure ends the run with its error and nothing more is sent. Plaintext,
// request and response are wiped on every path.
void runOnce(CustodyProcessPipe& pipe, const CustodyBrokerEngine& engine);

}  // namespace vantle::CustodyBrokerProtocol
