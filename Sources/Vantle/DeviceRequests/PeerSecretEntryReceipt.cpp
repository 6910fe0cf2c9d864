#include "Vantle/DeviceRequests/PeerSecretEntryReceipt.h"

namespace vantle {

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

}  // namespace vantle
