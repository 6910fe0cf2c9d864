#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// The installation's role: the operator runs it as admin, everyone else as member.
enum class AppRole { admin, member };

namespace AppRoles {
inline constexpr std::array<AppRole, 2> allCases = {AppRole::admin, AppRole::member};
std::string_view rawValue(AppRole role) noexcept;            // "admin", "member"
std::optional<AppRole> fromRawValue(std::string_view raw) noexcept;
std::string_view displayName(AppRole role) noexcept;         // "Admin", "User"
bool isOperator(AppRole role) noexcept;
bool canViewUsersBoard(AppRole role) noexcept;
}  // namespace AppRoles

}  // namespace vantle
