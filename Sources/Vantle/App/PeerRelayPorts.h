#pragma once

// The running app's ports of the peer relay polls: peer secret-entry requests and their replies,
// and custody pairing offers. They share the device confirmations' identity, registry, relay and
// queue, so the app wires them in one place.

#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Relay/RelayListingCycle.h"
#include "Vantle/App/VaultDesks.h"

#include <memory>

namespace vantle {

// Fills the polls' ports of the three families from the device confirmation ports already set in
// `groups`; `production` places what peers enter for this device's own requests.
// `relayRotation` is the runtime loop's rotation their relay clients share.
void installPeerRelayPorts(GroupDesks::Ports& groups, AssistDesks::Ports& assist, CustodyDesks::Ports& custody,
                           std::shared_ptr<const TollhouseClient> production, std::shared_ptr<RelayListingCycle> relayRotation = nullptr);

}  // namespace vantle
