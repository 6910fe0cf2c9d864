/*
 * Fetches one stored key in two steps: the registry must declare the project and field, and the
 * reader is then asked for the account that entry names. Both public reads share readStored(), and
 * read() alone adds a refusal based on the value's shape. Exceptions from the registry or the
 * reader become keychainFailure, while errors raised here keep their case, so a caller can tell an
 * undeclared key from a failed lookup. The operation keeps references to the store and the reader,
 * and both must outlive it.
 */
#include "VantleProjectProtocol/ProjectKeyRead.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleCredentialProofs/Coordinates/CredentialValueFormat.h"
#include "VantleDocuments/ProjectKeyText.h"

namespace vantle {

ProjectKeyReadError::ProjectKeyReadError(Case c, std::string description) : CaseError(c, description) {}

ProjectKeyReadError ProjectKeyReadError::invalidReference(std::string message) {
    return ProjectKeyReadError(Case::invalidReference, std::move(message));
}
ProjectKeyReadError ProjectKeyReadError::unauthorizedProject(std::string project) {
    return ProjectKeyReadError(Case::unauthorizedProject, ProjectKeyText::unauthorizedProject(project));
}
ProjectKeyReadError ProjectKeyReadError::undeclaredField(std::string project, std::string field) {
    return ProjectKeyReadError(Case::undeclaredField, "No " + field + " key is declared for the " + project + " project on " +
                                                          std::string(PlatformWords::thisComputer));
}
ProjectKeyReadError ProjectKeyReadError::notStored(std::string project, std::string field) {
    return ProjectKeyReadError(Case::notStored, "The " + field + " key for the " + project + " project is not stored on " +
                                                    std::string(PlatformWords::thisComputer));
}
ProjectKeyReadError ProjectKeyReadError::keychainFailure(std::string_view detail) {
    // The cut applies to the detail alone, so the opening sentence stays whole.
    return ProjectKeyReadError(Case::keychainFailure, "The project key could not be read: " + ProjectKeyText::prefix(detail, 200));
}
// `shape` is put into the message as given, so it must describe the value and never quote it.
ProjectKeyReadError ProjectKeyReadError::unusableStoredShape(std::string project, std::string field, std::string shape) {
    return ProjectKeyReadError(
        Case::unusableStoredShape,
        "The " + field + " key for the " + project + " project is stored in a shape no consumer can use (" + shape +
            ") \xE2\x80\x94 most likely a label or note saved with the key. It was not delivered. Store the key alone with `vantle "
            "keys set " +
            project + " " + field + "`.");
}

ProjectKeyEntry ProjectKeyReadOperation::resolve(std::string_view project, std::string_view field) const {
    std::optional<ProjectKeyRecord> record = store_.project(project);
    if (!record) throw ProjectKeyReadError::unauthorizedProject(std::string(project));
    const ProjectKeyEntry* entry = record->entry(field);
    if (entry == nullptr) throw ProjectKeyReadError::undeclaredField(std::string(project), std::string(field));
    // Returned as a copy because the record it belongs to ends with this call.
    return *entry;
}

SecretBytes ProjectKeyReadOperation::readStored(std::string_view project, std::string_view field) const {
    // Malformed names stop here, before the registry or the reader is asked.
    if (!ProjectKeyCatalog::isProjectId(project) || !ProjectKeyCatalog::isFieldName(field))
        throw ProjectKeyReadError::invalidReference("Project key names must be valid identifiers");
    ProjectKeyEntry entry;
    try {
        entry = resolve(project, field);
    } catch (const ProjectKeyReadError&) {
        // Handlers are tried in order, so this one must stay first to keep an unauthorized project
        // or undeclared field from being rewrapped as keychainFailure.
        throw;
    } catch (const std::exception& error) {
        throw ProjectKeyReadError::keychainFailure(error.what());
    }
    std::optional<SecretBytes> value;
    try {
        // The account comes from the registry entry and is not rebuilt from the two names.
        value = reader_.readOperatorCredential(ProjectKeyCatalog::custodyService, entry.account);
    } catch (const std::exception& error) {
        throw ProjectKeyReadError::keychainFailure(error.what());
    }
    // An empty value counts as not stored, so callers never receive zero bytes as a key.
    if (!value || value->empty()) throw ProjectKeyReadError::notStored(std::string(project), std::string(field));
    // The explicit move is needed: returning `*value` plainly would ask for a copy of the secret.
    return std::move(*value);
}

SecretBytes ProjectKeyReadOperation::read(std::string_view project, std::string_view field) const {
    SecretBytes value = readStored(project, field);
    const auto bytes = value.exposedView();
    // A view over the bytes `value` owns, so the check makes no second copy; it is valid only
    // while `value` lives.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // On refusal the error carries only a description of the shape, and the value is dropped as
    // the exception leaves.
    if (CredentialValueFormat::spansLinesWithoutStructure(text))
        throw ProjectKeyReadError::unusableStoredShape(std::string(project), std::string(field),
                                                       CredentialValueFormat::shapeDescription(text));
    return value;
}

SecretBytes ProjectKeyReadOperation::readForValuePrivateMaintenance(std::string_view project, std::string_view field) const {
    // Still returns a multi-line value that read() would refuse, so the result must not be handed
    // on to a consumer.
    return readStored(project, field);
}

}  // namespace vantle
