#include "VantleDeviceProtocol/GroupCustodyEligibilityReport.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"

namespace vantle {

nlohmann::json GroupCustodyEligibilityReport::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["groupId"] = groupId;
    object["ready"] = ready;
    object["missingPartyIds"] = nlohmann::json(missingPartyIds);
    object["missingPublicKeyDeviceIds"] = nlohmann::json(missingPublicKeyDeviceIds);
    object["unverifiedDeviceIds"] = nlohmann::json(unverifiedDeviceIds);
    return object;
}

GroupCustodyEligibilityReport GroupCustodyEligibilityReport::fromJSON(const nlohmann::json& object) {
    GroupCustodyEligibilityReport report;
    report.groupId = BridgeJSON::requiredString(object, "groupId");
    report.ready = BridgeJSON::requiredBool(object, "ready");
    report.missingPartyIds = GroupCustodyJSON::requiredTexts(object, "missingPartyIds");
    report.missingPublicKeyDeviceIds = GroupCustodyJSON::requiredTexts(object, "missingPublicKeyDeviceIds");
    report.unverifiedDeviceIds = GroupCustodyJSON::requiredTexts(object, "unverifiedDeviceIds");
    return report;
}

Bytes GroupCustodyEligibilityReport::encode() const { return GroupCustodyJSON::canonical(toJSON()); }

GroupCustodyEligibilityReport GroupCustodyEligibilityReport::decode(ByteView bytes) { return fromJSON(BridgeJSON::decode(bytes)); }

bool operator==(const GroupCustodyEligibilityReport& a, const GroupCustodyEligibilityReport& b) {
    using GroupCustodyJSON::sameText;
    using GroupCustodyJSON::sameTexts;
    return sameText(a.groupId, b.groupId) && a.ready == b.ready && sameTexts(a.missingPartyIds, b.missingPartyIds) &&
           sameTexts(a.missingPublicKeyDeviceIds, b.missingPublicKeyDeviceIds) && sameTexts(a.unverifiedDeviceIds, b.unverifiedDeviceIds);
}

}  // namespace vantle
