#pragma once

// Whether a secret group can hold a custody root now, and what keeps it from it
// (GroupCustodyCrypto::eligibility). It has no label.
// Hand-written: it is written in custody canonical JSON, a byte form the field-list kit does not write.

#include "VantlePlatform/Base/Bytes.h"

#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantle {

struct GroupCustodyEligibilityReport {
    std::string groupId;
    bool ready = false;
    std::vector<std::string> missingPartyIds;
    std::vector<std::string> missingPublicKeyDeviceIds;
    std::vector<std::string> unverifiedDeviceIds;

    // The three arrays are always written, empty or not.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupCustodyEligibilityReport;
        return std::make_tuple(field("groupId", &R::groupId), field("ready", &R::ready), field("missingPartyIds", &R::missingPartyIds),
                               field("missingPublicKeyDeviceIds", &R::missingPublicKeyDeviceIds),
                               field("unverifiedDeviceIds", &R::unverifiedDeviceIds));
    }
    nlohmann::json toJSON() const;
    static GroupCustodyEligibilityReport fromJSON(const nlohmann::json& object);
    Bytes encode() const;
    static GroupCustodyEligibilityReport decode(ByteView bytes);

    friend bool operator==(const GroupCustodyEligibilityReport& a, const GroupCustodyEligibilityReport& b);
};

}  // namespace vantle
