#pragma once

// One presence exchange of this computer with the peers of its groups, over the relay:
//   - this computer's own public key is retained on its device row in every group it is in;
//   - key cards (when asked) and one sealed heartbeat go to every peer device;
//   - what peers addressed to this computer is fetched: their key cards retain their keys, their
//     heartbeats are opened and become observations.
// The runtime keeps no state between ticks: the caller owns the seen-nonce set and merges the
// observations into the ledger. The only file a tick writes is the group registry.
//
// A tick blocks on the relay: callers run it off the main thread (the app's presence loop on its
// background pool, a lane on its worker thread). Its relay requests run strictly one after
// another. It takes no lock of its own; every registry change is one locked read-change-write of
// the group as stored, so a tick never undoes what another process wrote meanwhile (a member a
// join admitted, a retired device, a key another tick retained).

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleRelayProtocol/PresenceAggregation.h"
#include "VantleRelayProtocol/RelayMailbox.h"

#include <set>
#include <string>
#include <vector>

namespace vantle {

class PresenceRuntime {
public:
    // The seen-nonce set is trimmed to this many once it reaches trimThreshold.
    static constexpr std::size_t trimThreshold = 501;
    static constexpr std::size_t trimmedSize = 250;

    // Throws std::invalid_argument without a relay mailbox.
    PresenceRuntime(std::shared_ptr<const RelayMailbox> relay, GroupRegistry registry);

    const RelayMailbox& relay() const noexcept { return *relay_; }
    const GroupRegistry& registry() const noexcept { return registry_; }

    // The whole exchange; returns one observation per accepted heartbeat, in order of acceptance.
    // Throws RecoveryIsolationLeaseError while a recovery isolation lease is active (before
    // anything is read), the registry's errors, and the errors of making or packing a key card.
    // Every failure of the relay or of a peer's document is absorbed.
    std::vector<PresenceDeviceObservation> tick(const DeviceIdentity& device, bool appearOnline, bool voiceReceiveEnabled,
                                                bool shouldSendKeyCards, std::set<std::string>& seenNonces,
                                                const std::vector<std::string>& healthTokens, BridgeDate now) const;

    // Retains this computer's own key (no label) in every group whose parties list it, and
    // returns the groups as read afterwards. Throws the registry's and the retention's errors.
    std::vector<SecretGroup> retainLocalPublicKey(const DeviceIdentity& device) const;

    // Replaces a set of trimThreshold or more nonces by trimmedSize of its members.
    static void trimSeenNonces(std::set<std::string>& seenNonces);

private:
    void acceptKeyCard(const StoredRelayEnvelope& envelope, SecretGroup& working) const;
    std::shared_ptr<const RelayMailbox> relay_;
    GroupRegistry registry_;
};

}  // namespace vantle
