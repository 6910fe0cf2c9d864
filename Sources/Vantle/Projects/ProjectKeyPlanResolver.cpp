/*
 * Turns a plan and the registry's records into resolved rows, or refuses the whole plan with an
 * exception. Resolving validates the plan first, then walks every row and gathers the misses
 * instead of stopping at the first, so one error can name them all. A skipped row always leads to
 * a throw, so a returned resolution has one row per plan row, in plan order. The resolution's own
 * methods then branch on the plan's kind to pick out open rows or to report an authorize plan that
 * needs nothing.
 */
#include "Vantle/Projects/ProjectKeyPlanResolver.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Projects/ProjectsError.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Text/JoinedText.h"

#include <algorithm>

namespace vantle {

namespace {

// The first record of the id; the registry never holds two.
const ProjectKeyRecord* recordOf(const std::vector<ProjectKeyRecord>& records, const std::string& id) {
    // The result points into the caller's vector, so it is good only while that vector lives
    // unchanged; null means no record matched.
    for (const ProjectKeyRecord& record : records)
        if (ProjectKeyText::sameText(record.id, id)) return &record;
    return nullptr;
}

// An absent field counts as not held.
bool holds(const ProjectKeyRecord& record, const std::optional<std::string>& field) {
    return field &&
           std::any_of(record.keys.begin(), record.keys.end(), [&](const ProjectKeyEntry& entry) { return entry.field == *field; });
}

}  // namespace

std::vector<ResolvedProjectKeyPlanRow> ProjectKeyPlanResolution::actionableRows() const {
    if (plan.kind != ProjectKeyPlanKind::authorize) return rows;
    std::vector<ResolvedProjectKeyPlanRow> result;
    for (const ResolvedProjectKeyPlanRow& row : rows)
        if (!row.existing) result.push_back(row);
    return result;
}

std::vector<ProjectKeyPlanRowResult> ProjectKeyPlanResolution::noOpResults() const {
    std::vector<ProjectKeyPlanRowResult> results;
    if (plan.kind != ProjectKeyPlanKind::authorize) return results;
    // Does not look at existing, so these results are accurate only when actionableRows() is
    // empty.
    for (const ResolvedProjectKeyPlanRow& row : rows)
        results.emplace_back(row.rowId, row.project, std::nullopt, std::nullopt, ProjectKeyPlanRowOutcome::alreadyAuthorized, std::nullopt,
                             std::nullopt, "The " + row.project + " project key store already exists; this sitting created nothing");
    return results;
}

ProjectKeyPlanResolution ProjectKeyPlanResolver::resolve(const ProjectKeyPlan& plan, const std::vector<ProjectKeyRecord>& records) {
    plan.validate();
    ProjectKeyPlanResolution resolution{plan, {}};
    std::vector<std::string> missingProjects, missingRenames;
    for (std::size_t n = 0; n < plan.rows.size(); ++n) {
        const ProjectKeyPlanRow& row = plan.rows[n];
        // Ids count from one by plan position: the row at index 0 gets rowId(1).
        const std::string rowId = ProjectKeyPlan::rowId(n + 1);
        const ProjectKeyRecord* record = recordOf(records, row.project);
        if (plan.kind == ProjectKeyPlanKind::authorize) {
            // For authorize, a missing store is the work to do, not an error.
            resolution.rows.push_back({rowId, row.project, std::nullopt, std::nullopt, record != nullptr});
            continue;
        }
        if (record == nullptr) {
            // Two rows naming the same absent project count once in the message.
            if (std::find(missingProjects.begin(), missingProjects.end(), row.project) == missingProjects.end())
                missingProjects.push_back(row.project);
            continue;
        }
        if (plan.kind == ProjectKeyPlanKind::rename) {
            if (!holds(*record, row.field)) {
                missingRenames.push_back(row.project + "/" + row.field.value_or(""));
                continue;
            }
            // Here existing describes the target name, not the source; a target already held is
            // passed on, not refused.
            resolution.rows.push_back({rowId, row.project, row.field, row.to, holds(*record, row.to)});
            continue;
        }
        resolution.rows.push_back({rowId, row.project, row.field, std::nullopt, holds(*record, row.field)});
    }
    // Missing projects are reported first, so a plan with both kinds of miss names only the
    // projects.
    if (!missingProjects.empty()) {
        std::sort(missingProjects.begin(), missingProjects.end());
        throw ProjectsError::invalid(std::to_string(missingProjects.size()) +
                                     " project(s) in this plan have no key store: " + joined(missingProjects, ", ") +
                                     ". Authorize them first \xE2\x80\x94 `vantle keys authorize --plan <file>` opens them all in "
                                     "one sitting. Nothing was stored.");
    }
    if (!missingRenames.empty()) {
        std::sort(missingRenames.begin(), missingRenames.end());
        throw ProjectsError::invalid(std::to_string(missingRenames.size()) + " row(s) rename a key " +
                                     std::string(PlatformWords::thisComputer) + " does not hold: " + joined(missingRenames, ", ") +
                                     ". `vantle keys list` inventories what is stored. Nothing was renamed.");
    }
    return resolution;
}

}  // namespace vantle
