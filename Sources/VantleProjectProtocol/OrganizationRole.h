#pragma once

#include "VantleDocuments/EnumNames.h"

#include <array>

namespace vantle {

// What a member entry may do in its organization, stored as its raw name. An admin administers
// and holds the organization key; a custodian holds the key; a scoped member holds neither and is
// an expected custodian only of the projects its scope names.
enum class OrganizationRole { admin, custodian, scopedMember };

constexpr auto enumNames(OrganizationRole) {
    return std::to_array<EnumName<OrganizationRole>>({
        {OrganizationRole::admin, "admin"},
        {OrganizationRole::custodian, "custodian"},
        {OrganizationRole::scopedMember, "scoped-member"},
    });
}

// Every role, in the order of the cases.
inline constexpr auto allOrganizationRoles = allValues<OrganizationRole>();

constexpr bool countsAsAdmin(OrganizationRole role) noexcept { return role == OrganizationRole::admin; }
constexpr bool holdsOrganizationKey(OrganizationRole role) noexcept { return role != OrganizationRole::scopedMember; }

}  // namespace vantle
