#include "VantleDeviceProtocol/DeviceCustodyCapsule.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

DeviceCustodyCapsule::DeviceCustodyCapsule(GroupCustodyRootDescriptor descriptor_, std::string recipientKeyId_,
                                           WrappedEnvelope wrappedRoot_, GroupCustodyDate createdAt_)
    : descriptor(std::move(descriptor_)), recipientKeyId(std::move(recipientKeyId_)), wrappedRoot(std::move(wrappedRoot_)),
      createdAt(createdAt_) {}

nlohmann::json DeviceCustodyCapsule::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["descriptor"] = descriptor.toJSON();
    object["recipientKeyId"] = recipientKeyId;
    // The envelope's own coding (byte fields in padded standard base64), as a tree.
    object["wrappedRoot"] = BridgeJSON::decode(BridgeJSON::encode(wrappedRoot.toJSON()));
    object["createdAt"] = GroupCustodyJSON::dateValue(createdAt);
    return object;
}

DeviceCustodyCapsule DeviceCustodyCapsule::fromJSON(const nlohmann::json& object) {
    DeviceCustodyCapsule capsule;
    capsule.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    capsule.descriptor = GroupCustodyRootDescriptor::fromJSON(GroupCustodyJSON::requiredObject(object, "descriptor"));
    capsule.recipientKeyId = BridgeJSON::requiredString(object, "recipientKeyId");
    capsule.wrappedRoot = WrappedEnvelope::decode(GroupCustodyJSON::requiredObject(object, "wrappedRoot"));
    capsule.createdAt = GroupCustodyJSON::requiredDate(object, "createdAt");
    return capsule;
}

bool operator==(const DeviceCustodyCapsule& a, const DeviceCustodyCapsule& b) {
    return GroupCustodyJSON::sameText(a.schemaVersion, b.schemaVersion) && a.descriptor == b.descriptor &&
           GroupCustodyJSON::sameText(a.recipientKeyId, b.recipientKeyId) && a.wrappedRoot == b.wrappedRoot && a.createdAt == b.createdAt;
}

}  // namespace vantle
