#include "VantleDeviceProtocol/CustodyPairingDocuments.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantlePlatform/Base64.h"

namespace vantle {

std::vector<std::string> CustodyPairingOffer::shortAuthenticationString(const DevicePublicKey& otherDevice) const {
    return ShortAuthenticationString::words(initiatorPublicKey, otherDevice, pairingNonce, ShortAuthenticationString::pairingWordCount);
}

BridgeJSONValue CustodyPairingOffer::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("ceremonyId", ceremonyId);
    object.set("groupId", groupId);
    object.set("initiatorKeyId", initiatorKeyId);
    object.set("initiatorPublicKey", initiatorPublicKey.toJSON());
    object.set("recipientKeyId", recipientKeyId);
    object.set("pairingNonce", Base64::encode(pairingNonce));
    object.set("createdAt", createdAt);
    object.set("expiresAt", expiresAt);
    object.set("signature", Base64::encode(signature));
    return object;
}

CustodyPairingOffer CustodyPairingOffer::decode(const nlohmann::json& object) {
    CustodyPairingOffer offer;
    offer.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    offer.ceremonyId = BridgeJSON::requiredString(object, "ceremonyId");
    offer.groupId = BridgeJSON::requiredString(object, "groupId");
    offer.initiatorKeyId = BridgeJSON::requiredString(object, "initiatorKeyId");
    offer.initiatorPublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "initiatorPublicKey"));
    offer.recipientKeyId = BridgeJSON::requiredString(object, "recipientKeyId");
    offer.pairingNonce = DeviceDocumentJSON::requiredBytes(object, "pairingNonce");
    offer.createdAt = DeviceDocumentJSON::requiredDate(object, "createdAt");
    offer.expiresAt = DeviceDocumentJSON::requiredDate(object, "expiresAt");
    offer.signature = DeviceDocumentJSON::requiredBytes(object, "signature");
    return offer;
}

BridgeJSONValue CustodyPairingResponderConfirmation::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("offerId", offerId);
    object.set("ceremonyId", ceremonyId);
    object.set("groupId", groupId);
    object.set("initiatorKeyId", initiatorKeyId);
    object.set("responderKeyId", responderKeyId);
    object.set("responderPublicKey", responderPublicKey.toJSON());
    object.set("confirmedAt", confirmedAt);
    object.set("signature", Base64::encode(signature));
    return object;
}

CustodyPairingResponderConfirmation CustodyPairingResponderConfirmation::decode(const nlohmann::json& object) {
    CustodyPairingResponderConfirmation confirmation;
    confirmation.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    confirmation.offerId = BridgeJSON::requiredString(object, "offerId");
    confirmation.ceremonyId = BridgeJSON::requiredString(object, "ceremonyId");
    confirmation.groupId = BridgeJSON::requiredString(object, "groupId");
    confirmation.initiatorKeyId = BridgeJSON::requiredString(object, "initiatorKeyId");
    confirmation.responderKeyId = BridgeJSON::requiredString(object, "responderKeyId");
    confirmation.responderPublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "responderPublicKey"));
    confirmation.confirmedAt = DeviceDocumentJSON::requiredDate(object, "confirmedAt");
    confirmation.signature = DeviceDocumentJSON::requiredBytes(object, "signature");
    return confirmation;
}

BridgeJSONValue CustodyPairingInitiatorConfirmation::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("offerId", offerId);
    object.set("responderConfirmationId", responderConfirmationId);
    object.set("ceremonyId", ceremonyId);
    object.set("groupId", groupId);
    object.set("initiatorKeyId", initiatorKeyId);
    object.set("responderKeyId", responderKeyId);
    object.set("confirmedAt", confirmedAt);
    object.set("signature", Base64::encode(signature));
    return object;
}

CustodyPairingInitiatorConfirmation CustodyPairingInitiatorConfirmation::decode(const nlohmann::json& object) {
    CustodyPairingInitiatorConfirmation confirmation;
    confirmation.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    confirmation.offerId = BridgeJSON::requiredString(object, "offerId");
    confirmation.responderConfirmationId = BridgeJSON::requiredString(object, "responderConfirmationId");
    confirmation.ceremonyId = BridgeJSON::requiredString(object, "ceremonyId");
    confirmation.groupId = BridgeJSON::requiredString(object, "groupId");
    confirmation.initiatorKeyId = BridgeJSON::requiredString(object, "initiatorKeyId");
    confirmation.responderKeyId = BridgeJSON::requiredString(object, "responderKeyId");
    confirmation.confirmedAt = DeviceDocumentJSON::requiredDate(object, "confirmedAt");
    confirmation.signature = DeviceDocumentJSON::requiredBytes(object, "signature");
    return confirmation;
}

BridgeJSONValue CustodyPairingReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("receiptId", receiptId);
    object.set("offer", offer.toJSON());
    object.set("responderConfirmation", responderConfirmation.toJSON());
    object.set("initiatorConfirmation", initiatorConfirmation.toJSON());
    object.set("finalizedAt", finalizedAt);
    return object;
}

CustodyPairingReceipt CustodyPairingReceipt::decode(const nlohmann::json& object) {
    CustodyPairingReceipt receipt;
    receipt.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    receipt.receiptId = BridgeJSON::requiredString(object, "receiptId");
    receipt.offer = CustodyPairingOffer::decode(BridgeJSON::requiredMember(object, "offer"));
    receipt.responderConfirmation =
        CustodyPairingResponderConfirmation::decode(BridgeJSON::requiredMember(object, "responderConfirmation"));
    receipt.initiatorConfirmation =
        CustodyPairingInitiatorConfirmation::decode(BridgeJSON::requiredMember(object, "initiatorConfirmation"));
    receipt.finalizedAt = DeviceDocumentJSON::requiredDate(object, "finalizedAt");
    return receipt;
}

}  // namespace vantle
