/*
 * Carries one key from source bytes to a declared registry entry, stopping at the first step that
 * fails. Names, registry, extraction and format are settled before the owner is prompted, and
 * nothing is written until the prompt succeeds. Steps refuse through one local helper that
 * journals the outcome and hands back the error to throw, while the success path journals once at
 * its end. The error factories at the top fix the wording and shorten the details taken from lower
 * layers.
 */
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/Unicode.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace vantle {

// ---- Errors and receipt ----------------------------------------------------------------------

ProjectKeyIngestError ProjectKeyIngestError::invalidReference(std::string message) {
    return ProjectKeyIngestError(Case::invalidReference, std::move(message));
}
ProjectKeyIngestError ProjectKeyIngestError::unauthorizedProject(std::string project) {
    return ProjectKeyIngestError(Case::unauthorizedProject, ProjectKeyText::unauthorizedProject(project));
}
ProjectKeyIngestError ProjectKeyIngestError::sourceRead(std::string message) {
    return ProjectKeyIngestError(Case::sourceRead, std::move(message));
}
ProjectKeyIngestError ProjectKeyIngestError::extraction(std::string message) {
    return ProjectKeyIngestError(Case::extraction, std::move(message));
}
// Names the field and project only, so nothing about the refused value shows.
ProjectKeyIngestError ProjectKeyIngestError::invalidValue(std::string project, std::string field) {
    return ProjectKeyIngestError(Case::invalidValue, "The ingested value does not meet the project key format rules for " + field +
                                                         " in the " + project + " project");
}
ProjectKeyIngestError ProjectKeyIngestError::authenticationFailed(std::string message) {
    return ProjectKeyIngestError(Case::authenticationFailed, std::move(message));
}
// The limit of 200 applies to the detail alone, not to the sentence before it.
ProjectKeyIngestError ProjectKeyIngestError::keychainFailure(std::string_view detail) {
    return ProjectKeyIngestError(Case::keychainFailure, "The project key could not be stored: " + ProjectKeyText::prefix(detail, 200));
}
// Unlike the other cases, this one reports a value that is already stored and only lacks its
// declaration, so the advice is to run the ingest again.
ProjectKeyIngestError ProjectKeyIngestError::registryFailure(std::string project, std::string field, std::string_view detail) {
    return ProjectKeyIngestError(Case::registryFailure,
                                 "The " + field + " value was stored in the key store but could not be declared in the " + project +
                                     " project registry, so `keys read` will not resolve it. Re-run the ingest to complete the "
                                     "declaration: " +
                                     ProjectKeyText::prefix(detail, 200));
}

// ---- The operation ---------------------------------------------------------------------------

ProjectKeyIngestReceipt ProjectKeyIngestOperation::ingest(std::string_view project, std::string_view field, ByteView sourceData,
                                                          const OperatorIngestSource& source, const std::string& caller) {
    // Built before the names are checked, because the refusal of a bad name needs an account for
    // its audit entry too.
    const std::string account = ProjectKeyCatalog::account(project, field);
    // Returns the error instead of throwing it, so each call site reads as a throw. Call it once
    // per failure, as every call adds an entry.
    auto fail = [&](OperatorAuditOutcome outcome, ProjectKeyIngestError error) -> ProjectKeyIngestError {
        journal_(OperatorAuditEntry(caller, account, OperatorAuditLane::ingest, outcome, Clock::system().now()));
        return error;
    };

    if (!ProjectKeyCatalog::isProjectId(project) || !ProjectKeyCatalog::isFieldName(field))
        throw fail(OperatorAuditOutcome::unknownCredential,
                   ProjectKeyIngestError::invalidReference("Project key names must be valid identifiers"));

    // A registry that cannot be read and a project it does not list are different outcomes: the
    // first is audited as keychainError, the second as policyRefused.
    std::optional<ProjectKeyRecord> record;
    try {
        record = store_.project(project);
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::keychainError, ProjectKeyIngestError::keychainFailure(error.what()));
    }
    if (!record) throw fail(OperatorAuditOutcome::policyRefused, ProjectKeyIngestError::unauthorizedProject(std::string(project)));

    SecretBytes extracted;
    try {
        extracted = OperatorIngestExtraction::extract(sourceData, source.jsonPointer);
    } catch (const OperatorIngestError& error) {
        // The extraction's own message is kept, cut to 200. Any other exception gets a fixed
        // sentence, so text that quotes the source cannot pass through.
        throw fail(OperatorAuditOutcome::sourceError, ProjectKeyIngestError::extraction(ProjectKeyText::prefix(error.what(), 200)));
    } catch (const std::exception&) {
        throw fail(OperatorAuditOutcome::sourceError, ProjectKeyIngestError::extraction("The ingest source could not be decoded"));
    }

    SecretBytes value;
    try {
        const auto bytes = extracted.exposedView();
        // The view borrows from extracted, so normalising must be finished before the wipe below.
        value = ProjectKeyCatalog::normalizeForStorage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        throw fail(OperatorAuditOutcome::invalidValue, ProjectKeyIngestError::invalidValue(std::string(project), std::string(field)));
    }
    // Wiped before the prompt, which may wait on a person; from here on only the normalised copy
    // is needed.
    extracted.wipe();

    const std::string origin = source.sourceDescription();
    try {
        // Comes after the format check, so nobody is asked to approve a value that would then be
        // refused, and before the first write.
        authenticator_.evaluateDeviceOwner(ProjectKeyCatalog::saveReason(project, field, origin));
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::authenticationFailed,
                   ProjectKeyIngestError::authenticationFailed(
                       DeviceOwnerRefusal::toKeep(error).value_or("Device authentication failed or was cancelled")));
    } catch (...) {
        throw fail(OperatorAuditOutcome::authenticationFailed,
                   ProjectKeyIngestError::authenticationFailed("Device authentication failed or was cancelled"));
    }

    try {
        // From here on a failure can leave the value in the key store.
        writer_.writeOperatorCredential(ProjectKeyCatalog::custodyService, account, value.exposedView());
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::keychainError, ProjectKeyIngestError::keychainFailure(error.what()));
    }

    std::optional<SecretBytes> readBack;
    try {
        readBack = reader_.readOperatorCredential(ProjectKeyCatalog::custodyService, account);
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::keychainError, ProjectKeyIngestError::keychainFailure(error.what()));
    }
    // An absent entry and a differing one are refused alike. The check sits outside the try, so
    // its error does not pass through the handler above.
    if (!readBack || !readBack->equals(value))
        throw fail(OperatorAuditOutcome::keychainError,
                   ProjectKeyIngestError::keychainFailure("The key could not be read back after storing"));

    try {
        // Runs only after the comparison, so the registry does not declare a key that was not read
        // back.
        store_.recordKeySet(project, field, caller, Clock::system().now());
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::keychainError,
                   ProjectKeyIngestError::registryFailure(std::string(project), std::string(field), error.what()));
    }

    // Here the journal's answer matters: the key is stored and declared by now, so a lost entry
    // becomes a note on the receipt rather than an error.
    const bool audited =
        journal_(OperatorAuditEntry(caller, account, OperatorAuditLane::ingest, OperatorAuditOutcome::success, Clock::system().now()));
    // The defaults "stored" and readBackVerified = true are left as they are, since this point is
    // reached only after both hold.
    ProjectKeyIngestReceipt receipt;
    if (!audited) receipt.auditNote = OperatorAuditStore::notRecordedNote("ingest");
    receipt.account = account;
    // Counts the normalised value as written, not the source or the extracted text.
    receipt.bytes = static_cast<std::int64_t>(value.size());
    receipt.field = std::string(field);
    receipt.project = std::string(project);
    return receipt;
}

}  // namespace vantle
