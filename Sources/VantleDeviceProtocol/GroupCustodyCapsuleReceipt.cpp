/*
 * Builds a storage receipt from a capsule, converts it to and from JSON, and compares two
 * receipts. Both JSON directions rest on the list in fields(), while operator== names its members
 * by hand, so a new member has to be added in both places.
 */
#include "VantleDeviceProtocol/GroupCustodyCapsuleReceipt.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

GroupCustodyCapsuleReceipt::GroupCustodyCapsuleReceipt(const DeviceCustodyCapsule& capsule, std::string capsuleId_,
                                                       GroupCustodyDate storedAt_)
    : project(capsule.descriptor.project), groupId(capsule.descriptor.groupId), epoch(capsule.descriptor.epoch),
      rootKeyId(capsule.descriptor.rootKeyId), deviceKeyId(capsule.recipientKeyId), capsuleId(std::move(capsuleId_)), storedAt(storedAt_) {}

nlohmann::json GroupCustodyCapsuleReceipt::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyCapsuleReceipt GroupCustodyCapsuleReceipt::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyCapsuleReceipt>(object);
}

// The label and status count too: receipts alike in the other seven fields but with different
// status text are unequal.
bool operator==(const GroupCustodyCapsuleReceipt& a, const GroupCustodyCapsuleReceipt& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && sameText(a.status, b.status) && sameText(a.project, b.project) &&
           sameText(a.groupId, b.groupId) && a.epoch == b.epoch && sameText(a.rootKeyId, b.rootKeyId) &&
           sameText(a.deviceKeyId, b.deviceKeyId) && sameText(a.capsuleId, b.capsuleId) && a.storedAt == b.storedAt;
}

}  // namespace vantle
