/*
 * Builds the organizations that tests start from, around one fixed date, so that two calls with
 * the same arguments give equal records. Members come from memberOf, and organizationNamed
 * combines them with two projects.
 */
#pragma once

// Organizations the organization tests start from.

#include "VantleProjectProtocol/Organization.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle::testing {

// A whole second on purpose: the registry file keeps no fraction, so a record with this date reads
// back equal.
inline const BridgeDate organizationDate = *BridgeJSON::parseDate("2026-03-01T09:30:00Z");

inline OrganizationMembership memberOf(std::string id, std::string displayName, OrganizationRole role = OrganizationRole::custodian,
                                       std::optional<std::vector<std::string>> scope = std::nullopt,
                                       std::optional<std::string> personKey = std::nullopt) {
    return OrganizationMembership(std::move(id), std::move(displayName), role, std::move(scope), std::move(personKey), organizationDate);
}

// One admin ("ana", the originator), one custodian ("bo"), two projects.
inline Organization organizationNamed(std::string id, std::string displayName = "Field Team") {
    // The third argument names the originator, who has to be among the members, and one member has
    // to be an admin. "ana" meets both rules, so a test that changes her id or role gets a record
    // that validation refuses.
    return Organization(std::move(id), std::move(displayName), "ana",
                        {OrganizationProject("billing", "Billing", std::nullopt), OrganizationProject("web", "Web", std::nullopt)},
                        {memberOf("ana", "Ana", OrganizationRole::admin), memberOf("bo", "Bo")}, std::nullopt, organizationDate,
                        organizationDate);
}

// The ids of organizations, in their order.
inline std::vector<std::string> organizationIdsOf(const std::vector<Organization>& organizations) {
    std::vector<std::string> ids;
    for (const Organization& organization : organizations) ids.push_back(organization.id);
    return ids;
}

}  // namespace vantle::testing
