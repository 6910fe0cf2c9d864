/*
 * Builds, writes, reads and compares custody capsules, leaving the JSON form to the shared custody
 * and document field helpers.
 */
#include "VantleDeviceProtocol/DeviceCustodyCapsule.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

// schemaVersion is not a parameter: a capsule built here keeps the default label, while one that
// was read holds whatever its document said.
DeviceCustodyCapsule::DeviceCustodyCapsule(GroupCustodyRootDescriptor descriptor_, std::string recipientKeyId_,
                                           WrappedEnvelope wrappedRoot_, GroupCustodyDate createdAt_)
    : descriptor(std::move(descriptor_)), recipientKeyId(std::move(recipientKeyId_)), wrappedRoot(std::move(wrappedRoot_)),
      createdAt(createdAt_) {}

nlohmann::json DeviceCustodyCapsule::toJSON() const { return GroupCustodyJSON::tree(*this); }

DeviceCustodyCapsule DeviceCustodyCapsule::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<DeviceCustodyCapsule>(object);
}

// Includes the schema version because reading does not check it, so two capsules can differ in
// that alone.
bool operator==(const DeviceCustodyCapsule& a, const DeviceCustodyCapsule& b) {
    return GroupCustodyJSON::sameText(a.schemaVersion, b.schemaVersion) && a.descriptor == b.descriptor &&
           GroupCustodyJSON::sameText(a.recipientKeyId, b.recipientKeyId) && a.wrappedRoot == b.wrappedRoot && a.createdAt == b.createdAt;
}

}  // namespace vantle
