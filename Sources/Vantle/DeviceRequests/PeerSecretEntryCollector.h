#pragma once

// One collection pass over the sealed replies waiting on the relay for this device: each is
// opened against the pending entries it may answer, the peer's decision is recorded, an entered
// value is claimed (compare-and-set awaiting -> placing) before production is contacted and then
// placed, and the reply is acknowledged once it has been dealt with. The lane runs a pass every
// 2 s while it waits; the running app runs one on its relay rotation. Both may run at once:
// only the collector that wins the claim places the value.
//
// The value exists only in this pass, between opening the reply and the production tool's input;
// it is never written, logged or put into an event. The relay calls and the production call run
// without the store lock. A pass blocks (relay and tool calls carry their own time limits), so
// callers run it off their main thread. It never throws.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "VantleRelayProtocol/RelayMailbox.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantle {

// Places an entered value in production; answers production's transaction id and the placed
// value's key id. Throws a sentence on failure.
class PeerSecretEntryPlacing {
public:
    struct Placement {
        std::string transactionId;
        std::optional<std::string> keyId;
    };
    virtual ~PeerSecretEntryPlacing() = default;
    virtual Placement place(const PeerSecretEntryRequest& request, const SecretBytes& value,
                            const PeerSecretEntryDecision& decision) const = 0;
};

struct PeerSecretEntryCollectionEvent {
    struct Placed {
        std::string requestId;
        std::string transactionId;
        std::optional<std::string> keyId;
        friend bool operator==(const Placed&, const Placed&) = default;
    };
    struct Declined {
        std::string requestId;
        friend bool operator==(const Declined&, const Declined&) = default;
    };
    struct Failed {
        std::string requestId;
        std::string message;  // at most 500 characters
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Ignored {
        std::optional<std::string> requestId;
        std::string reason;
        bool acknowledged = false;  // whether the collector asked the relay to delete the reply
        friend bool operator==(const Ignored&, const Ignored&) = default;
    };
    std::variant<Placed, Declined, Failed, Ignored> value;
    friend bool operator==(const PeerSecretEntryCollectionEvent&, const PeerSecretEntryCollectionEvent&) = default;
};

class PeerSecretEntryCollector {
public:
    // A device key id to the retained public key of that device, or nothing.
    using KeyLookup = std::function<std::optional<DevicePublicKey>(const std::string& deviceKeyId)>;
    using Clock = std::function<BridgeDate()>;

    PeerSecretEntryCollector(OutboundPeerSecretEntryStore store, std::shared_ptr<const RelayMailbox> relay,
                             std::shared_ptr<const DeviceIdentity> device, std::shared_ptr<const PeerSecretEntryPlacing> placer,
                             Clock clock = {});

    // One pass at `now`: expire overdue entries, take the live awaiting and placing entries as
    // candidates, fetch this device's envelopes of each of their groups (in order) and process
    // every "peer-secret-reply" among them. No candidates: no relay call.
    std::vector<PeerSecretEntryCollectionEvent> collect(const KeyLookup& retainedPublicKey, BridgeDate now) const;

private:
    PeerSecretEntryCollectionEvent process(const StoredRelayEnvelope& envelope, const std::vector<PendingPeerSecretEntry>& candidates,
                                           const KeyLookup& retainedPublicKey, BridgeDate now) const;
    void acknowledge(const StoredRelayEnvelope& envelope) const noexcept;
    // secureDirectory + transition; nothing when either throws.
    std::optional<bool> tryTransition(const std::string& requestId, PendingPeerSecretEntry::State from,
                                      const std::function<PendingPeerSecretEntry(PendingPeerSecretEntry)>& change) const;

    OutboundPeerSecretEntryStore store_;
    std::shared_ptr<const RelayMailbox> relay_;
    std::shared_ptr<const DeviceIdentity> device_;
    std::shared_ptr<const PeerSecretEntryPlacing> placer_;
    Clock clock_;
};

}  // namespace vantle
