/*
 * Makes one pass over the requirements, turning each into the row at the same position, then
 * counts the grants with PermissionsSummary over the same two inputs. The callbacks are asked only
 * about permissions that are not granted yet, and nothing is kept between calls.
 */
#include "VantleUI/Windows/AssistSetupPresentation.h"

namespace vantle {

AssistSetupPresentation AssistSetupPresentation::of(const std::vector<PermissionRequirement>& requirements,
                                                    const std::map<std::string, PermissionStatus>& statuses, const Capability& canAsk,
                                                    const Capability& canOpenSettings) {
    AssistSetupPresentation view;
    bool someCanBeAsked = false;
    for (const PermissionRequirement& requirement : requirements) {
        Row row;
        row.id = requirement.id;
        row.title = requirement.title;
        row.purpose = requirement.purpose;
        row.required = requirement.critical;
        const auto found = statuses.find(requirement.id);
        row.status = found == statuses.end() ? PermissionStatus::unknown : found->second;
        if (row.status == PermissionStatus::granted) {
            row.offer = Offer::granted;
        } else if (requirement.canPrompt && canAsk && canAsk(requirement)) {
            row.offer = Offer::allow;
            someCanBeAsked = true;
        } else if (canOpenSettings && canOpenSettings(requirement)) {
            row.offer = Offer::openList;
        }
        // Compared by id, so the ids in the list have to be unique: an earlier entry sharing the
        // last one's id would lose its divider too.
        row.dividerAfter = requirement.id != requirements.back().id;
        view.rows.push_back(std::move(row));
    }
    view.nothingToGrant = requirements.empty();
    const PermissionsSummary summary = PermissionsSummary::from(requirements, statuses);
    view.allSet = summary.isComplete();
    // Rows that merely open a list do not bring this button up; at least one has to offer "Allow".
    view.showsRequestAll = !view.allSet && someCanBeAsked;
    // With 1 of 3 granted this gives "1 of 3 granted · ", and the trailing separator leads into
    // either ending below.
    const std::string count = std::to_string(summary.granted) + " of " + std::to_string(summary.total) + " granted \u00b7 ";
    if (view.allSet) {
        view.footer = "All set";
    } else if (!summary.allCriticalGranted()) {
        view.footer = count + "the required item is still needed";
    } else {
        view.footer = count + "the essentials are done";
    }
    return view;
}

}  // namespace vantle
