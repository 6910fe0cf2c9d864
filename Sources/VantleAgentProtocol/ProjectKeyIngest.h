#pragma once

// The ingest of one development key from a file or standard input: names checked, the project
// checked in the registry, the value extracted (optionally at a JSON pointer) and normalised,
// the device owner authenticated, the value written, read back and compared, and the key
// declared in the registry. Each call hands exactly one audit entry to its journal. The value
// never reaches an error, a receipt or an audit entry.

#include "VantleAgentProtocol/AgentBridgeJSON.h"
#include "VantleAgentProtocol/DeviceAuthenticationEvaluating.h"
#include "VantleAgentProtocol/ProjectKeyAudit.h"
#include "VantleAgentProtocol/ProjectKeyCustody.h"
#include "VantleAgentProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Error.h"

#include <optional>
#include <string>

namespace vantle {

// Where an ingested value comes from. Neither the path nor the pointer is checked here.
struct ProjectKeyIngestSource {
    enum class Case { file, standardInput };
    Case kind = Case::standardInput;
    std::string path;                        // file only
    std::optional<std::string> jsonPointer;  // RFC 6901

    static ProjectKeyIngestSource file(std::string path, std::optional<std::string> pointer = std::nullopt) {
        return {Case::file, std::move(path), std::move(pointer)};
    }
    static ProjectKeyIngestSource standardInput(std::optional<std::string> pointer = std::nullopt) {
        return {Case::standardInput, {}, std::move(pointer)};
    }
    friend bool operator==(const ProjectKeyIngestSource&, const ProjectKeyIngestSource&) = default;
};

// A source that could not be read or decoded; its sentence is its description.
class ProjectKeyIngestSourceError : public Error {
public:
    enum class Case { sourceRead, extraction };
    ProjectKeyIngestSourceError(Case c, std::string message) : Error(std::move(message)), kind_(c) {}
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

namespace ProjectKeyIngestExtraction {
// The text of the source, trimmed of white space and line breaks: the whole bytes as UTF-8, or
// the string at the JSON pointer. Throws ProjectKeyIngestSourceError(extraction).
SecretBytes extract(ByteView data, const std::optional<std::string>& jsonPointer);
}  // namespace ProjectKeyIngestExtraction

class ProjectKeyIngestError : public Error {
public:
    enum class Case {
        invalidReference,
        unauthorizedProject,
        sourceRead,
        extraction,
        invalidValue,
        authenticationFailed,
        keychainFailure,
        registryFailure
    };
    static ProjectKeyIngestError invalidReference(std::string message);
    // One project, or several joined with ", ".
    static ProjectKeyIngestError unauthorizedProject(std::string project);
    static ProjectKeyIngestError sourceRead(std::string message);
    static ProjectKeyIngestError extraction(std::string message);
    static ProjectKeyIngestError invalidValue(std::string project, std::string field);
    static ProjectKeyIngestError authenticationFailed(std::string message);
    static ProjectKeyIngestError keychainFailure(std::string_view detail);
    static ProjectKeyIngestError registryFailure(std::string project, std::string field, std::string_view detail);
    Case kind() const noexcept { return kind_; }

private:
    ProjectKeyIngestError(Case c, std::string description) : Error(std::move(description)), kind_(c) {}
    Case kind_;
};

struct ProjectKeyIngestReceipt {
    std::string account;
    std::int64_t bytes = 0;
    std::string field;
    std::string project;
    bool readBackVerified = true;
    std::string status = "stored";

    BridgeJSONValue toJSON() const;
    friend bool operator==(const ProjectKeyIngestReceipt&, const ProjectKeyIngestReceipt&) = default;
};

class ProjectKeyIngestOperation {
public:
    ProjectKeyIngestOperation(ProjectKeyStore& store, ProjectKeyCustodyWriting& writer, ProjectKeyCustodyReading& reader,
                              DeviceAuthenticationEvaluating& authenticator, ProjectKeyAuditJournal journal)
        : store_(store), writer_(writer), reader_(reader), authenticator_(authenticator), journal_(std::move(journal)) {}

    // Throws ProjectKeyIngestError after handing the call's audit entry to the journal.
    ProjectKeyIngestReceipt ingest(std::string_view project, std::string_view field, ByteView sourceData,
                                   const ProjectKeyIngestSource& source, const std::string& caller);

private:
    ProjectKeyStore& store_;
    ProjectKeyCustodyWriting& writer_;
    ProjectKeyCustodyReading& reader_;
    DeviceAuthenticationEvaluating& authenticator_;
    ProjectKeyAuditJournal journal_;
};

}  // namespace vantle
