/*
 * Answers permission questions for a desktop with nothing to grant: the checklist is empty,
 * requests and offers are refused, and a requirement passed in from elsewhere is reported as
 * unknown.
 */
#include "VantleUI/Windows/SystemPermissions.h"

namespace vantle::SystemPermissions {

std::vector<PermissionRequirement> assistChecklist() { return {}; }

std::map<std::string, PermissionStatus> statuses(const std::vector<PermissionRequirement>& requirements) {
    std::map<std::string, PermissionStatus> result;
    // emplace keeps the first entry, so a repeated id still gives one result.
    for (const PermissionRequirement& requirement : requirements) result.emplace(requirement.id, PermissionStatus::unknown);
    return result;
}

bool request(const PermissionRequirement&) { return false; }

bool canAsk(const PermissionRequirement&) { return false; }

bool canOpenSettings(const PermissionRequirement&) { return false; }

std::string displayText(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted: return "Granted";
    case PermissionStatus::needed: return "Needed";
    case PermissionStatus::unknown: return "Unknown";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Unknown";
}

}  // namespace vantle::SystemPermissions
