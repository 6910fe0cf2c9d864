/*
 * Builds, converts and compares possession receipts. Nothing here computes the id or the signature
 * or checks them: the constructor and fromJSON take both as they come. The base class's encode and
 * decode reach the two conversions below, which share the header's field list.
 */
#include "VantleDeviceProtocol/GroupCustodyPossessionReceipt.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

// Several neighbouring parameters are strings, so swapped arguments still compile; the sender's
// key id comes before the recipient's.
GroupCustodyPossessionReceipt::GroupCustodyPossessionReceipt(std::string receiptId_, std::string project_, std::string groupId_,
                                                             std::int64_t epoch_, std::string rootKeyId_, std::string senderDeviceKeyId_,
                                                             std::string recipientDeviceKeyId_, std::string capsuleId_,
                                                             GroupCustodyDate storedAt_, Bytes signature_)
    : receiptId(std::move(receiptId_)), project(std::move(project_)), groupId(std::move(groupId_)), epoch(epoch_),
      rootKeyId(std::move(rootKeyId_)), senderDeviceKeyId(std::move(senderDeviceKeyId_)),
      recipientDeviceKeyId(std::move(recipientDeviceKeyId_)), capsuleId(std::move(capsuleId_)), storedAt(storedAt_),
      signature(std::move(signature_)) {}

nlohmann::json GroupCustodyPossessionReceipt::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyPossessionReceipt GroupCustodyPossessionReceipt::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyPossessionReceipt>(object);
}

bool operator==(const GroupCustodyPossessionReceipt& a, const GroupCustodyPossessionReceipt& b) {
    using GroupCustodyJSON::sameText;
    // Stored times must be the same value, so 790000000 and 790000000.25 differ. The signature
    // counts as well: ECDSA can give two valid signatures over one statement, and such receipts
    // are unequal.
    return sameText(a.schemaVersion, b.schemaVersion) && sameText(a.receiptId, b.receiptId) && sameText(a.project, b.project) &&
           sameText(a.groupId, b.groupId) && a.epoch == b.epoch && sameText(a.rootKeyId, b.rootKeyId) &&
           sameText(a.senderDeviceKeyId, b.senderDeviceKeyId) && sameText(a.recipientDeviceKeyId, b.recipientDeviceKeyId) &&
           sameText(a.capsuleId, b.capsuleId) && a.storedAt == b.storedAt && a.signature == b.signature;
}

}  // namespace vantle
