#pragma once

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// The installation's role: the operator runs it as admin, everyone else as member.
enum class AppRole { admin, member };

constexpr auto enumNames(AppRole) {
    return std::to_array<EnumName<AppRole>>({
        {AppRole::admin, "admin"},
        {AppRole::member, "member"},
    });
}

namespace AppRoles {
inline constexpr auto allCases = allValues<AppRole>();
std::string_view displayName(AppRole role) noexcept;  // "Admin", "User"
bool isOperator(AppRole role) noexcept;
bool canViewUsersBoard(AppRole role) noexcept;
}  // namespace AppRoles

}  // namespace vantle
