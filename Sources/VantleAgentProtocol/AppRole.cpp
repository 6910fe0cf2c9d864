/*
 * Maps a role to its display text and its permissions; access to the users board follows
 * isOperator.
 */
#include "VantleAgentProtocol/AppRole.h"

namespace vantle::AppRoles {

std::string_view displayName(AppRole role) noexcept { return role == AppRole::admin ? "Admin" : "User"; }

bool isOperator(AppRole role) noexcept { return role == AppRole::admin; }

bool canViewUsersBoard(AppRole role) noexcept { return isOperator(role); }

}  // namespace vantle::AppRoles
