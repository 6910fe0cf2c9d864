#pragma once

// The built-in project descriptors ("vantle.project.v1"): each project and the workflows the
// system runs for it (operator credentials, recovery, storage, custom sync), each workflow with
// its references into the catalog or store that serves it. Pure data with look-ups and
// validation; no file, no state.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/RuleError.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The refusals of the project catalog's rules and look-ups (`invalid` only).
using ProjectCatalogError = RuleError<struct ProjectCatalogRules>;

// What a workflow's references name: operator credentials of the operator credential catalog
// by name, projects whose recovery it covers by id, a storage project of the storage project
// catalog followed by its bucket ids, or custom off-site sync configurations by id.
enum class WorkflowKind { operatorCredentials, recovery, storage, customSync };

constexpr auto enumNames(WorkflowKind) {
    return std::to_array<EnumName<WorkflowKind>>({
        {WorkflowKind::operatorCredentials, "operator-credentials"},
        {WorkflowKind::recovery, "recovery"},
        {WorkflowKind::storage, "storage"},
        {WorkflowKind::customSync, "custom-sync"},
    });
}

inline constexpr auto allWorkflowKinds = allValues<WorkflowKind>();

struct ProjectWorkflow {
    std::string id;  // unique within its project
    WorkflowKind kind = WorkflowKind::operatorCredentials;
    std::string displayLabel;
    std::vector<std::string> references;  // may be empty

    // Throws ProjectCatalogError::invalid with the first failed rule's sentence.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using W = ProjectWorkflow;
        return std::make_tuple(field("id", &W::id), field("kind", &W::kind), field("displayLabel", &W::displayLabel),
                               field("references", &W::references));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError (dataCorrupted for a kind that names no case); validates nothing.
    static ProjectWorkflow decode(const nlohmann::json& object) { return DocumentFields::decode<ProjectWorkflow>(object); }
    friend bool operator==(const ProjectWorkflow&, const ProjectWorkflow&) = default;
};

struct ProjectDescriptor {
    static constexpr std::string_view schemaVersionLabel = "vantle.project.v1";  // `schemaVersion` (static)

    std::string id;
    std::string displayName;
    std::vector<ProjectWorkflow> workflows;
    std::string schemaVersion{schemaVersionLabel};

    ProjectDescriptor() = default;
    ProjectDescriptor(std::string id, std::string displayName, std::vector<ProjectWorkflow> workflows);

    // The schema label, the id, the name, distinct workflow ids, then each workflow in order;
    // throws ProjectCatalogError::invalid with the first failed rule's sentence.
    void validate() const;
    // The workflows of one kind, in their order.
    std::vector<ProjectWorkflow> workflowsOf(WorkflowKind kind) const;  // `workflows(of:)`

    static constexpr auto fields() {
        using DocumentFields::field;
        using D = ProjectDescriptor;
        return std::make_tuple(field("id", &D::id), field("displayName", &D::displayName), field("workflows", &D::workflows),
                               field("schemaVersion", &D::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; validates nothing.
    static ProjectDescriptor decode(const nlohmann::json& object) { return DocumentFields::decode<ProjectDescriptor>(object); }
    friend bool operator==(const ProjectDescriptor&, const ProjectDescriptor&) = default;
};

namespace ProjectWorkflowCatalog {

// The built-in descriptors in their fixed order; made once, on first use.
const std::vector<ProjectDescriptor>& all();
std::vector<std::string> ids();
// The descriptor with exactly this id. Throws ProjectCatalogError::invalid ("Unknown project
// '<id>'; expected one of: <ids joined by ", ">") for another.
const ProjectDescriptor& project(std::string_view id);

struct ProjectWorkflowEntry {
    std::string project;
    ProjectWorkflow workflow;
    friend bool operator==(const ProjectWorkflowEntry&, const ProjectWorkflowEntry&) = default;
};
// Every workflow of the kind: descriptors in catalog order, within each its workflows in order.
std::vector<ProjectWorkflowEntry> workflows(WorkflowKind kind);

}  // namespace ProjectWorkflowCatalog

}  // namespace vantle
