#pragma once

// The engine of a two-sided custody pairing between two devices of a group: it builds, checks,
// stores and exchanges the offer, the responder confirmation and the receipt, and writes the
// group registry when a receipt is applied. It keeps no state of its own; each operation takes
// the group and this device's loaded identity. Every operation first requires an identity whose
// key is not in the file fallback (GroupCustodyError unsupportedDeviceProtection) and that is a
// device of the group (CustodyPairingError wrongParticipant).
//
// Anyone can post to the relay. So a fetched document that fails its own checks (signature,
// group, participants, times, a ceremony id that is not a lowercase UUID) is passed over and left
// on the relay for its life to end: it neither stops the documents behind it nor changes a record
// or the registry. Failures of the record store, the registry and the relay still end the call;
// what was finished before stays in place, and running the call again is safe.
//
// A device row of the group that was added (or added again after a retirement) after a pairing
// finished is not verified by that pairing: a confirmation or receipt made more than a minute
// before either participant's row was added is passed over, and finalize refuses a stored receipt
// of that kind (CustodyPairingError invalidReceipt).
//
// Operations block on the relay; callers on the main thread run them on a background helper.

#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/CustodyPairingTransport.h"
#include "Vantle/Keychain/LoadedDeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class CustodyPairingRuntime {
public:
    // The offer's life: the ceremony is meant to happen while both people are on the call.
    static constexpr double offerLifetimeSeconds = 900;

    CustodyPairingRuntime(std::shared_ptr<CustodyPairingTransporting> transport, CustodyPairingStore store, GroupRegistry registry)
        : transport_(std::move(transport)), store_(std::move(store)), registry_(std::move(registry)) {}

    // Initiator: signs an offer to another device of the group, stores it, then posts it.
    CustodyPairingOffer sendOffer(const SecretGroup& group, const LoadedDeviceIdentity& initiator, const std::string& recipientKeyId,
                                  BridgeDate now) const;
    // Responder: the offers to this device that pass their checks, stored and acknowledged.
    std::vector<CustodyPairingOffer> receiveOffers(const SecretGroup& group, const LoadedDeviceIdentity& recipient, BridgeDate now) const;
    // Responder: signs the confirmation, stores offer and confirmation, posts the confirmation.
    void confirm(const CustodyPairingOffer& offer, const SecretGroup& group, const LoadedDeviceIdentity& responder, BridgeDate now) const;
    // Initiator: the confirmations that answer an offer of this device and would finalize,
    // stored; they stay on the relay until finalize acknowledges them.
    std::vector<StoredCustodyPairingConfirmation> receiveConfirmations(const SecretGroup& group,
                                                                       const LoadedDeviceIdentity& initiator) const;
    // Initiator: the receipt is stored and posted before the registry marks both devices, so the
    // registry never says verified while the responder cannot learn it. When a receipt for the
    // ceremony is stored already (an earlier finalize whose post failed), that same receipt is
    // posted again instead of a new one. Then the registry is written and the confirmation's
    // envelope acknowledged.
    void finalize(const StoredCustodyPairingConfirmation& confirmation, const SecretGroup& group, const LoadedDeviceIdentity& initiator,
                  BridgeDate now) const;
    // Responder: applies each valid receipt in turn, stores it, writes the registry and
    // acknowledges its envelope; returns the receipts applied.
    std::vector<CustodyPairingReceipt> receiveReceipts(const SecretGroup& group, const LoadedDeviceIdentity& responder,
                                                       BridgeDate now) const;

    const CustodyPairingStore& store() const noexcept { return store_; }
    const GroupRegistry& registry() const noexcept { return registry_; }

private:
    std::shared_ptr<CustodyPairingTransporting> transport_;
    CustodyPairingStore store_;
    // Holds no state; its writes serialise themselves.
    mutable GroupRegistry registry_;
};

// The key id of the identity's signing key.
std::string localKeyId(const LoadedDeviceIdentity& identity);
// The id of every device of every party, parties in order and devices in order.
std::vector<std::string> groupDeviceIds(const SecretGroup& group);

}  // namespace vantle
