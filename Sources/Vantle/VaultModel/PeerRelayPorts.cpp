/*
 * Wires three consumers of the relay into the model's dependencies: the peer secret entry desk,
 * the custody offer poll and the peer secret reply poll. Much of what they need is copied from the
 * device confirmation ports, so those have to be filled before this runs. The entry desk and the
 * offer poll work through the relay client found there, while the reply poll gets a client of its
 * own for the current relay address.
 */
#include "Vantle/VaultModel/PeerRelayPorts.h"

#include "Vantle/DeviceRequests/TollhousePeerSecretEntryPlacer.h"
#include "Vantle/DeviceRequests/URLSessionRelayTransport.h"
#include "Vantle/Groups/CustodyPairingRuntime.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantlePlatform/BundleLayout.h"

#include <exception>
#include <string>

namespace vantle {

void installPeerRelayPorts(VaultModel::Dependencies& dependencies, std::shared_ptr<const TollhouseClient> production) {
    const DeviceConfirmationDesk::Ports& shared = dependencies.deviceConfirmation;
    PeerSecretEntryDesk::Ports& entry = dependencies.peerSecretEntry;
    entry.identity = shared.identity;
    entry.groups = shared.groups;
    entry.mayHaveGroups = shared.mayHaveGroups;
    entry.relay = shared.relay;
    entry.background = shared.background;

    CustodyOfferPoll::Ports& offers = dependencies.custodyOffers;
    // Unlike the other two, this poll does not reuse the shared identity port: it loads or creates
    // the identity together with its protection.
    offers.identity = [] { return DeviceIdentityStore(Locations::mainBundleURL()).loadOrCreateWithProtection(); };
    offers.groups = shared.groups;
    offers.mayHaveGroups = shared.mayHaveGroups;
    offers.storedOffers = [] { return CustodyPairingStore().records<CustodyPairingOffer>(); };
    offers.background = shared.background;
    const std::string relayURL = RelayBaseURL::current();
    // With no shared relay the offer callback is not set here. Otherwise it keeps its own
    // reference to the relay and builds a new runtime on each call.
    if (shared.relay) {
        offers.receiveOffers = [relay = shared.relay](const SecretGroup& group, const LoadedDeviceIdentity& recipient, BridgeDate now) {
            const CustodyPairingRuntime runtime(std::make_shared<RelayCustodyPairingTransport>(*relay), CustodyPairingStore(), GroupRegistry());
            return runtime.receiveOffers(group, recipient, now);
        };
    }

    PeerSecretReplyPoll::Ports& replies = dependencies.peerSecretReplies;
    replies.identity = shared.identity;
    replies.groups = shared.groups;
    replies.background = shared.background;
    // An empty relay address leaves the reply poll without a client from here.
    if (!relayURL.empty()) replies.relay = std::make_shared<const RelayClient>(std::make_shared<const URLSessionRelayTransport>(relayURL));
    replies.placer = [production](const std::string& operatorID) -> std::shared_ptr<const PeerSecretEntryPlacing> {
        return std::make_shared<const TollhousePeerSecretEntryPlacer>(production, operatorID);
    };
    try {
        replies.store.emplace(OutboundPeerSecretEntryStore::defaultDirectory());
    } catch (const std::exception&) {
        // No home folder: this device keeps no outgoing requests to collect for.
    }
}

}  // namespace vantle
