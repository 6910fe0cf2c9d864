#include "Vantle/DeviceRequests/PeerSecretEntryReceipt.h"

namespace vantle {

BridgeJSONValue PeerSecretEntryReceipt::Lifecycle::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("targetDeviceId", targetDeviceId);
    object.set("locallyRecorded", locallyRecorded);
    object.set("relaySubmittedAt", relaySubmittedAt);
    object.set("decidedAt", decidedAt);
    object.set("placedAt", placedAt);
    return object;
}

PeerSecretEntryReceipt PeerSecretEntryReceipt::make(const PendingPeerSecretEntry& entry, BridgeDate now) {
    PeerSecretEntryReceipt receipt;
    receipt.status = entry.status(now);
    receipt.requestId = entry.request.id;
    receipt.project = entry.request.project;
    receipt.fieldId = entry.request.fieldId;
    receipt.fieldKey = entry.request.fieldKey;
    receipt.expectedKeyId = entry.request.expectedKeyId;
    receipt.group = entry.groupDisplayName;
    receipt.responder = entry.responderDisplayName;
    receipt.custodyPairingVerified = entry.custodyPairingVerified;
    receipt.respondBy = entry.deadline();
    receipt.lifecycle = Lifecycle{entry.responderDeviceKeyId, true, entry.submittedAt, entry.decidedAt, entry.placedAt};
    receipt.transactionId = entry.transactionId;
    receipt.keyId = entry.keyId;
    receipt.message = entry.message;
    receipt.note = noteFor(receipt.status);
    return receipt;
}

std::string PeerSecretEntryReceipt::noteFor(std::string_view status) {
    if (status == "placed")
        return "The peer entered the value and production's receipt bound it to the requested field. Nobody saw the value.";
    if (status == "declined") return "The peer declined; nothing was placed.";
    if (status == "pending")
        return "The local wait ended, but the request remains actionable on the peer's computer until respondBy. Vantle will place a "
               "later reply; `vantle request status` reports it.";
    if (status == "expired") return "The peer did not decide before the deadline. Send a new request.";
    if (status == "failed")
        return "The reply was opened but production refused the placement. The value is gone with it; ask the peer to enter it again.";
    if (status == "placing" || status == "placing-stale")
        return "A collector claimed the reply and has not recorded an outcome. Nothing retries production on its own.";
    return "";
}

BridgeJSONValue PeerSecretEntryReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("status", status);
    object.set("requestId", requestId);
    object.set("project", project);
    object.set("fieldId", fieldId);
    object.set("fieldKey", fieldKey);
    object.set("expectedKeyId", expectedKeyId);
    object.set("group", group);
    object.set("responder", responder);
    object.set("custodyPairingVerified", custodyPairingVerified);
    object.set("respondBy", respondBy);
    object.set("lifecycle", lifecycle.toJSON());
    object.set("transactionId", transactionId);
    object.set("keyId", keyId);
    object.set("message", message);
    object.set("note", note);
    return object;
}

}  // namespace vantle
