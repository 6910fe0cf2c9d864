#pragma once

// The desktop permissions a person grants up front before a helper's assist session may see the
// screen, drive the pointer and keyboard, or read their files. Linux desktops have no
// per-application grant for any of them that a program could ask about (X11 grants all three to
// every client; Wayland grants screen sharing per session through the portal's own dialog), so
// this desktop's checklist is empty: the setup window says that nothing needs granting instead of
// listing grants that do not exist here.

#include "VantleRelayProtocol/PermissionsChecklist.h"

#include <map>
#include <string>
#include <vector>

namespace vantle {

namespace SystemPermissions {

// The grants this desktop needs before an assist session: none on Linux.
std::vector<PermissionRequirement> assistChecklist();
// One entry per requirement id.
std::map<std::string, PermissionStatus> statuses(const std::vector<PermissionRequirement>& requirements);
// Whether the permission is granted now; nothing can be asked for, so always false.
bool request(const PermissionRequirement& requirement);
std::string displayText(PermissionStatus status);
// Whether the system can show its own dialog for the permission, and whether its settings link
// opens anything: neither on a Linux desktop, so the setup window offers no button for them.
bool canAsk(const PermissionRequirement& requirement);
bool canOpenSettings(const PermissionRequirement& requirement);

}  // namespace SystemPermissions

}  // namespace vantle
