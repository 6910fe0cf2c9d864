#include "VantleDeviceProtocol/GroupCustodyCapsuleReceipt.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

GroupCustodyCapsuleReceipt::GroupCustodyCapsuleReceipt(const DeviceCustodyCapsule& capsule, std::string capsuleId_,
                                                       GroupCustodyDate storedAt_)
    : project(capsule.descriptor.project), groupId(capsule.descriptor.groupId), epoch(capsule.descriptor.epoch),
      rootKeyId(capsule.descriptor.rootKeyId), deviceKeyId(capsule.recipientKeyId), capsuleId(std::move(capsuleId_)), storedAt(storedAt_) {}

nlohmann::json GroupCustodyCapsuleReceipt::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["status"] = status;
    object["project"] = project;
    object["groupId"] = groupId;
    object["epoch"] = epoch;
    object["rootKeyId"] = rootKeyId;
    object["deviceKeyId"] = deviceKeyId;
    object["capsuleId"] = capsuleId;
    object["storedAt"] = GroupCustodyJSON::dateValue(storedAt);
    return object;
}

GroupCustodyCapsuleReceipt GroupCustodyCapsuleReceipt::fromJSON(const nlohmann::json& object) {
    GroupCustodyCapsuleReceipt receipt;
    receipt.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    receipt.status = BridgeJSON::requiredString(object, "status");
    receipt.project = BridgeJSON::requiredString(object, "project");
    receipt.groupId = BridgeJSON::requiredString(object, "groupId");
    receipt.epoch = BridgeJSON::requiredInteger(object, "epoch");
    receipt.rootKeyId = BridgeJSON::requiredString(object, "rootKeyId");
    receipt.deviceKeyId = BridgeJSON::requiredString(object, "deviceKeyId");
    receipt.capsuleId = BridgeJSON::requiredString(object, "capsuleId");
    receipt.storedAt = GroupCustodyJSON::requiredDate(object, "storedAt");
    return receipt;
}

bool operator==(const GroupCustodyCapsuleReceipt& a, const GroupCustodyCapsuleReceipt& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && sameText(a.status, b.status) && sameText(a.project, b.project) &&
           sameText(a.groupId, b.groupId) && a.epoch == b.epoch && sameText(a.rootKeyId, b.rootKeyId) &&
           sameText(a.deviceKeyId, b.deviceKeyId) && sameText(a.capsuleId, b.capsuleId) && a.storedAt == b.storedAt;
}

}  // namespace vantle
