/*
 * Builds, converts and compares sealed offline kits; the sealing itself is not done here. The tree
 * nests the manifest's own tree, and encode and decode come from the CanonicalDocument base, which
 * calls the two conversions below.
 */
#include "VantleDeviceProtocol/GroupCustodyOfflineKit.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

// Stores kitId as given without deriving it; schemaVersion keeps the label from its default
// initializer.
GroupCustodyOfflineKit::GroupCustodyOfflineKit(std::string kitId_, GroupCustodyOfflineKitManifest manifest_, Bytes salt_, Bytes nonce_,
                                               Bytes ciphertext_)
    : kitId(std::move(kitId_)), manifest(std::move(manifest_)), salt(std::move(salt_)), nonce(std::move(nonce_)),
      ciphertext(std::move(ciphertext_)) {}

nlohmann::json GroupCustodyOfflineKit::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyOfflineKit GroupCustodyOfflineKit::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyOfflineKit>(object);
}

bool operator==(const GroupCustodyOfflineKit& a, const GroupCustodyOfflineKit& b) {
    using GroupCustodyJSON::sameText;
    // Salt, nonce and ciphertext must match byte for byte, unlike the texts.
    return sameText(a.schemaVersion, b.schemaVersion) && sameText(a.kitId, b.kitId) && a.manifest == b.manifest && a.salt == b.salt &&
           a.nonce == b.nonce && a.ciphertext == b.ciphertext;
}

}  // namespace vantle
