#pragma once

#include <string>
#include <vector>

namespace vantle {

// One person of an organization: the member entries (one per computer) that belong to them,
// derived from the organization on demand and never stored (OrganizationPeople.h).
struct OrganizationPerson {
    std::string id;                          // the person key every entry of the person shares: trimmed, lower-cased
    std::string displayName;                 // the primary entry's, as stored
    std::vector<std::string> membershipIds;  // in member order
    bool isAdmin = false;
    bool holdsOrganizationKey = false;
    std::vector<std::string> alsoKnownAs;  // the other entries' display names, in member order

    friend bool operator==(const OrganizationPerson&, const OrganizationPerson&) = default;
};

}  // namespace vantle
