#pragma once

// The promptless read of one stored development key: the registry says which keys exist and
// under which account, the Keychain item holds the value. Every error names the project, the
// field and at most the value's shape, never the value. The operation writes no audit record;
// its callers do.

#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class ProjectKeyReadErrorCase {
    invalidReference,
    unauthorizedProject,
    undeclaredField,
    notStored,
    keychainFailure,
    unusableStoredShape
};

class ProjectKeyReadError : public CaseError<ProjectKeyReadErrorCase> {
public:
    static ProjectKeyReadError invalidReference(std::string message);
    static ProjectKeyReadError unauthorizedProject(std::string project);
    static ProjectKeyReadError undeclaredField(std::string project, std::string field);
    static ProjectKeyReadError notStored(std::string project, std::string field);
    // The detail is cut to its first 200 characters.
    static ProjectKeyReadError keychainFailure(std::string_view detail);
    static ProjectKeyReadError unusableStoredShape(std::string project, std::string field, std::string shape);

private:
    ProjectKeyReadError(Case c, std::string description);
};

class ProjectKeyReadOperation {
public:
    ProjectKeyReadOperation(const ProjectKeyStore& store, OperatorCredentialReading& reader) : store_(store), reader_(reader) {}

    // The stored value exactly as stored, for delivery; refuses a multi-line value that is no
    // JSON, PEM or base64 document. Throws ProjectKeyReadError.
    SecretBytes read(std::string_view project, std::string_view field) const;
    // The stored value without the shape check, for work that never passes the value on.
    SecretBytes readForValuePrivateMaintenance(std::string_view project, std::string_view field) const;

private:
    SecretBytes readStored(std::string_view project, std::string_view field) const;
    ProjectKeyEntry resolve(std::string_view project, std::string_view field) const;

    const ProjectKeyStore& store_;
    OperatorCredentialReading& reader_;
};

}  // namespace vantle
