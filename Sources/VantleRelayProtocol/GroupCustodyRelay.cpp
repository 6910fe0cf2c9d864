/*
 * Carries both legs of a custody hand-over between two devices: the root goes out in one relay
 * envelope, and a signed receipt comes back in another. Each leg has a make function that checks
 * its input before RelayWrap::seal and an accept function that checks again around
 * RelayWrap::open. The functions share no state, so storing the capsule between
 * acceptRelayEnvelope and makePossessionReceipt is up to the caller. Making and validating a
 * receipt both use signingPayload and possessionReceiptId, so the two ends compute over the same
 * fields.
 */
#include "VantleRelayProtocol/GroupCustodyRelay.h"

#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyCryptoInternals.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRelayProtocol/RelayWrap.h"

namespace vantle::GroupCustodyCrypto {

namespace {

using GroupCustodyJSON::sameText;
using Case = GroupCustodyError::Case;

// Throws, so a guard that calls it ends the operation. Later lines depend on that, such as reading
// *to.publicKey once isVerifiedRow has passed.
[[noreturn]] void refuseRelay(Case c) { throw GroupCustodyError(c); }

// A row that has completed custody pairing, and so carries the key to check and seal with.
bool isVerifiedRow(const DeviceKeyReference& row) { return row.publicKey.has_value() && row.custodyPairingVerified(); }

// The exact fields a receipt's signature covers. The signer and the checker each rebuild this
// object, so adding, renaming or dropping a key makes receipts that are already signed fail
// validation. The signature and receiptId are left out because they are computed from it.
nlohmann::json signingPayload(const GroupCustodyPossessionReceipt& receipt) {
    nlohmann::json object = nlohmann::json::object();
    object["project"] = receipt.project;
    object["groupId"] = receipt.groupId;
    object["epoch"] = receipt.epoch;
    object["rootKeyId"] = receipt.rootKeyId;
    object["senderDeviceKeyId"] = receipt.senderDeviceKeyId;
    object["recipientDeviceKeyId"] = receipt.recipientDeviceKeyId;
    object["capsuleId"] = receipt.capsuleId;
    // storedAt must give the same value here after a trip through toJSON and decode, or the
    // receiver's signature check fails.
    object["storedAt"] = GroupCustodyJSON::dateValue(receipt.storedAt);
    return object;
}

// "gcp_" over the signed payload and the signature together.
std::string possessionReceiptId(const nlohmann::json& payload, ByteView signature) {
    nlohmann::json base = nlohmann::json::object();
    base["payload"] = payload;
    base["signature"] = Base64::encode(signature);
    return "gcp_" + Hex::encode(Sha256::hash(Internals::canonicalJSON(base)));
}

// Returns a pointer into the group, valid only while the group lives unchanged, or null when no
// device has the id. With duplicates the search stops at the first, so a later row is never
// considered even if only that one is verified.
const DeviceKeyReference* firstRow(const SecretGroup& group, std::string_view deviceKeyId) {
    for (const Party& party : group.parties) {
        for (const DeviceKeyReference& device : party.devices) {
            if (sameText(device.id, deviceKeyId)) return &device;
        }
    }
    return nullptr;
}

}  // namespace

// The guards follow the order of use: the material is validated before its descriptor is read, and
// the row is verified before its key is dereferenced. The prefix is the one acceptRelayEnvelope
// demands, so an id such as "custody-possession-1" is refused here instead of at the far end.
RelayEnvelope makeRelayEnvelope(const GroupCustodyRootMaterial& material, const DeviceIdentity& from, const DeviceKeyReference& to,
                                std::string_view messageId, std::int64_t ttlSeconds) {
    Internals::validate(material);
    if (!isVerifiedRow(to)) refuseRelay(Case::unverifiedPairing);
    if (!material.descriptor.contains(to.id)) refuseRelay(Case::wrongRecipient);
    if (!messageId.starts_with(relayMessagePrefix)) refuseRelay(Case::invalidCapsule);
    const SecretBytes payload = Internals::encodePayload(material);
    return RelayWrap::seal(payload.exposedView(), from, *to.publicKey, material.descriptor.groupId, messageId, ttlSeconds);
}

// Nothing is returned unless every step passes; a refusal at any point leaves by exception, before
// the capsule is made.
AcceptedGroupCustodyRoot acceptRelayEnvelope(const StoredRelayEnvelope& envelope, const DeviceIdentity& recipient,
                                             const DeviceKeyReference& expectedSender, std::string_view expectedProject,
                                             std::string_view expectedGroupId, GroupCustodyDate acceptedAt) {
    if (!envelope.messageId.starts_with(relayMessagePrefix)) refuseRelay(Case::invalidCapsule);
    if (!isVerifiedRow(expectedSender)) refuseRelay(Case::unverifiedPairing);
    const SecretBytes plaintext = RelayWrap::open(envelope, recipient, *expectedSender.publicKey, expectedGroupId);
    GroupCustodyRootMaterial material = Internals::decodePayload(plaintext.exposedView());
    Internals::validateOpened(material, expectedProject, expectedGroupId);
    // The list of devices lies inside the sealed payload, so this device can look for itself only
    // after opening and decoding.
    if (!material.descriptor.contains(recipient.publicKey().keyID())) refuseRelay(Case::wrongRecipient);
    // Must come before the return, which moves the material away.
    DeviceCustodyCapsule capsule = makeLocalCapsule(material, recipient, acceptedAt);
    return {std::move(material), std::move(capsule)};
}

GroupCustodyPossessionReceipt makePossessionReceipt(const GroupCustodyCapsuleReceipt& capsuleReceipt, std::string_view senderDeviceKeyId,
                                                    const DeviceIdentity& recipient) {
    // validatePossessionReceipt looks up the signer's key by the capsule's device id, so a
    // signature by any other device would fail there.
    if (!sameText(recipient.publicKey().keyID(), capsuleReceipt.deviceKeyId)) refuseRelay(Case::wrongRecipient);
    // Starts with an empty id and signature, which are filled in below in that dependency order:
    // payload, signature over the payload, then an id over both. The signed fields must not change
    // after this point.
    GroupCustodyPossessionReceipt receipt({}, capsuleReceipt.project, capsuleReceipt.groupId, capsuleReceipt.epoch,
                                          capsuleReceipt.rootKeyId, std::string(senderDeviceKeyId), capsuleReceipt.deviceKeyId,
                                          capsuleReceipt.capsuleId, capsuleReceipt.storedAt, {});
    const nlohmann::json payload = signingPayload(receipt);
    receipt.signature = recipient.sign(Internals::canonicalJSON(payload));
    receipt.receiptId = possessionReceiptId(payload, receipt.signature);
    return receipt;
}

RelayEnvelope makePossessionEnvelope(const GroupCustodyPossessionReceipt& receipt, const DeviceIdentity& from, const DeviceKeyReference& to,
                                     const SecretGroup& group, std::string_view messageId) {
    // Runs the validation the root's sender will run on arrival, with the destination row as the
    // expected sender, so a receipt that would fail there is not sent.
    validatePossessionReceipt(receipt, group, to.id);
    // A device may send only a receipt it signed itself, not pass on one made by another member.
    if (!sameText(from.publicKey().keyID(), receipt.recipientDeviceKeyId)) refuseRelay(Case::invalidCapsule);
    if (!sameText(receipt.senderDeviceKeyId, to.id)) refuseRelay(Case::invalidCapsule);
    // The validation above looked at the signer's row in the group, not at this destination row,
    // whose key is about to be read.
    if (!isVerifiedRow(to)) refuseRelay(Case::invalidCapsule);
    if (!messageId.starts_with(possessionMessagePrefix)) refuseRelay(Case::invalidCapsule);
    const Bytes plaintext = Internals::canonicalJSON(receipt.toJSON());
    return RelayWrap::seal(plaintext, from, *to.publicKey, group.id, messageId, possessionTimeToLive);
}

GroupCustodyPossessionReceipt acceptPossessionEnvelope(const StoredRelayEnvelope& envelope, const DeviceIdentity& originalSender,
                                                       const DeviceKeyReference& expectedRecipient, const SecretGroup& group) {
    // The row test must precede the open below, which dereferences the row's key.
    if (!envelope.messageId.starts_with(possessionMessagePrefix) || !isVerifiedRow(expectedRecipient)) {
        refuseRelay(Case::invalidCapsule);
    }
    const SecretBytes plaintext = RelayWrap::open(envelope, originalSender, *expectedRecipient.publicKey, group.id);
    GroupCustodyPossessionReceipt receipt;
    // Only decoding is inside the try: any parse failure becomes invalidCapsule, while errors from
    // RelayWrap::open above reach the caller unchanged.
    try {
        receipt = GroupCustodyPossessionReceipt::decode(plaintext.exposedView());
    } catch (const std::exception&) {
        refuseRelay(Case::invalidCapsule);
    }
    const std::string ownKeyId = originalSender.publicKey().keyID();
    // Ties the receipt to the row whose key opened the envelope. validatePossessionReceipt alone
    // would accept a receipt signed by any custody-verified device of the group.
    if (!sameText(receipt.senderDeviceKeyId, ownKeyId) || !sameText(receipt.recipientDeviceKeyId, expectedRecipient.id)) {
        refuseRelay(Case::invalidCapsule);
    }
    validatePossessionReceipt(receipt, group, ownKeyId);
    return receipt;
}

// Returns quietly when all checks pass. The epoch and the two key and capsule ids are checked only
// for their form, so a valid receipt speaks for the epoch it names, not for the group's latest
// one.
void validatePossessionReceipt(const GroupCustodyPossessionReceipt& receipt, const SecretGroup& group,
                               std::string_view expectedSenderDeviceKeyId) {
    group.validate();
    if (receipt.schemaVersion != GroupCustodyPossessionReceipt::schemaVersionLabel) refuseRelay(Case::invalidCapsule);
    if (!sameText(receipt.project, group.project)) refuseRelay(Case::invalidCapsule);
    if (!sameText(receipt.groupId, group.id)) refuseRelay(Case::invalidCapsule);
    if (!sameText(receipt.senderDeviceKeyId, expectedSenderDeviceKeyId)) refuseRelay(Case::invalidCapsule);
    if (receipt.epoch < 1) refuseRelay(Case::invalidCapsule);
    if (!receipt.rootKeyId.starts_with("gcr_")) refuseRelay(Case::invalidCapsule);
    if (!receipt.capsuleId.starts_with("gcc_")) refuseRelay(Case::invalidCapsule);
    // The signer is the device that received the root, so its key comes from the group's own row
    // and not from the receipt.
    const DeviceKeyReference* signer = firstRow(group, receipt.recipientDeviceKeyId);
    if (signer == nullptr || !isVerifiedRow(*signer)) refuseRelay(Case::invalidCapsule);
    // Rebuilt from the receipt's fields, so a change to any signed one shows: with epoch altered
    // from 2 to 3 the payload differs and the signature no longer matches.
    const nlohmann::json payload = signingPayload(receipt);
    if (!signer->publicKey->isValidSignature(receipt.signature, Internals::canonicalJSON(payload))) {
        refuseRelay(Case::invalidCapsule);
    }
    // The id lies outside the signature, so it needs its own comparison with a freshly computed
    // one.
    if (!sameText(possessionReceiptId(payload, receipt.signature), receipt.receiptId)) refuseRelay(Case::invalidCapsule);
}

}  // namespace vantle::GroupCustodyCrypto
