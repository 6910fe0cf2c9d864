#include "VantleRelayProtocol/PermissionsChecklist.h"

namespace vantle {

const std::vector<PermissionRequirement>& AssistPermissions::all() {
    static const std::vector<PermissionRequirement> requirements = {
        {"screen-recording", "Screen Recording",
         "So your helper can see your screen during a session, when you want to be shown what to do.",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture", false, true},
        {"accessibility", "Accessibility", "So your helper can move the pointer and type during a session, when you ask them to drive.",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", false, true},
        {"full-disk-access", "Full Disk Access",
         "Lets your helper work with files on this computer when you ask. The system makes you add Vantle to this list by "
         "hand: in the pane that opens, click the + (or the \xE2\x8A\x95) button, choose Vantle, then turn its switch on.",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFilesAccess", false, false},
    };
    return requirements;
}

PermissionsSummary PermissionsSummary::from(const std::vector<PermissionRequirement>& requirements,
                                            const std::map<std::string, PermissionStatus>& statuses) {
    PermissionsSummary summary;
    summary.total = static_cast<std::int64_t>(requirements.size());
    for (const PermissionRequirement& requirement : requirements) {
        const auto found = statuses.find(requirement.id);
        const bool granted = found != statuses.end() && found->second == PermissionStatus::granted;
        if (granted) ++summary.granted;
        if (requirement.critical && !granted) summary.criticalOutstanding.push_back(requirement.id);
    }
    return summary;
}

}  // namespace vantle
