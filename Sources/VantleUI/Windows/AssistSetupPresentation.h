#pragma once

// What the "Set Up Access" window shows over the permissions checklist, decided without pixels:
// one row per permission with its status and the one thing the row offers, whether "Request all
// now" shows, and the footer. A row offers "Allow" only when the system can ask for the permission
// itself, "Open list & add…" only when its settings link opens something, and otherwise nothing:
// a button that can do nothing is not shown. A desktop that needs no grants at all gets one
// sentence saying so instead of rows.

#include "VantleRelayProtocol/PermissionsChecklist.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantle {

struct AssistSetupPresentation {
    enum class Offer { granted, allow, openList, nothing };
    struct Row {
        std::string id;
        std::string title;
        std::string purpose;
        bool required = false;  // shows the "Required" tag
        PermissionStatus status = PermissionStatus::unknown;
        Offer offer = Offer::nothing;
        bool dividerAfter = true;  // every row but the last
    };

    std::vector<Row> rows;
    bool nothingToGrant = false;  // no requirements: the sentence below instead of rows, no "Re-check"
    bool showsRequestAll = false;
    bool allSet = false;
    std::string footer;  // "All set", or "<g> of <t> granted · …"

    using Capability = std::function<bool(const PermissionRequirement&)>;
    // A status missing from `statuses` reads unknown.
    static AssistSetupPresentation of(const std::vector<PermissionRequirement>& requirements,
                                      const std::map<std::string, PermissionStatus>& statuses, const Capability& canAsk,
                                      const Capability& canOpenSettings);

    static constexpr const char* windowTitle = "Set Up Access";
    static constexpr const char* headerTitle = "Set up access";
    static constexpr const char* headerText =
        "Grant the capabilities you want your helper to use during a session. Vantle's assist connection needs no SSH server "
        "of the system's; access opens only for a time-boxed request you approve.";
    static constexpr const char* nothingToGrantText =
        "Linux needs no permissions granted here: a helper's session can only do what your own account already can.";
    static constexpr const char* policyTitle = "Protect secret viewing";
    static constexpr const char* policyText =
        "Choose the authentication rhythm for your own reveal and copy actions. You can change it later from the tray under "
        "Security.";
};

}  // namespace vantle
