/*
 * Turns each receipt into a JSON object, one set() per member under the member's own name. The
 * status receipt nests: its parties go through BridgeJSON::documentArray, and each party's devices
 * do the same one level down. The same names are listed in the fields() tuples of the header, so a
 * renamed key has to change in both places.
 */
#include "Vantle/Groups/GroupLaneReceipts.h"

namespace vantle {

// The order of the set() calls does not show in the output, because the bridge encoder sorts keys.
BridgeJSONValue GroupReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("id", id);
    object.set("project", project);
    object.set("displayName", displayName);
    object.set("formation", formation);
    object.set("owner", owner);
    object.set("deviceKeyId", deviceKeyId);
    object.set("parties", parties);
    return object;
}

// `label` is handed over as an optional, so a device without one differs from a device labelled
// with an empty string.
BridgeJSONValue GroupStatusDeviceReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("id", id);
    object.set("label", label);
    object.set("hasRetainedPublicKey", hasRetainedPublicKey);
    object.set("custodyPairingVerified", custodyPairingVerified);
    return object;
}

BridgeJSONValue GroupStatusPartyReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("displayName", displayName);
    object.set("role", role);
    object.set("devices", BridgeJSON::documentArray(devices));
    return object;
}

// Values go out as the report left them: nothing is computed or checked here, so counts and
// readiness flags agree only if their producer made them agree.
BridgeJSONValue GroupStatusReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("project", project);
    object.set("groupId", groupId);
    object.set("displayName", displayName);
    object.set("formation", formation);
    object.set("parties", BridgeJSON::documentArray(parties));
    object.set("localDeviceKeyId", localDeviceKeyId);
    object.set("localDeviceProtection", localDeviceProtection);
    object.set("localDeviceCustodyEligible", localDeviceCustodyEligible);
    object.set("localDeviceRegistered", localDeviceRegistered);
    object.set("groupPairingReady", groupPairingReady);
    object.set("pairingReceiptCount", pairingReceiptCount);
    object.set("localRootCapsulePresent", localRootCapsulePresent);
    object.set("localRootEpoch", localRootEpoch);
    object.set("localRootKeyId", localRootKeyId);
    object.set("rootPossessionRequiredDeviceCount", rootPossessionRequiredDeviceCount);
    object.set("rootPossessionProvenDeviceCount", rootPossessionProvenDeviceCount);
    object.set("rootPossessionReady", rootPossessionReady);
    object.set("recoveryBundleCount", recoveryBundleCount);
    object.set("latestRecoveryBundleId", latestRecoveryBundleId);
    object.set("recoveryProofDeviceCount", recoveryProofDeviceCount);
    object.set("localRecoveryProofPresent", localRecoveryProofPresent);
    object.set("recoveryReadiness", recoveryReadiness);
    object.set("nextAction", nextAction);
    return object;
}

// `refusals` and `explanations` are written as two separate arrays; a reader pairs them by index,
// so both must keep the order in which receiptOf() filled them.
BridgeJSONValue GroupRetireDeviceReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("project", project);
    object.set("groupId", groupId);
    object.set("party", party);
    object.set("deviceKeyId", deviceKeyId);
    object.set("deviceLabel", deviceLabel);
    object.set("hadRetainedPublicKey", hadRetainedPublicKey);
    object.set("remainingDeviceKeyIds", remainingDeviceKeyIds);
    object.set("refusals", refusals);
    object.set("explanations", explanations);
    object.set("confirmed", confirmed);
    object.set("note", note);
    return object;
}

}  // namespace vantle
