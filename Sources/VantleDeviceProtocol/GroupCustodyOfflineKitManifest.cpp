#include "VantleDeviceProtocol/GroupCustodyOfflineKitManifest.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

GroupCustodyOfflineKitManifest::GroupCustodyOfflineKitManifest(GroupCustodyRootDescriptor descriptor_, std::int64_t kitVersion_,
                                                               GroupCustodyDate createdAt_)
    : descriptor(std::move(descriptor_)), kitVersion(kitVersion_), createdAt(createdAt_) {}

nlohmann::json GroupCustodyOfflineKitManifest::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["descriptor"] = descriptor.toJSON();
    object["kitVersion"] = kitVersion;
    object["createdAt"] = GroupCustodyJSON::dateValue(createdAt);
    object["cipher"] = cipher;
    object["kdf"] = kdf;
    return object;
}

GroupCustodyOfflineKitManifest GroupCustodyOfflineKitManifest::fromJSON(const nlohmann::json& object) {
    GroupCustodyOfflineKitManifest manifest;
    manifest.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    manifest.descriptor = GroupCustodyRootDescriptor::fromJSON(GroupCustodyJSON::requiredObject(object, "descriptor"));
    manifest.kitVersion = BridgeJSON::requiredInteger(object, "kitVersion");
    manifest.createdAt = GroupCustodyJSON::requiredDate(object, "createdAt");
    manifest.cipher = BridgeJSON::requiredString(object, "cipher");
    manifest.kdf = BridgeJSON::requiredString(object, "kdf");
    return manifest;
}

bool operator==(const GroupCustodyOfflineKitManifest& a, const GroupCustodyOfflineKitManifest& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && a.descriptor == b.descriptor && a.kitVersion == b.kitVersion &&
           a.createdAt == b.createdAt && sameText(a.cipher, b.cipher) && sameText(a.kdf, b.kdf);
}

}  // namespace vantle
