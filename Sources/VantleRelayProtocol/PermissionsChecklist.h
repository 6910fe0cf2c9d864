#pragma once

// The desktop permissions a helper's assist session needs, as shared data: for each, the words the
// setup window shows, the link to its settings pane, whether the system can ask for it itself, and
// how many are granted. The links are kept as data; on Linux no pane opens from them.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantle {

enum class PermissionStatus { granted, needed, unknown };

constexpr auto enumNames(PermissionStatus) {
    return std::to_array<EnumName<PermissionStatus>>({
        {PermissionStatus::granted, "granted"},
        {PermissionStatus::needed, "needed"},
        {PermissionStatus::unknown, "unknown"},
    });
}

struct PermissionRequirement {
    std::string id;
    std::string title;
    std::string purpose;
    std::string settingsURL;
    bool critical = false;
    bool canPrompt = false;
    friend bool operator==(const PermissionRequirement&, const PermissionRequirement&) = default;
};

namespace AssistPermissions {
// "screen-recording", "accessibility", "full-disk-access", in that order; none critical. Built
// once and shared.
const std::vector<PermissionRequirement>& all();
}  // namespace AssistPermissions

struct PermissionsSummary {
    std::int64_t granted = 0;
    std::int64_t total = 0;
    std::vector<std::string> criticalOutstanding;

    // Counts the requirements whose id maps to granted; a critical requirement whose status is
    // missing, needed or unknown is outstanding. Statuses of other ids change nothing.
    static PermissionsSummary from(const std::vector<PermissionRequirement>& requirements,
                                   const std::map<std::string, PermissionStatus>& statuses);

    bool allCriticalGranted() const noexcept { return criticalOutstanding.empty(); }
    bool isComplete() const noexcept { return granted == total; }
    friend bool operator==(const PermissionsSummary&, const PermissionsSummary&) = default;
};

}  // namespace vantle
