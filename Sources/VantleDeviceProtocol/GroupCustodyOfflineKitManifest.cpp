/*
 * Builds, converts and compares the manifest of an offline kit. The descriptor is nested as its
 * own tree and the date stays a binary64 number throughout.
 */
#include "VantleDeviceProtocol/GroupCustodyOfflineKitManifest.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

// schemaVersion, cipher and kdf are not parameters: their default initializers supply the names.
GroupCustodyOfflineKitManifest::GroupCustodyOfflineKitManifest(GroupCustodyRootDescriptor descriptor_, std::int64_t kitVersion_,
                                                               GroupCustodyDate createdAt_)
    : descriptor(std::move(descriptor_)), kitVersion(kitVersion_), createdAt(createdAt_) {}

nlohmann::json GroupCustodyOfflineKitManifest::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyOfflineKitManifest GroupCustodyOfflineKitManifest::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyOfflineKitManifest>(object);
}

bool operator==(const GroupCustodyOfflineKitManifest& a, const GroupCustodyOfflineKitManifest& b) {
    using GroupCustodyJSON::sameText;
    // createdAt is compared without tolerance, so manifests made a fraction of a second apart are
    // unequal.
    return sameText(a.schemaVersion, b.schemaVersion) && a.descriptor == b.descriptor && a.kitVersion == b.kitVersion &&
           a.createdAt == b.createdAt && sameText(a.cipher, b.cipher) && sameText(a.kdf, b.kdf);
}

}  // namespace vantle
