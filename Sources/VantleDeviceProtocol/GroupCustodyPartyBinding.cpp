/*
 * Builds a party binding with its device key ids in order, and converts and compares bindings.
 */
#include "VantleDeviceProtocol/GroupCustodyPartyBinding.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>

namespace vantle {

GroupCustodyPartyBinding::GroupCustodyPartyBinding(std::string id_, std::string role_, std::vector<std::string> deviceKeyIds_)
    : id(std::move(id_)), role(std::move(role_)), deviceKeyIds(std::move(deviceKeyIds_)) {
    // Sorts the member, since the parameter has already been moved from. {"b", "a"} becomes {"a",
    // "b"}; duplicates stay, and ids that compare as equivalent keep their given order.
    std::stable_sort(deviceKeyIds.begin(), deviceKeyIds.end(), Unicode::nfcScalarsLess);
}

nlohmann::json GroupCustodyPartyBinding::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyPartyBinding GroupCustodyPartyBinding::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyPartyBinding>(object);
}

bool operator==(const GroupCustodyPartyBinding& a, const GroupCustodyPartyBinding& b) {
    // An id list in another order counts as different.
    return GroupCustodyJSON::sameText(a.id, b.id) && GroupCustodyJSON::sameText(a.role, b.role) &&
           GroupCustodyJSON::sameTexts(a.deviceKeyIds, b.deviceKeyIds);
}

}  // namespace vantle
