#pragma once

// The four documents two devices of a group exchange when they pair for custody in person: the
// initiator's signed offer to one recipient device, the responder's signed confirmation after its
// person compared the six words, the initiator's signed confirmation when it finalizes, and the
// two-sided receipt that bundles all three. Plain values: decoding checks nothing, not even the
// schema label; CustodyPairingCeremony makes every document and runs every check. Signatures and
// ids are taken over the bridge encoding of these fields, rebuilt from the values, never over
// received bytes.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantlePlatform/Base/Bytes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct CustodyPairingOffer {
    static constexpr std::string_view schemaVersionLabel = "quillmark.custody-pairing-offer.v1";  // `schemaVersion` (static)

    std::string schemaVersion{schemaVersionLabel};
    std::string ceremonyId;  // a fresh lowercase UUID; the offer's record file is named by it
    std::string groupId;
    std::string initiatorKeyId;
    DevicePublicKey initiatorPublicKey{Bytes{}};
    std::string recipientKeyId;
    Bytes pairingNonce;  // 32 random bytes that feed the six words
    BridgeDate createdAt{};
    BridgeDate expiresAt{};
    Bytes signature;

    // The six words for the initiator's key, the other device's key and the pairing nonce. The
    // keys are ordered by the words themselves, so the responder passing its own key and the
    // initiator passing the responder's get the same words.
    std::vector<std::string> shortAuthenticationString(const DevicePublicKey& otherDevice) const;

    // All ten members. Decoding requires every member, ignores unknown ones and checks no value;
    // it throws DocumentError.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("schemaVersion", &CustodyPairingOffer::schemaVersion), field("ceremonyId", &CustodyPairingOffer::ceremonyId),
            field("groupId", &CustodyPairingOffer::groupId), field("initiatorKeyId", &CustodyPairingOffer::initiatorKeyId),
            field("initiatorPublicKey", &CustodyPairingOffer::initiatorPublicKey),
            field("recipientKeyId", &CustodyPairingOffer::recipientKeyId), field("pairingNonce", &CustodyPairingOffer::pairingNonce),
            field("createdAt", &CustodyPairingOffer::createdAt, DocumentFields::WrittenFormDate{}),
            field("expiresAt", &CustodyPairingOffer::expiresAt, DocumentFields::WrittenFormDate{}),
            field("signature", &CustodyPairingOffer::signature));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CustodyPairingOffer decode(const nlohmann::json& object) { return DocumentFields::decode<CustodyPairingOffer>(object); }

    friend bool operator==(const CustodyPairingOffer&, const CustodyPairingOffer&) = default;
};

struct CustodyPairingResponderConfirmation {
    static constexpr std::string_view schemaVersionLabel =
        "quillmark.custody-pairing-responder-confirmation.v1";  // `schemaVersion` (static)

    std::string schemaVersion{schemaVersionLabel};
    std::string offerId;  // the offer id of the one offer encoding it answers
    std::string ceremonyId;
    std::string groupId;
    std::string initiatorKeyId;
    std::string responderKeyId;
    DevicePublicKey responderPublicKey{Bytes{}};
    BridgeDate confirmedAt{};
    Bytes signature;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &CustodyPairingResponderConfirmation::schemaVersion),
                               field("offerId", &CustodyPairingResponderConfirmation::offerId),
                               field("ceremonyId", &CustodyPairingResponderConfirmation::ceremonyId),
                               field("groupId", &CustodyPairingResponderConfirmation::groupId),
                               field("initiatorKeyId", &CustodyPairingResponderConfirmation::initiatorKeyId),
                               field("responderKeyId", &CustodyPairingResponderConfirmation::responderKeyId),
                               field("responderPublicKey", &CustodyPairingResponderConfirmation::responderPublicKey),
                               field("confirmedAt", &CustodyPairingResponderConfirmation::confirmedAt, DocumentFields::WrittenFormDate{}),
                               field("signature", &CustodyPairingResponderConfirmation::signature));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CustodyPairingResponderConfirmation decode(const nlohmann::json& object) {
        return DocumentFields::decode<CustodyPairingResponderConfirmation>(object);
    }

    friend bool operator==(const CustodyPairingResponderConfirmation&, const CustodyPairingResponderConfirmation&) = default;
};

struct CustodyPairingInitiatorConfirmation {
    static constexpr std::string_view schemaVersionLabel =
        "quillmark.custody-pairing-initiator-confirmation.v1";  // `schemaVersion` (static)

    std::string schemaVersion{schemaVersionLabel};
    std::string offerId;
    std::string responderConfirmationId;
    std::string ceremonyId;
    std::string groupId;
    std::string initiatorKeyId;
    std::string responderKeyId;
    BridgeDate confirmedAt{};  // the finalization time
    Bytes signature;           // verified with the offer's initiatorPublicKey: this document carries no key

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &CustodyPairingInitiatorConfirmation::schemaVersion),
                               field("offerId", &CustodyPairingInitiatorConfirmation::offerId),
                               field("responderConfirmationId", &CustodyPairingInitiatorConfirmation::responderConfirmationId),
                               field("ceremonyId", &CustodyPairingInitiatorConfirmation::ceremonyId),
                               field("groupId", &CustodyPairingInitiatorConfirmation::groupId),
                               field("initiatorKeyId", &CustodyPairingInitiatorConfirmation::initiatorKeyId),
                               field("responderKeyId", &CustodyPairingInitiatorConfirmation::responderKeyId),
                               field("confirmedAt", &CustodyPairingInitiatorConfirmation::confirmedAt, DocumentFields::WrittenFormDate{}),
                               field("signature", &CustodyPairingInitiatorConfirmation::signature));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CustodyPairingInitiatorConfirmation decode(const nlohmann::json& object) {
        return DocumentFields::decode<CustodyPairingInitiatorConfirmation>(object);
    }

    friend bool operator==(const CustodyPairingInitiatorConfirmation&, const CustodyPairingInitiatorConfirmation&) = default;
};

// Carries no signature of its own: its proof is the signed offer and the two signed confirmations
// inside it, and its id is a digest of all of them with the finalization time.
struct CustodyPairingReceipt {
    static constexpr std::string_view schemaVersionLabel = "quillmark.custody-pairing-receipt.v1";  // `schemaVersion` (static)

    std::string schemaVersion{schemaVersionLabel};
    std::string receiptId;
    CustodyPairingOffer offer;
    CustodyPairingResponderConfirmation responderConfirmation;
    CustodyPairingInitiatorConfirmation initiatorConfirmation;
    BridgeDate finalizedAt{};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &CustodyPairingReceipt::schemaVersion),
                               field("receiptId", &CustodyPairingReceipt::receiptId), field("offer", &CustodyPairingReceipt::offer),
                               field("responderConfirmation", &CustodyPairingReceipt::responderConfirmation),
                               field("initiatorConfirmation", &CustodyPairingReceipt::initiatorConfirmation),
                               field("finalizedAt", &CustodyPairingReceipt::finalizedAt, DocumentFields::WrittenFormDate{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CustodyPairingReceipt decode(const nlohmann::json& object) { return DocumentFields::decode<CustodyPairingReceipt>(object); }

    friend bool operator==(const CustodyPairingReceipt&, const CustodyPairingReceipt&) = default;
};

}  // namespace vantle
