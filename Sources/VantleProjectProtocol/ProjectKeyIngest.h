#pragma once

// The ingest of one development key from a file or standard input: names checked, the project
// checked in the registry, the value extracted (optionally at a JSON pointer) and normalised,
// the device owner authenticated, the value written, read back and compared, and the key
// declared in the registry. Each call hands exactly one audit entry to its journal. The value
// never reaches an error, a receipt or an audit entry.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleOperatorProtocol/OperatorIngestSource.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Base/Error.h"

#include <optional>
#include <string>

namespace vantle {

enum class ProjectKeyIngestErrorCase {
    invalidReference,
    unauthorizedProject,
    sourceRead,
    extraction,
    invalidValue,
    authenticationFailed,
    keychainFailure,
    registryFailure
};

class ProjectKeyIngestError : public CaseError<ProjectKeyIngestErrorCase> {
public:
    static ProjectKeyIngestError invalidReference(std::string message);
    // One project, or several joined with ", ".
    static ProjectKeyIngestError unauthorizedProject(std::string project);
    static ProjectKeyIngestError sourceRead(std::string message);
    static ProjectKeyIngestError extraction(std::string message);
    static ProjectKeyIngestError invalidValue(std::string project, std::string field);
    static ProjectKeyIngestError authenticationFailed(std::string message);
    static ProjectKeyIngestError keychainFailure(std::string_view detail);
    static ProjectKeyIngestError registryFailure(std::string project, std::string field, std::string_view detail);

private:
    ProjectKeyIngestError(Case c, std::string description) : CaseError(c, description) {}
};

struct ProjectKeyIngestReceipt {
    std::string account;
    std::int64_t bytes = 0;
    std::string field;
    std::string project;
    bool readBackVerified = true;
    std::string status = "stored";
    std::optional<std::string> auditNote;  // when the operator audit could not keep the ingest

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectKeyIngestReceipt;
        return std::make_tuple(field("account", &R::account), field("bytes", &R::bytes), field("field", &R::field),
                               field("project", &R::project), field("readBackVerified", &R::readBackVerified), field("status", &R::status),
                               field("auditNote", &R::auditNote));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const ProjectKeyIngestReceipt&, const ProjectKeyIngestReceipt&) = default;
};

// What an ingest of project keys reaches, one key or a batch alike: the project registry, the
// operator store's writer and reader, the device owner's authentication and the operator audit.
class ProjectKeyIngestDesks {
public:
    ProjectKeyIngestDesks(ProjectKeyStore& store, OperatorCredentialWriting& writer, OperatorCredentialReading& reader,
                          DeviceAuthenticationEvaluating& authenticator, OperatorAuditJournal journal)
        : store_(store), writer_(writer), reader_(reader), authenticator_(authenticator), journal_(std::move(journal)) {}

protected:
    ProjectKeyStore& store_;
    OperatorCredentialWriting& writer_;
    OperatorCredentialReading& reader_;
    DeviceAuthenticationEvaluating& authenticator_;
    OperatorAuditJournal journal_;
};

class ProjectKeyIngestOperation : ProjectKeyIngestDesks {
public:
    using ProjectKeyIngestDesks::ProjectKeyIngestDesks;

    // Throws ProjectKeyIngestError after handing the call's audit entry to the journal.
    ProjectKeyIngestReceipt ingest(std::string_view project, std::string_view field, ByteView sourceData,
                                   const OperatorIngestSource& source, const std::string& caller);
};

}  // namespace vantle
