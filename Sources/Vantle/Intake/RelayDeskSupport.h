#pragma once

// What the desks that answer a peer through the relay share: the relay they were given, and
// whether the device owner's check ended with the person's own cancel.

#include "Vantle/Relay/PairingRuntime.h"

#include <exception>
#include <memory>

namespace vantle::RelayDeskSupport {

// The relay; throws "No relay server is set for this installation" without one.
const PairingRuntime& requireRelay(const std::shared_ptr<const PairingRuntime>& relay);

// True when the owner's check failed only because the person cancelled it, which needs no message.
bool cancelledByPerson(const std::exception_ptr& failure);

}  // namespace vantle::RelayDeskSupport
