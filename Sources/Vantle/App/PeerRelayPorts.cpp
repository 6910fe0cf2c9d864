/*
 * Fills the ports of the peer desks and polls in place, before the desk families are built from
 * them. Identity, group source, relay and background queue flow one way, out of the device
 * confirmation ports into the others, so those must be set before the call. Stores and clients
 * that belong to this device are made here too, some at once and some by a lambda each time a poll
 * asks. What depends on a relay or a home folder is filled only when that is there, and the rest
 * is wired regardless.
 */
#include "Vantle/App/PeerRelayPorts.h"

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Assist/AccessObservationEmitter.h"
#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/OutboundAccessObservationProcessor.h"
#include "Vantle/DeviceRequests/TollhousePeerSecretEntryPlacer.h"
#include "Vantle/Groups/CustodyPairingRuntime.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantlePlatform/Files/BundleLayout.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

void installPeerRelayPorts(GroupDesks::Ports& groups, AssistDesks::Ports& assist, CustodyDesks::Ports& custody,
                           std::shared_ptr<const TollhouseClient> production, std::shared_ptr<RelayListingCycle> relayRotation) {
    // The assignments below copy the values as they stand now, so a later change to the device
    // confirmation ports does not reach the other desks. GroupDesks::make moves these ports away,
    // which is why this has to run first.
    const DeviceConfirmationDesk::Ports& shared = groups.deviceConfirmation;
    PeerSecretEntryDesk::Ports& entry = groups.peerSecretEntry;
    entry.identity = shared.identity;
    entry.groups = shared.groups;
    entry.mayHaveGroups = shared.mayHaveGroups;
    entry.relay = shared.relay;
    entry.background = shared.background;
    // One memory of answered peer requests, in the protected state, for both desks that show them.
    const auto answered = std::make_shared<const AnsweredRequestStore>();
    entry.answered = answered;
    assist.accessApproval.answered = answered;

    CustodyOfferPoll::Ports& offers = custody.custodyOffers;
    // Loaded anew on each call, unlike the reply and response polls below, which take the shared
    // identity source.
    offers.identity = [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreateWithProtection(); };
    offers.groups = shared.groups;
    offers.mayHaveGroups = shared.mayHaveGroups;
    offers.storedOffers = [] { return CustodyPairingStore().records<CustodyPairingOffer>(); };
    offers.background = shared.background;
    const std::string relayURL = RelayBaseURL::current();
    // Without a relay, receiveOffers keeps whatever the caller set.
    if (shared.relay) {
        offers.receiveOffers = [relay = shared.relay](const SecretGroup& group, const LoadedDeviceIdentity& recipient, BridgeDate now) {
            // The runtime and its stores live for one call. The lambda holds its own handle to the
            // relay, since `shared` is a reference that ends with this function.
            const CustodyPairingRuntime runtime(std::make_shared<RelayCustodyPairingTransport>(relay), CustodyPairingStore(),
                                                GroupRegistry());
            return runtime.receiveOffers(group, recipient, now);
        };
    }

    PeerSecretReplyPoll::Ports& replies = groups.peerSecretReplies;
    replies.identity = shared.identity;
    replies.groups = shared.groups;
    replies.background = shared.background;
    if (!relayURL.empty()) {
        // The replies get a mailbox of their own, built on the rotation passed in, instead of
        // shared.relay. With an empty URL replies.relay is not touched.
        replies.relay = std::make_shared<const HTTPRelayMailbox>(relayURL, std::move(relayRotation));
    }
    replies.placer = [production](const std::string& operatorID) -> std::shared_ptr<const PeerSecretEntryPlacing> {
        return std::make_shared<const TollhousePeerSecretEntryPlacer>(production, operatorID);
    };
    try {
        // If the constructor throws, the optional stays empty, and the rest of the wiring goes on.
        replies.store.emplace();
    } catch (const std::exception&) {
        // No home folder: this device keeps no outgoing requests to collect for.
    }

    // This computer's own access requests and its grants to reach peers: the same identity,
    // registry, relay and queue; each approval and each reconciliation builds a fresh client of
    // the account's production tool.
    const auto freshConnector = []() -> std::unique_ptr<AssistConnectorClient> {
        return std::make_unique<TollhouseAssistConnectorClient>(TollhouseClient(TollhouseRunner::forCurrentAccount()));
    };
    OutboundAccessResponsePoll::Ports& responses = assist.outboundAccessResponses;
    responses.identity = shared.identity;
    responses.groups = shared.groups;
    responses.relay = shared.relay;
    responses.background = shared.background;
    responses.connector = freshConnector;
    responses.processObservation = OutboundAccessObservationProcessor::process;
    responses.appVersion = [] {
        std::optional<std::string> version = AccessObservationEmitter::currentAppVersion();
        // An empty version string becomes no value, so the poll meets a single form of "unknown".
        if (version && version->empty()) version.reset();
        return version;
    };
    AssistConnectorDesk::Ports& connector = assist.assistConnector;
    connector.connector = freshConnector;
    connector.background = shared.background;
    try {
        // One try covers the three stores in order: if `requests` throws, neither grants store is
        // attempted, while a throw from a later one leaves the earlier ones filled.
        responses.requests.emplace();
        responses.grants.emplace();
        connector.grants.emplace();
    } catch (const std::exception&) {
        // No home folder: this device holds no outbound request or grant.
    }
}

}  // namespace vantle
