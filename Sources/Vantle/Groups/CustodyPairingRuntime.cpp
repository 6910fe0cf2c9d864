#include "Vantle/Groups/CustodyPairingRuntime.h"

#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/CustodyPairingError.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string_view>

namespace vantle {

namespace {

bool holdsKeyId(const std::vector<std::string>& ids, std::string_view id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The check every operation starts with; returns the local key id.
std::string assertEligibleLocalIdentity(const LoadedDeviceIdentity& identity, const SecretGroup& group) {
    if (!DeviceIdentityProtections::custodyEligible(identity.protection))
        throw GroupCustodyError(GroupCustodyError::Case::unsupportedDeviceProtection);
    std::string keyId = localKeyId(identity);
    if (!holdsKeyId(groupDeviceIds(group), keyId)) throw CustodyPairingError(CustodyPairingError::Case::wrongParticipant);
    return keyId;
}

// A row is re-added when a retired device joins again, with a new `addedAt` and no verification.
// A pairing finished before that speaks for the row that was retired, not for this one: its
// documents stay valid forever, so without this check the device could post them again and be
// verified with no words compared. The allowance is the clock difference between two computers
// that the documents already tolerate; a genuine pairing comes minutes after the join.
constexpr std::chrono::seconds rowClockAllowance{60};

bool predatesARow(BridgeDate pairedAt, const SecretGroup& group, std::initializer_list<std::string_view> keyIds) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            for (std::string_view keyId : keyIds)
                if (device.id == keyId && pairedAt + rowClockAllowance < device.addedAt) return true;
    return false;
}

bool predatesItsRows(const CustodyPairingReceipt& receipt, const SecretGroup& group) {
    return predatesARow(receipt.finalizedAt, group, {receipt.offer.initiatorKeyId, receipt.responderConfirmation.responderKeyId});
}

}  // namespace

std::string localKeyId(const LoadedDeviceIdentity& identity) { return identity.identity->publicKey().keyID(); }

std::vector<std::string> groupDeviceIds(const SecretGroup& group) {
    std::vector<std::string> ids;
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices) ids.push_back(device.id);
    return ids;
}

CustodyPairingOffer CustodyPairingRuntime::sendOffer(const SecretGroup& group, const LoadedDeviceIdentity& initiator,
                                                     const std::string& recipientKeyId, BridgeDate now) const {
    const std::string keyId = assertEligibleLocalIdentity(initiator, group);
    if (recipientKeyId == keyId || !holdsKeyId(groupDeviceIds(group), recipientKeyId))
        throw CustodyPairingError(CustodyPairingError::Case::wrongParticipant);
    CustodyPairingOffer offer = CustodyPairingCeremony::makeOffer(group.id, *initiator.identity, recipientKeyId, now, offerLifetimeSeconds);
    // Stored before it is posted: an offer whose post fails is never seen and runs out.
    store_.save(offer, offer.ceremonyId);
    transport_->postOffer(offer);
    return offer;
}

std::vector<CustodyPairingOffer> CustodyPairingRuntime::receiveOffers(const SecretGroup& group, const LoadedDeviceIdentity& recipient,
                                                                      BridgeDate now) const {
    const std::string keyId = assertEligibleLocalIdentity(recipient, group);
    const std::vector<std::string> deviceIds = groupDeviceIds(group);
    std::vector<CustodyPairingOffer> offers;
    for (StoredCustodyPairingOffer& fetched : transport_->fetchOffers(GroupId(group.id), DeviceKeyId(keyId))) {
        try {
            CustodyPairingCeremony::validate(fetched.offer, group.id, keyId, now);
        } catch (const Error&) {
            continue;
        }
        if (!holdsKeyId(deviceIds, fetched.offer.initiatorKeyId)) continue;
        store_.save(fetched.offer, fetched.offer.ceremonyId);
        transport_->acknowledge(fetched.envelopeId);
        offers.push_back(std::move(fetched.offer));
    }
    return offers;
}

void CustodyPairingRuntime::confirm(const CustodyPairingOffer& offer, const SecretGroup& group, const LoadedDeviceIdentity& responder,
                                    BridgeDate now) const {
    assertEligibleLocalIdentity(responder, group);
    const CustodyPairingResponderConfirmation confirmation =
        CustodyPairingCeremony::confirmAsResponder(offer, *responder.identity, group.id, now);
    store_.save(offer, offer.ceremonyId);
    store_.save(confirmation, confirmation.ceremonyId);
    transport_->postConfirmation(confirmation);
}

std::vector<StoredCustodyPairingConfirmation> CustodyPairingRuntime::receiveConfirmations(const SecretGroup& group,
                                                                                          const LoadedDeviceIdentity& initiator) const {
    const std::string keyId = assertEligibleLocalIdentity(initiator, group);
    std::vector<StoredCustodyPairingConfirmation> confirmations;
    for (StoredCustodyPairingConfirmation& fetched : transport_->fetchConfirmations(GroupId(group.id), DeviceKeyId(keyId))) {
        // A ceremony id that cannot name a record cannot answer an offer of ours.
        if (!Uuid::isCanonicalLowercase(fetched.confirmation.ceremonyId)) continue;
        const auto offer = store_.load<CustodyPairingOffer>(fetched.confirmation.ceremonyId);
        if (!offer || offer->initiatorKeyId != keyId) continue;
        if (predatesARow(fetched.confirmation.confirmedAt, group, {offer->initiatorKeyId, fetched.confirmation.responderKeyId})) continue;
        try {
            // A trial at the confirmation's own time: does it answer this offer, made in time?
            (void)CustodyPairingCeremony::finalizeAsInitiator(*offer, fetched.confirmation, *initiator.identity, group.id,
                                                              fetched.confirmation.confirmedAt + std::chrono::milliseconds(1));
        } catch (const Error&) {
            continue;
        }
        // One confirmation per ceremony is kept; another one of the same ceremony cannot be saved
        // and would otherwise end every later call with the store's conflict.
        if (const auto kept = store_.load<CustodyPairingResponderConfirmation>(fetched.confirmation.ceremonyId);
            kept && *kept != fetched.confirmation)
            continue;
        store_.save(fetched.confirmation, fetched.confirmation.ceremonyId);
        confirmations.push_back(std::move(fetched));
    }
    return confirmations;
}

void CustodyPairingRuntime::finalize(const StoredCustodyPairingConfirmation& confirmation, const SecretGroup& group,
                                     const LoadedDeviceIdentity& initiator, BridgeDate now) const {
    const std::string keyId = assertEligibleLocalIdentity(initiator, group);
    const std::string& ceremonyId = confirmation.confirmation.ceremonyId;
    const auto offer = store_.load<CustodyPairingOffer>(ceremonyId);
    if (!offer) throw CustodyPairingError(CustodyPairingError::Case::invalidOffer);
    std::optional<CustodyPairingReceipt> receipt = store_.load<CustodyPairingReceipt>(ceremonyId);
    if (receipt && receipt->responderConfirmation != confirmation.confirmation) {
        // Another confirmation of this ceremony was finalized already; this one cannot be.
        throw CustodyPairingError(CustodyPairingError::Case::invalidConfirmation);
    }
    const bool storedEarlier = receipt.has_value();
    if (receipt && predatesItsRows(*receipt, group)) throw CustodyPairingError(CustodyPairingError::Case::invalidReceipt);
    if (!receipt)
        receipt = CustodyPairingCeremony::finalizeAsInitiator(*offer, confirmation.confirmation, *initiator.identity, group.id, now);
    // Checked against the group before anything is kept or sent.
    const SecretGroup updated = CustodyPairingCeremony::applying(*receipt, group, keyId, now);
    if (!storedEarlier) store_.save(*receipt, receipt->offer.ceremonyId);
    transport_->postReceipt(*receipt);
    registry_.upsert(updated);
    transport_->acknowledge(confirmation.envelopeId);
}

std::vector<CustodyPairingReceipt> CustodyPairingRuntime::receiveReceipts(const SecretGroup& group, const LoadedDeviceIdentity& responder,
                                                                          BridgeDate now) const {
    const std::string keyId = assertEligibleLocalIdentity(responder, group);
    SecretGroup current = group;
    std::vector<CustodyPairingReceipt> receipts;
    for (StoredCustodyPairingReceipt& fetched : transport_->fetchReceipts(GroupId(group.id), DeviceKeyId(keyId))) {
        SecretGroup next;
        if (predatesItsRows(fetched.receipt, current)) continue;
        try {
            next = CustodyPairingCeremony::applying(fetched.receipt, current, keyId, now);
        } catch (const Error&) {
            continue;
        }
        current = std::move(next);
        store_.save(fetched.receipt, fetched.receipt.offer.ceremonyId);
        registry_.upsert(current);
        transport_->acknowledge(fetched.envelopeId);
        receipts.push_back(std::move(fetched.receipt));
    }
    return receipts;
}

}  // namespace vantle
