#pragma once

// A value-free plan of up to 25 development-key rows decided at once (authorize, set, ingest or
// rename), and the per-row results the app returns for it. Names only, never a value.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/ApprovalPlanFrame.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

enum class ProjectKeyPlanKind { authorize, set, ingest, rename };

constexpr auto enumNames(ProjectKeyPlanKind) {
    return std::to_array<EnumName<ProjectKeyPlanKind>>({
        {ProjectKeyPlanKind::authorize, "authorize"},
        {ProjectKeyPlanKind::set, "set"},
        {ProjectKeyPlanKind::ingest, "ingest"},
        {ProjectKeyPlanKind::rename, "rename"},
    });
}

enum class ProjectKeyPlanRowOutcome { authorized, alreadyAuthorized, stored, renamed, reused, pending, failed };

constexpr auto enumNames(ProjectKeyPlanRowOutcome) {
    return std::to_array<EnumName<ProjectKeyPlanRowOutcome>>({
        {ProjectKeyPlanRowOutcome::authorized, "authorized"},
        {ProjectKeyPlanRowOutcome::alreadyAuthorized, "already-authorized"},
        {ProjectKeyPlanRowOutcome::stored, "stored"},
        {ProjectKeyPlanRowOutcome::renamed, "renamed"},
        {ProjectKeyPlanRowOutcome::reused, "reused"},
        {ProjectKeyPlanRowOutcome::pending, "pending"},
        {ProjectKeyPlanRowOutcome::failed, "failed"},
    });
}
// True for the first five outcomes: the row landed.
bool succeeded(ProjectKeyPlanRowOutcome outcome) noexcept;

struct ProjectKeyPlanRow {
    std::string project;
    std::optional<std::string> field;
    std::optional<std::string> to;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("project", &ProjectKeyPlanRow::project), field("field", &ProjectKeyPlanRow::field),
                               field("to", &ProjectKeyPlanRow::to));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ProjectKeyPlanRow decode(const nlohmann::json& json) { return DocumentFields::decode<ProjectKeyPlanRow>(json); }
    friend bool operator==(const ProjectKeyPlanRow&, const ProjectKeyPlanRow&) = default;
};

struct ProjectKeyPlan {
    static constexpr std::string_view schemaVersionLabel = "vantle.project-key-plan.v1";  // `schemaVersion` (static)
    static constexpr std::size_t maximumRows = 25;
    // The largest plan document parse() reads, checked on the raw bytes before any parsing.
    static constexpr std::size_t maximumDocumentBytes = 262144;

    std::string schemaVersion{schemaVersionLabel};
    ProjectKeyPlanKind kind = ProjectKeyPlanKind::authorize;
    std::string reason;
    std::string requester;
    std::vector<ProjectKeyPlanRow> rows;
    std::optional<AgentRequestOrigin> origin;

    ProjectKeyPlan() = default;
    ProjectKeyPlan(ProjectKeyPlanKind kind, std::string reason, std::string requester, std::vector<ProjectKeyPlanRow> rows,
                   std::optional<AgentRequestOrigin> origin);

    // Reads a plan document strictly: the size, JSON (a key repeated within one object is not
    // accepted), no value-shaped member anywhere, an object of known members only, rows that are
    // objects of known members only, typed decoding, then validate(). Throws
    // ProjectKeyError::invalid with the first failing step's sentence.
    static ProjectKeyPlan parse(ByteView bytes);
    // "row-001" for n = 1.
    static std::string rowId(std::size_t n);
    // Throws ProjectKeyError::invalid naming the first fault.
    void validate() const;
    // "sha256:" and 64 lower-case hexadecimal digits over the plan's canonical JSON.
    std::string digest() const;
    // The 64-digit part of a digest text; throws ProjectKeyError::invalid otherwise.
    static std::string digestStem(std::string_view text);
    // Distinct projects of the rows, in order of first occurrence.
    std::vector<std::string> projects() const;
    std::string promptSummary() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &ProjectKeyPlan::schemaVersion), field("kind", &ProjectKeyPlan::kind),
                               field("reason", &ProjectKeyPlan::reason), field("requester", &ProjectKeyPlan::requester),
                               field("rows", &ProjectKeyPlan::rows),
                               field("origin", &ProjectKeyPlan::origin, ApprovalPlanFrame::OriginCodec{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; validates nothing.
    static ProjectKeyPlan decode(const nlohmann::json& json) { return DocumentFields::decode<ProjectKeyPlan>(json); }
    friend bool operator==(const ProjectKeyPlan&, const ProjectKeyPlan&) = default;
};

struct ProjectKeyPlanRowResult {
    std::string rowId;
    std::string project;
    std::optional<std::string> field;
    std::optional<std::string> to;
    ProjectKeyPlanRowOutcome outcome = ProjectKeyPlanRowOutcome::failed;
    std::optional<std::string> account;
    std::optional<std::string> fingerprint;
    std::optional<std::string> message;

    ProjectKeyPlanRowResult() = default;
    // Cleans the message as AgentGrammar::cleanMessage does: one line of at most 500
    // characters, or nothing when it is blank.
    ProjectKeyPlanRowResult(std::string rowId, std::string project, std::optional<std::string> field, std::optional<std::string> to,
                            ProjectKeyPlanRowOutcome outcome, std::optional<std::string> account, std::optional<std::string> fingerprint,
                            std::optional<std::string> message);

    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectKeyPlanRowResult;
        return std::make_tuple(field("rowId", &R::rowId), field("project", &R::project), field("field", &R::field), field("to", &R::to),
                               field("outcome", &R::outcome), field("account", &R::account), field("fingerprint", &R::fingerprint),
                               field("message", &R::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Reads the message as it stands: decoding does not shorten it.
    static ProjectKeyPlanRowResult decode(const nlohmann::json& json) { return DocumentFields::decode<ProjectKeyPlanRowResult>(json); }
    friend bool operator==(const ProjectKeyPlanRowResult&, const ProjectKeyPlanRowResult&) = default;
};

}  // namespace vantle
