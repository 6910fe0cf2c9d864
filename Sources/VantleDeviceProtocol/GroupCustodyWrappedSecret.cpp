/*
 * Builds, converts and compares wrapped secrets without any cryptography. toJSON and fromJSON both
 * rest on the fields() list, so a member added there reaches both, but operator== needs it added
 * by hand. Neither the descriptor's rules nor the byte lengths are checked here.
 */
#include "VantleDeviceProtocol/GroupCustodyWrappedSecret.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

// schemaVersion is not a parameter and keeps the label from its default initializer.
GroupCustodyWrappedSecret::GroupCustodyWrappedSecret(GroupCustodyRootDescriptor descriptor_, std::string purpose_,
                                                     std::string authenticatedContextHash_, Bytes salt_, Bytes nonce_, Bytes ciphertext_)
    : descriptor(std::move(descriptor_)), purpose(std::move(purpose_)), authenticatedContextHash(std::move(authenticatedContextHash_)),
      salt(std::move(salt_)), nonce(std::move(nonce_)), ciphertext(std::move(ciphertext_)) {}

nlohmann::json GroupCustodyWrappedSecret::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyWrappedSecret GroupCustodyWrappedSecret::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyWrappedSecret>(object);
}

// Compares the sealed form, not the secret inside: wrapping the same secret again with another
// salt or nonce gives an unequal value.
bool operator==(const GroupCustodyWrappedSecret& a, const GroupCustodyWrappedSecret& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && a.descriptor == b.descriptor && sameText(a.purpose, b.purpose) &&
           sameText(a.authenticatedContextHash, b.authenticatedContextHash) && a.salt == b.salt && a.nonce == b.nonce &&
           a.ciphertext == b.ciphertext;
}

}  // namespace vantle
