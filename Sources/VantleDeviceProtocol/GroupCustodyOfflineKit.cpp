#include "VantleDeviceProtocol/GroupCustodyOfflineKit.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

GroupCustodyOfflineKit::GroupCustodyOfflineKit(std::string kitId_, GroupCustodyOfflineKitManifest manifest_, Bytes salt_, Bytes nonce_,
                                               Bytes ciphertext_)
    : kitId(std::move(kitId_)), manifest(std::move(manifest_)), salt(std::move(salt_)), nonce(std::move(nonce_)),
      ciphertext(std::move(ciphertext_)) {}

nlohmann::json GroupCustodyOfflineKit::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["kitId"] = kitId;
    object["manifest"] = manifest.toJSON();
    object["salt"] = Base64::encode(salt);
    object["nonce"] = Base64::encode(nonce);
    object["ciphertext"] = Base64::encode(ciphertext);
    return object;
}

GroupCustodyOfflineKit GroupCustodyOfflineKit::fromJSON(const nlohmann::json& object) {
    GroupCustodyOfflineKit kit;
    kit.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    kit.kitId = BridgeJSON::requiredString(object, "kitId");
    kit.manifest = GroupCustodyOfflineKitManifest::fromJSON(GroupCustodyJSON::requiredObject(object, "manifest"));
    kit.salt = GroupCustodyJSON::requiredBytes(object, "salt");
    kit.nonce = GroupCustodyJSON::requiredBytes(object, "nonce");
    kit.ciphertext = GroupCustodyJSON::requiredBytes(object, "ciphertext");
    return kit;
}

bool operator==(const GroupCustodyOfflineKit& a, const GroupCustodyOfflineKit& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && sameText(a.kitId, b.kitId) && a.manifest == b.manifest && a.salt == b.salt &&
           a.nonce == b.nonce && a.ciphertext == b.ciphertext;
}

}  // namespace vantle
