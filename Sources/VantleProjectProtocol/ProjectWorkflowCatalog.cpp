/*
 * Serves a fixed list of three project descriptors and holds the rules that a descriptor and its
 * workflows must meet. The list is built on first use and shared by reference, and the id listing,
 * the look-up by id and the collection by kind all walk it in the same order. Validation is a step
 * of its own that neither the constructor nor the look-ups run, so whoever builds or decodes a
 * descriptor has to call it.
 */
#include "VantleProjectProtocol/ProjectWorkflowCatalog.h"

#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

// The order here is also the order of ids() and of the names in the unknown-project message.
// Storage references are positional and must stay in step with StorageProjectCatalog: "telemetry"
// comes first, then its buckets "telemetry-raw" and "telemetry-processed", spelled as they are
// there.
std::vector<ProjectDescriptor> builtInProjects() {
    // The storage workflows name a storage project of StorageProjectCatalog and its buckets; the
    // operator-credentials workflow a credential of the operator credential catalog.
    return {
        ProjectDescriptor(
            "telemetry", "Telemetry",
            {
                ProjectWorkflow{"recovery", WorkflowKind::recovery, "Project recovery", {"telemetry"}},
                ProjectWorkflow{
                    "object-storage", WorkflowKind::storage, "Object storage", {"telemetry", "telemetry-raw", "telemetry-processed"}},
                ProjectWorkflow{"offsite-sync", WorkflowKind::customSync, "Off-site sync", {"telemetry-offsite"}},
            }),
        ProjectDescriptor("backups", "Backups",
                          {
                              ProjectWorkflow{"object-storage", WorkflowKind::storage, "Object storage", {"backups", "backups-nightly"}},
                          }),
        ProjectDescriptor(
            "operations", "Operations",
            {
                ProjectWorkflow{
                    "operator-credentials", WorkflowKind::operatorCredentials, "Operator credentials", {"github-operator-token"}},
            }),
    };
}

}  // namespace

void ProjectWorkflow::validate() const {
    if (!AgentGrammar::isIdentifier(id, 64)) ProjectCatalogError::refuse("A workflow id is invalid");
    if (!AgentGrammar::isDisplayText(displayLabel, 100)) ProjectCatalogError::refuse("A workflow label is invalid");
    // An empty list passes, as the loop then has nothing to refuse. References may run to 128, the
    // limit of a project id, while a workflow's own id stops at 64.
    for (const std::string& reference : references) {
        if (!AgentGrammar::isIdentifier(reference, 128)) ProjectCatalogError::refuse("A workflow reference is invalid");
    }
}

ProjectDescriptor::ProjectDescriptor(std::string id, std::string displayName, std::vector<ProjectWorkflow> workflows)
    : id(std::move(id)), displayName(std::move(displayName)), workflows(std::move(workflows)) {}

void ProjectDescriptor::validate() const {
    // The label is an ordinary member that decode fills from the document, so it can differ from
    // the constant even though a constructed descriptor starts out with it.
    if (schemaVersion != schemaVersionLabel) ProjectCatalogError::refuse("Unsupported project schema");
    if (!AgentGrammar::isIdentifier(id, 128)) ProjectCatalogError::refuse("The project id is invalid");
    if (!AgentGrammar::isDisplayText(displayName, 100)) ProjectCatalogError::refuse("The project name is invalid");
    std::set<std::string> workflowIds;
    // Ids are compared in their NFC form, so two spellings of the same characters count as
    // duplicates. Two workflows that both have the id "sync" leave one entry in the set against
    // two in the vector, which is refused.
    for (const ProjectWorkflow& workflow : workflows) workflowIds.insert(Unicode::nfc(workflow.id));
    if (workflowIds.size() != workflows.size()) ProjectCatalogError::refuse("The project has duplicate workflow ids");
    for (const ProjectWorkflow& workflow : workflows) workflow.validate();
}

// The matches are copies, so a caller may change them or move from them without touching the
// descriptor.
std::vector<ProjectWorkflow> ProjectDescriptor::workflowsOf(WorkflowKind kind) const {
    std::vector<ProjectWorkflow> found;
    std::copy_if(workflows.begin(), workflows.end(), std::back_inserter(found),
                 [kind](const ProjectWorkflow& workflow) { return workflow.kind == kind; });
    return found;
}

const std::vector<ProjectDescriptor>& ProjectWorkflowCatalog::all() {
    // A function-local static: made once, safely across threads, and never changed.
    static const std::vector<ProjectDescriptor> catalog = builtInProjects();
    return catalog;
}

std::vector<std::string> ProjectWorkflowCatalog::ids() {
    std::vector<std::string> result;
    for (const ProjectDescriptor& descriptor : all()) result.push_back(descriptor.id);
    return result;
}

// The reference points into the static catalog, so it stays valid after the call.
const ProjectDescriptor& ProjectWorkflowCatalog::project(std::string_view id) {
    for (const ProjectDescriptor& descriptor : all()) {
        if (descriptor.id == id) return descriptor;
    }
    std::string expected;
    // The separator is left out while the text is still empty, which gives "telemetry, backups,
    // operations". No return follows the loop because refuse throws.
    for (const std::string& known : ids()) expected += (expected.empty() ? "" : ", ") + known;
    ProjectCatalogError::refuse("Unknown project '" + std::string(id) + "'; expected one of: " + expected);
}

std::vector<ProjectWorkflowCatalog::ProjectWorkflowEntry> ProjectWorkflowCatalog::workflows(WorkflowKind kind) {
    std::vector<ProjectWorkflowEntry> found;
    for (const ProjectDescriptor& descriptor : all()) {
        // Moving is fine here because workflowsOf returns a temporary vector of copies that lives
        // until the loop ends. For the storage kind the result is one entry for "telemetry" and
        // then one for "backups"; "operations" adds none.
        for (ProjectWorkflow& workflow : descriptor.workflowsOf(kind)) found.push_back({descriptor.id, std::move(workflow)});
    }
    return found;
}

}  // namespace vantle
