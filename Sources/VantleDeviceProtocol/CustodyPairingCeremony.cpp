/*
 * Makes and checks the signed messages by which two devices of a group verify each other, and
 * applies the finished receipt to a group. Each message carries a digest of the one before it: the
 * responder's confirmation names the offer, the initiator's confirmation names the responder's,
 * and the receipt id covers all three with the final time. Each step that answers a message first
 * runs the checks for what it received. No state is kept between calls, so the documents, the
 * expected ids and the time passed in decide the result.
 */
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"

#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <chrono>

namespace vantle::CustodyPairingCeremony {

namespace {

using Case = CustodyPairingError::Case;

constexpr std::size_t custodyPairingNonceBytes = 32;
// These two bound the ttl given to makeOffer. A received offer is held to the maximum below, but
// not to this minimum: its expiry need only be later than its creation.
constexpr double custodyPairingMinimumTTL = 60;
constexpr double custodyPairingMaximumTTL = 86400;
constexpr std::chrono::seconds custodyPairingMaximumLifetime{86400};
constexpr std::chrono::seconds custodyPairingCreationSkew{60};

[[noreturn]] void refuseCustodyPairing(Case c) { throw CustodyPairingError(c); }

// Compares by Unicode canonical equivalence, not byte by byte: an "é" written as one code point
// equals an "e" followed by a combining accent.
bool sameText(std::string_view a, std::string_view b) { return Unicode::canonicallyEquivalent(a, b); }

// The instant at the whole number of seconds since the epoch, rounded toward the past.
BridgeDate wholeSeconds(BridgeDate time) { return std::chrono::floor<std::chrono::seconds>(time); }

// The id is the prefix plus 64 hex digits, so a receipt id has 24 + 64 = 88 characters. The digest
// is taken over the bridge encoding, so both devices must encode equal fields to equal bytes to
// arrive at the same id.
std::string prefixedDigest(std::string_view prefix, const BridgeJSONValue& value) {
    const Sha256Digest digest = Sha256::hash(BridgeJSON::encode(value));
    return std::string(prefix) + Hex::encode(ByteView(digest.data(), digest.size()));
}

// The signing payload of a document: its bridge form without its label and signature, built from
// field values so that a verifier encodes the fields it holds, never the bytes it received.
template <class Document>
Bytes signingPayload(const Document& document) {
    // Signer and verifier both come through here. Leaving out the signature lets the payload be
    // the same before signing, when that field is still unset, and after it. The label is left out
    // as well, which is why each validate compares schemaVersion on its own.
    BridgeJSONValue::Object members = *DocumentFields::encode(document).objectValue();
    members.erase("schemaVersion");
    members.erase("signature");
    return BridgeJSON::encode(BridgeJSONValue(std::move(members)));
}

// Hand-written: the receipt id digests a document made of the ceremony's three messages and its time.
std::string receiptID(const CustodyPairingOffer& offer, const CustodyPairingResponderConfirmation& responderConfirmation,
                      const CustodyPairingInitiatorConfirmation& initiatorConfirmation, BridgeDate finalizedAt) {
    // The receipt's own label and id are not part of this digest; the id could not contain itself.
    // The three messages go in with their signatures, so they must be signed before this is
    // called.
    BridgeJSONValue base = BridgeJSONValue::object();
    base.set("offer", offer.toJSON());
    base.set("responderConfirmation", responderConfirmation.toJSON());
    base.set("initiatorConfirmation", initiatorConfirmation.toJSON());
    base.set("finalizedAt", finalizedAt);
    return prefixedDigest("custody_pairing_receipt_", base);
}

}  // namespace

std::string offerID(const CustodyPairingOffer& offer) { return prefixedDigest("custody_pairing_offer_", offer.toJSON()); }

std::string confirmationID(const CustodyPairingResponderConfirmation& responderConfirmation) {
    return prefixedDigest("custody_pairing_confirmation_", responderConfirmation.toJSON());
}

CustodyPairingOffer makeOffer(std::string groupId, const DeviceIdentity& initiator, std::string recipientKeyId, BridgeDate createdAt,
                              double ttl) {
    // Written so that a NaN fails too.
    if (!(ttl >= custodyPairingMinimumTTL && ttl <= custodyPairingMaximumTTL)) refuseCustodyPairing(Case::invalidOffer);
    CustodyPairingOffer offer;
    // Rounding comes first because expiresAt is computed from the rounded time. With createdAt
    // 1000.7 and a ttl of 900, the offer says 1000 and 1900.
    offer.createdAt = wholeSeconds(createdAt);
    offer.pairingNonce = SecureRandom::bytes(custodyPairingNonceBytes);
    offer.ceremonyId = Uuid::random();
    offer.groupId = std::move(groupId);
    offer.initiatorPublicKey = initiator.publicKey();
    offer.initiatorKeyId = initiator.publicKey().keyID();
    offer.recipientKeyId = std::move(recipientKeyId);
    offer.expiresAt = offer.createdAt + std::chrono::duration_cast<BridgeDate::duration>(std::chrono::duration<double>(ttl));
    // Signing comes last, since a field set after it would not be covered and the offer would fail
    // its own check.
    offer.signature = initiator.sign(signingPayload(offer));
    return offer;
}

void validate(const CustodyPairingOffer& offer, std::string_view expectedGroupId, std::string_view expectedRecipientKeyId, BridgeDate now) {
    if (!sameText(offer.schemaVersion, CustodyPairingOffer::schemaVersionLabel)) refuseCustodyPairing(Case::invalidOffer);
    if (!Uuid::isCanonicalLowercase(offer.ceremonyId)) refuseCustodyPairing(Case::invalidOffer);
    if (!sameText(offer.groupId, expectedGroupId)) refuseCustodyPairing(Case::invalidOffer);
    if (!sameText(offer.recipientKeyId, expectedRecipientKeyId)) refuseCustodyPairing(Case::invalidOffer);
    // Ties the stated key id to the key carried in the offer. The signature check below uses that
    // key, so without this line a valid signature would say nothing about the device named by the
    // id.
    if (!sameText(offer.initiatorKeyId, offer.initiatorPublicKey.keyID())) refuseCustodyPairing(Case::invalidOffer);
    if (sameText(offer.initiatorKeyId, offer.recipientKeyId)) refuseCustodyPairing(Case::invalidOffer);
    if (offer.pairingNonce.size() != custodyPairingNonceBytes) refuseCustodyPairing(Case::invalidOffer);
    if (!(offer.expiresAt > offer.createdAt)) refuseCustodyPairing(Case::invalidOffer);
    // A lifetime of exactly 86400 s passes. The limit is repeated here because a received offer
    // states two dates and no ttl.
    if (offer.expiresAt - offer.createdAt > custodyPairingMaximumLifetime) refuseCustodyPairing(Case::invalidOffer);
    // Allows for an initiator whose clock runs ahead: with now at 1000, an offer created at 1060
    // passes and one created at 1061 does not.
    if (offer.createdAt > now + custodyPairingCreationSkew) refuseCustodyPairing(Case::invalidOffer);
    // The expiry instant itself is too late: an offer that expires at 1900 passes at 1899 and is
    // expired at 1900. As the signature is checked afterwards, an expired offer with a bad
    // signature reports expired.
    if (!(now < offer.expiresAt)) refuseCustodyPairing(Case::expired);
    if (!offer.initiatorPublicKey.isValidSignature(offer.signature, signingPayload(offer))) {
        refuseCustodyPairing(Case::invalidOffer);
    }
}

CustodyPairingResponderConfirmation confirmAsResponder(const CustodyPairingOffer& offer, const DeviceIdentity& responder,
                                                       std::string_view expectedGroupId, BridgeDate confirmedAt) {
    const BridgeDate confirmed = wholeSeconds(confirmedAt);
    const std::string responderKeyId = responder.publicKey().keyID();
    // The responder's own key id is the expected recipient, so an offer addressed to another
    // device fails as invalidOffer and nothing gets signed.
    validate(offer, expectedGroupId, responderKeyId, confirmed);
    CustodyPairingResponderConfirmation confirmation;
    // The digest covers the whole offer, signature included, so this confirmation cannot be
    // matched with another offer, even one that differs in a single field.
    confirmation.offerId = offerID(offer);
    confirmation.ceremonyId = offer.ceremonyId;
    confirmation.groupId = offer.groupId;
    confirmation.initiatorKeyId = offer.initiatorKeyId;
    confirmation.responderKeyId = responderKeyId;
    confirmation.responderPublicKey = responder.publicKey();
    confirmation.confirmedAt = confirmed;
    confirmation.signature = responder.sign(signingPayload(confirmation));
    return confirmation;
}

void validate(const CustodyPairingResponderConfirmation& responderConfirmation, const CustodyPairingOffer& offer, BridgeDate now) {
    const CustodyPairingResponderConfirmation& c = responderConfirmation;
    if (!sameText(c.schemaVersion, CustodyPairingResponderConfirmation::schemaVersionLabel)) {
        refuseCustodyPairing(Case::invalidConfirmation);
    }
    // The id is recomputed from the offer in hand and not taken from a message, so a confirmation
    // of any other offer stops here.
    if (!sameText(c.offerId, offerID(offer))) refuseCustodyPairing(Case::invalidConfirmation);
    if (!sameText(c.ceremonyId, offer.ceremonyId)) refuseCustodyPairing(Case::invalidConfirmation);
    if (!sameText(c.groupId, offer.groupId)) refuseCustodyPairing(Case::invalidConfirmation);
    if (!sameText(c.initiatorKeyId, offer.initiatorKeyId)) refuseCustodyPairing(Case::invalidConfirmation);
    if (!sameText(c.responderKeyId, offer.recipientKeyId)) refuseCustodyPairing(Case::invalidConfirmation);
    if (!sameText(c.responderKeyId, c.responderPublicKey.keyID())) refuseCustodyPairing(Case::invalidConfirmation);
    // For an offer that runs from 1000 to 1900, confirmedAt may be 1000 but not 999, and 1899 but
    // not 1900. It may equal now, as happens when both devices act within the same second and
    // round down to it.
    if (c.confirmedAt < offer.createdAt) refuseCustodyPairing(Case::invalidConfirmation);
    if (c.confirmedAt > now) refuseCustodyPairing(Case::invalidConfirmation);
    if (!(c.confirmedAt < offer.expiresAt)) refuseCustodyPairing(Case::invalidConfirmation);
    if (!c.responderPublicKey.isValidSignature(c.signature, signingPayload(c))) {
        refuseCustodyPairing(Case::invalidConfirmation);
    }
}

CustodyPairingReceipt finalizeAsInitiator(const CustodyPairingOffer& offer,
                                          const CustodyPairingResponderConfirmation& responderConfirmation, const DeviceIdentity& initiator,
                                          std::string_view expectedGroupId, BridgeDate finalizedAt) {
    const BridgeDate finalized = wholeSeconds(finalizedAt);
    if (!sameText(initiator.publicKey().keyID(), offer.initiatorKeyId)) refuseCustodyPairing(Case::wrongParticipant);
    // The expected recipient comes from the confirmation, so this call also proves that the offer
    // was addressed to the device that answered. An answer from another device therefore surfaces
    // as invalidOffer, before the confirmation check runs.
    validate(offer, expectedGroupId, responderConfirmation.responderKeyId, finalized);
    validate(responderConfirmation, offer, finalized);

    CustodyPairingInitiatorConfirmation initiatorConfirmation;
    // Copied without recomputing, because the confirmation check above has just compared it with
    // the offer's digest.
    initiatorConfirmation.offerId = responderConfirmation.offerId;
    initiatorConfirmation.responderConfirmationId = confirmationID(responderConfirmation);
    initiatorConfirmation.ceremonyId = offer.ceremonyId;
    initiatorConfirmation.groupId = offer.groupId;
    initiatorConfirmation.initiatorKeyId = offer.initiatorKeyId;
    initiatorConfirmation.responderKeyId = responderConfirmation.responderKeyId;
    initiatorConfirmation.confirmedAt = finalized;
    initiatorConfirmation.signature = initiator.sign(signingPayload(initiatorConfirmation));

    CustodyPairingReceipt receipt;
    // Must follow the signing, as the digest covers the initiator's signature, and must precede
    // the move of initiatorConfirmation below.
    receipt.receiptId = receiptID(offer, responderConfirmation, initiatorConfirmation, finalized);
    receipt.offer = offer;
    receipt.responderConfirmation = responderConfirmation;
    receipt.initiatorConfirmation = std::move(initiatorConfirmation);
    receipt.finalizedAt = finalized;
    return receipt;
}

// Works from the outside in: participant, offer, responder's confirmation, then the receipt's own
// fields. With an offer that expires at 1900 and a receipt finalized at 1500, a check at 5000
// tests the offer at 1500 and passes.
void validate(const CustodyPairingReceipt& receipt, std::string_view expectedGroupId, std::string_view localDeviceKeyId, BridgeDate now) {
    const CustodyPairingOffer& offer = receipt.offer;
    const CustodyPairingResponderConfirmation& responder = receipt.responderConfirmation;
    const CustodyPairingInitiatorConfirmation& initiator = receipt.initiatorConfirmation;
    if (!sameText(localDeviceKeyId, offer.initiatorKeyId) && !sameText(localDeviceKeyId, responder.responderKeyId)) {
        refuseCustodyPairing(Case::wrongParticipant);
    }
    // The offer was live when the receipt was made; a receipt is evidence after the offer expires.
    validate(offer, expectedGroupId, responder.responderKeyId, std::min(receipt.finalizedAt, now));
    // Passing finalizedAt as the time makes the check refuse a confirmation dated after the
    // receipt was finalized.
    validate(responder, offer, receipt.finalizedAt);
    const std::string responderConfirmationId = confirmationID(responder);

    if (!sameText(receipt.schemaVersion, CustodyPairingReceipt::schemaVersionLabel)) refuseCustodyPairing(Case::invalidReceipt);
    // The receipt has no signature of its own. Its time is backed by the initiator's signature
    // only through this equality with the signed confirmedAt.
    if (receipt.finalizedAt != initiator.confirmedAt) refuseCustodyPairing(Case::invalidReceipt);
    if (receipt.finalizedAt < responder.confirmedAt) refuseCustodyPairing(Case::invalidReceipt);
    // Needed besides the offer check, which may have run at a now earlier than finalizedAt and
    // then says nothing about finalizedAt itself.
    if (!(receipt.finalizedAt < offer.expiresAt)) refuseCustodyPairing(Case::invalidReceipt);
    if (!sameText(initiator.schemaVersion, CustodyPairingInitiatorConfirmation::schemaVersionLabel)) {
        refuseCustodyPairing(Case::invalidReceipt);
    }
    if (!sameText(initiator.offerId, responder.offerId)) refuseCustodyPairing(Case::invalidReceipt);
    if (!sameText(initiator.responderConfirmationId, responderConfirmationId)) refuseCustodyPairing(Case::invalidReceipt);
    if (!sameText(initiator.ceremonyId, offer.ceremonyId)) refuseCustodyPairing(Case::invalidReceipt);
    if (!sameText(initiator.groupId, offer.groupId)) refuseCustodyPairing(Case::invalidReceipt);
    if (!sameText(initiator.initiatorKeyId, offer.initiatorKeyId)) refuseCustodyPairing(Case::invalidReceipt);
    if (!sameText(initiator.responderKeyId, responder.responderKeyId)) refuseCustodyPairing(Case::invalidReceipt);
    // The key comes from the offer, whose check has already tied it to initiatorKeyId.
    if (!offer.initiatorPublicKey.isValidSignature(initiator.signature, signingPayload(initiator))) {
        refuseCustodyPairing(Case::invalidReceipt);
    }
    // Recomputed from the nested messages, so a receipt id that belongs to other messages or
    // another time is refused.
    if (!sameText(receipt.receiptId, receiptID(offer, responder, initiator, receipt.finalizedAt))) {
        refuseCustodyPairing(Case::invalidReceipt);
    }
}

SecretGroup applying(const CustodyPairingReceipt& receipt, const SecretGroup& group, std::string_view localDeviceKeyId, BridgeDate now) {
    validate(receipt, group.id, localDeviceKeyId, now);
    // The receipt's time is used, not now, so that both devices record the same instant whenever
    // each of them applies the receipt.
    const SecretGroup initiatorMarked =
        PairingCeremony::confirmCustodyPairing(receipt.offer.initiatorPublicKey, group, receipt.finalizedAt);
    // Continues from initiatorMarked; starting from group again would lose the initiator's mark.
    // If this call throws, the caller gets no half-marked copy.
    return PairingCeremony::confirmCustodyPairing(receipt.responderConfirmation.responderPublicKey, initiatorMarked, receipt.finalizedAt);
}

}  // namespace vantle::CustodyPairingCeremony
