#include "VantleAgentProtocol/AppRole.h"

namespace vantle::AppRoles {

std::string_view rawValue(AppRole role) noexcept { return role == AppRole::admin ? "admin" : "member"; }

std::optional<AppRole> fromRawValue(std::string_view raw) noexcept {
    if (raw == "admin") return AppRole::admin;
    if (raw == "member") return AppRole::member;
    return std::nullopt;
}

std::string_view displayName(AppRole role) noexcept { return role == AppRole::admin ? "Admin" : "User"; }

bool isOperator(AppRole role) noexcept { return role == AppRole::admin; }

bool canViewUsersBoard(AppRole role) noexcept { return isOperator(role); }

}  // namespace vantle::AppRoles
