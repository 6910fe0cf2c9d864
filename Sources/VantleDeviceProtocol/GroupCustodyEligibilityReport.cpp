/*
 * Writes an eligibility report as custody canonical JSON, reads it back and compares two reports.
 * toJSON and fromJSON both go through the field list in the header, so a member added there is
 * carried in both directions, while the equality names its members by hand and has to be extended
 * separately.
 */
#include "VantleDeviceProtocol/GroupCustodyEligibilityReport.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

nlohmann::json GroupCustodyEligibilityReport::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyEligibilityReport GroupCustodyEligibilityReport::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyEligibilityReport>(object);
}

Bytes GroupCustodyEligibilityReport::encode() const { return GroupCustodyJSON::canonical(toJSON()); }

GroupCustodyEligibilityReport GroupCustodyEligibilityReport::decode(ByteView bytes) { return fromJSON(BridgeJSON::decode(bytes)); }

bool operator==(const GroupCustodyEligibilityReport& a, const GroupCustodyEligibilityReport& b) {
    using GroupCustodyJSON::sameText;
    using GroupCustodyJSON::sameTexts;
    // The lists are compared index by index, so the same ids in another order make two reports
    // unequal.
    return sameText(a.groupId, b.groupId) && a.ready == b.ready && sameTexts(a.missingPartyIds, b.missingPartyIds) &&
           sameTexts(a.missingPublicKeyDeviceIds, b.missingPublicKeyDeviceIds) && sameTexts(a.unverifiedDeviceIds, b.unverifiedDeviceIds);
}

}  // namespace vantle
