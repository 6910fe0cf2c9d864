#include "VantleDeviceProtocol/GroupCustodyWrappedSecret.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

GroupCustodyWrappedSecret::GroupCustodyWrappedSecret(GroupCustodyRootDescriptor descriptor_, std::string purpose_,
                                                     std::string authenticatedContextHash_, Bytes salt_, Bytes nonce_, Bytes ciphertext_)
    : descriptor(std::move(descriptor_)), purpose(std::move(purpose_)), authenticatedContextHash(std::move(authenticatedContextHash_)),
      salt(std::move(salt_)), nonce(std::move(nonce_)), ciphertext(std::move(ciphertext_)) {}

nlohmann::json GroupCustodyWrappedSecret::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["descriptor"] = descriptor.toJSON();
    object["purpose"] = purpose;
    object["authenticatedContextHash"] = authenticatedContextHash;
    object["salt"] = Base64::encode(salt);
    object["nonce"] = Base64::encode(nonce);
    object["ciphertext"] = Base64::encode(ciphertext);
    return object;
}

GroupCustodyWrappedSecret GroupCustodyWrappedSecret::fromJSON(const nlohmann::json& object) {
    GroupCustodyWrappedSecret secret;
    secret.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    secret.descriptor = GroupCustodyRootDescriptor::fromJSON(GroupCustodyJSON::requiredObject(object, "descriptor"));
    secret.purpose = BridgeJSON::requiredString(object, "purpose");
    secret.authenticatedContextHash = BridgeJSON::requiredString(object, "authenticatedContextHash");
    secret.salt = GroupCustodyJSON::requiredBytes(object, "salt");
    secret.nonce = GroupCustodyJSON::requiredBytes(object, "nonce");
    secret.ciphertext = GroupCustodyJSON::requiredBytes(object, "ciphertext");
    return secret;
}

bool operator==(const GroupCustodyWrappedSecret& a, const GroupCustodyWrappedSecret& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && a.descriptor == b.descriptor && sameText(a.purpose, b.purpose) &&
           sameText(a.authenticatedContextHash, b.authenticatedContextHash) && a.salt == b.salt && a.nonce == b.nonce &&
           a.ciphertext == b.ciphertext;
}

}  // namespace vantle
