#pragma once

// Custody pairing of two devices of one group, in signed steps, on values only:
//   1. the initiator A makes an offer to B's key id (makeOffer) and sends it;
//   2. B checks it (validate(offer)), its person compares the six words, and B answers with a
//      signed confirmation (confirmAsResponder);
//   3. A's person compares the same words; A finalizes into the two-sided receipt
//      (finalizeAsInitiator) and applies it to its own copy of the group (applying);
//   4. B applies the same receipt to its own copy.
// Both copies then mark both devices custody-verified at the receipt's finalizedAt. Every check
// runs in a fixed order and throws CustodyPairingError at the first failure; the bridge encoder's
// errors, signing errors and the group errors of PairingCeremony::confirmCustodyPairing pass
// through. The times written into documents are rounded down to whole seconds; the `now` of a
// check is used as given.

#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantleDeviceProtocol/CustodyPairingError.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <string>
#include <string_view>

namespace vantle::CustodyPairingCeremony {

// The offer lifetime callers pass, in seconds.
inline constexpr double defaultTTL = 900;

// A signed offer from the initiator to the device recipientKeyId, with a fresh lowercase UUID
// ceremony id and 32 fresh nonce bytes; expiresAt is the rounded createdAt plus ttl. A ttl
// outside [60, 86400] seconds, or not a number, is invalidOffer. Neither id is checked here: the
// recipient's offer check does that.
CustodyPairingOffer makeOffer(std::string groupId, const DeviceIdentity& initiator, std::string recipientKeyId, BridgeDate createdAt,
                              double ttl);

// The offer check: label, canonical lowercase ceremony id, group, recipient, initiator key id,
// initiator not the recipient, 32-byte nonce, a lifetime of at most a day, creation at most 60 s
// after now (all invalidOffer), now before expiresAt (expired), then the signature (invalidOffer).
// Stateless: the same offer passes every time until it expires.
void validate(const CustodyPairingOffer& offer, std::string_view expectedGroupId, std::string_view expectedRecipientKeyId, BridgeDate now);

// The responder's signed confirmation, after the offer check at the rounded confirmedAt with the
// responder as the expected recipient (its errors pass through).
CustodyPairingResponderConfirmation confirmAsResponder(const CustodyPairingOffer& offer, const DeviceIdentity& responder,
                                                       std::string_view expectedGroupId, BridgeDate confirmedAt);

// The confirmation check against its offer; every failure is invalidConfirmation. confirmedAt must
// lie in [offer createdAt, now] and before the offer's expiry: no clock skew is allowed here.
void validate(const CustodyPairingResponderConfirmation& responderConfirmation, const CustodyPairingOffer& offer, BridgeDate now);

// The two-sided receipt. wrongParticipant when initiator is not the offer's initiator, before any
// other check; then the offer and confirmation checks at the rounded finalizedAt.
CustodyPairingReceipt finalizeAsInitiator(const CustodyPairingOffer& offer,
                                          const CustodyPairingResponderConfirmation& responderConfirmation, const DeviceIdentity& initiator,
                                          std::string_view expectedGroupId, BridgeDate finalizedAt);

// The receipt check on either device: wrongParticipant for a third device; the nested offer is
// checked at the earlier of finalizedAt and now, so a receipt finalized in time stays valid after
// the offer expires; then the nested confirmation at finalizedAt; then the receipt itself
// (invalidReceipt).
void validate(const CustodyPairingReceipt& receipt, std::string_view expectedGroupId, std::string_view localDeviceKeyId, BridgeDate now);

// The receipt checked against the group's id, then both devices marked custody-verified at
// finalizedAt (PairingCeremony::confirmCustodyPairing, initiator first). Returns the changed copy;
// the group passed in is never changed.
SecretGroup applying(const CustodyPairingReceipt& receipt, const SecretGroup& group, std::string_view localDeviceKeyId, BridgeDate now);

// "custody_pairing_offer_" and the lowercase hex SHA-256 of the whole offer's bridge encoding
// (86 characters); "custody_pairing_confirmation_" likewise over the whole responder confirmation
// (93 characters). Any change, a signature included, changes the id.
std::string offerID(const CustodyPairingOffer& offer);
std::string confirmationID(const CustodyPairingResponderConfirmation& responderConfirmation);

}  // namespace vantle::CustodyPairingCeremony
