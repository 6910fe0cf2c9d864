#pragma once

// The audit of project-key reads and ingests: one value-free JSON line per operation in the
// operator audit file (<application support>/Vantle/Audit/v1/operator-reads.jsonl), the same
// file and line form as the operator credentials' audit, so the inventory sees both. The log is
// bounded: once it passes the trim threshold an append keeps only the newest `limit` lines.

#include "VantleAgentProtocol/AgentBridgeJSON.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class ProjectKeyAuditLane { read, ingest };
enum class ProjectKeyAuditOutcome {
    success,
    unknownCredential,
    notStored,
    keychainError,
    authenticationFailed,
    policyRefused,
    sourceError,
    invalidValue,
    destinationError,
};
std::string_view rawValue(ProjectKeyAuditOutcome outcome) noexcept;
std::string_view rawValue(ProjectKeyAuditLane lane) noexcept;

// One audit line. The lane and outcome are kept as their raw texts, so lines that other
// operations write (transfer, prove, ...) read back whole.
struct ProjectKeyAuditEntry {
    // The audit keeps only the first 64 characters of a credential name.
    static constexpr std::size_t credentialCharacters = 64;

    std::string caller;
    std::string credential;
    std::string lane;
    std::string outcome;
    BridgeDate timestamp;

    ProjectKeyAuditEntry() = default;
    ProjectKeyAuditEntry(std::string caller, std::string_view credential, ProjectKeyAuditLane lane, ProjectKeyAuditOutcome outcome,
                         BridgeDate timestamp);

    BridgeJSONValue toJSON() const;
    static ProjectKeyAuditEntry fromJSON(const nlohmann::json& json);
    friend bool operator==(const ProjectKeyAuditEntry&, const ProjectKeyAuditEntry&) = default;
};

// Where an operation hands its audit entry; the lane appends it to its log.
using ProjectKeyAuditJournal = std::function<void(const ProjectKeyAuditEntry&)>;

class ProjectKeyAuditLog {
public:
    static constexpr std::size_t defaultLimit = 100;
    static constexpr std::string_view fileName = "operator-reads.jsonl";

    // Touches no file. Without a folder: <application support>/Vantle/Audit/v1.
    explicit ProjectKeyAuditLog(std::optional<std::filesystem::path> directory = std::nullopt, std::size_t limit = defaultLimit);

    // Appends one line under the log's lock, trimming to the newest `limit` lines once the file
    // passes limit + limit / 2 lines. Throws on file and lock errors.
    void append(const ProjectKeyAuditEntry& entry);
    // The newest entries first, at most `limit`; a missing file is none, an undecodable line is
    // skipped. Throws when the file cannot be read.
    std::vector<ProjectKeyAuditEntry> entries() const;

private:
    std::filesystem::path directory_;
    std::size_t limit_;
};

}  // namespace vantle
