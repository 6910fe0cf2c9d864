#pragma once

// A project-key plan resolved against this computer's registry, row by row: whether each row's
// target already exists, and a refusal of the whole plan when some project has no key store or a
// rename names a key that is not held. Pure: it reads only what it is given and changes nothing.

#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct ResolvedProjectKeyPlanRow {
    std::string rowId;
    std::string project;
    std::optional<std::string> field;
    std::optional<std::string> to;
    bool existing = false;
    friend bool operator==(const ResolvedProjectKeyPlanRow&, const ResolvedProjectKeyPlanRow&) = default;
};

struct ProjectKeyPlanResolution {
    ProjectKeyPlan plan;
    std::vector<ResolvedProjectKeyPlanRow> rows;

    // Rows that still need an action: for an authorize plan the ones not yet existing; all others.
    std::vector<ResolvedProjectKeyPlanRow> actionableRows() const;
    // For an authorize plan, one already-authorized result per row; empty for other kinds.
    std::vector<ProjectKeyPlanRowResult> noOpResults() const;
};

namespace ProjectKeyPlanResolver {
// Throws the plan's validation error or ProjectsError::invalid naming every missing project
// (or, when none is missing, every missing rename).
ProjectKeyPlanResolution resolve(const ProjectKeyPlan& plan, const std::vector<ProjectKeyRecord>& records);
}  // namespace ProjectKeyPlanResolver

}  // namespace vantle
