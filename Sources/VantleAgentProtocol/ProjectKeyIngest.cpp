/*
 * Takes one project key from bytes already read to a verified Keychain item and a registry
 * declaration. The operation runs its stages in a fixed order, and the first that fails ends the
 * call with an audit entry and a typed error. Extraction either takes the whole text or walks a
 * parsed JSON document, and its source error is turned into the error type that callers of the
 * operation see. Between stages the value is held in SecretBytes. Nothing is undone after the
 * Keychain write, so a later failure leaves the new item in place.
 */
#include "VantleAgentProtocol/ProjectKeyIngest.h"

#include "VantleAgentProtocol/ProjectKeyText.h"
#include "VantlePlatform/Unicode.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace vantle {

// ---- Extraction -------------------------------------------------------------------------------

namespace {

// Being noreturn, it can stand as the last else branch in resolvePointer with no value to return
// after it. The messages passed to it are fixed sentences without source text; ingest copies them
// into its own error, so keep them that way.
[[noreturn]] void extractionFailure(std::string message) {
    throw ProjectKeyIngestSourceError(ProjectKeyIngestSourceError::Case::extraction, std::move(message));
}

// RFC 6901: the empty pointer is the whole document; otherwise "/"-separated tokens with "~1"
// for "/" and "~0" for "~".
const nlohmann::json& resolvePointer(const nlohmann::json& document, const std::string& pointer) {
    // The result refers into document, which must outlive it. For {"keys":[{"value":"x"}]} the
    // pointer /keys/0/value steps through the member keys, element 0 and the member value, and
    // yields the string x.
    if (pointer.empty()) return document;
    if (pointer.front() != '/') extractionFailure("The JSON pointer must be empty or begin with /");
    const nlohmann::json* current = &document;
    std::size_t start = 1;
    for (;;) {
        const std::size_t end = pointer.find('/', start);
        // An empty token is kept: /a/ gives "a" and then "", and the second is looked up as a
        // member with an empty name.
        std::string raw = pointer.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string token;
        // Escapes are decoded in one pass from left to right, so ~01 becomes ~1 and not a slash.
        // Replacing ~0 first and ~1 afterwards would get this wrong.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '~') {
                token.push_back(raw[i]);
                continue;
            }
            if (i + 1 < raw.size() && raw[i + 1] == '1') token.push_back('/');
            else if (i + 1 < raw.size() && raw[i + 1] == '0') token.push_back('~');
            else extractionFailure("The JSON pointer holds an invalid escape");
            ++i;
        }
        if (current->is_object()) {
            // The lookup uses find because operator[] on a const JSON object has undefined
            // behaviour when the key is absent.
            auto found = current->find(token);
            if (found == current->end()) extractionFailure("The JSON pointer names no value in the ingest source");
            current = &*found;
        } else if (current->is_array()) {
            // An index is plain decimal without a leading zero: 0 and 12 pass, while 01, - and an
            // empty token do not. At most nine digits are allowed, so std::stoul cannot overflow
            // even where unsigned long has 32 bits.
            const bool numeric = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
                                 (token.size() == 1 || token.front() != '0') && token.size() < 10;
            if (!numeric || std::stoul(token) >= current->size()) extractionFailure("The JSON pointer names no value in the ingest source");
            current = &(*current)[std::stoul(token)];
        } else {
            // A token is left over, but the value reached is a scalar with nothing to step into.
            extractionFailure("The JSON pointer names no value in the ingest source");
        }
        if (end == std::string::npos) return *current;
        start = end + 1;
    }
}

// Both routes through extract end here, so a raw value and one taken from JSON lose surrounding
// white space alike, such as the line break at the end of a file.
SecretBytes trimmedSecret(std::string_view text) { return SecretBytes(viewOf(ProjectKeyText::trimmed(text))); }

}  // namespace

SecretBytes ProjectKeyIngestExtraction::extract(ByteView data, const std::optional<std::string>& jsonPointer) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!jsonPointer) {
        // Only the raw route needs this check; the JSON parser itself rejects strings that are not
        // valid UTF-8.
        if (!Unicode::isValidUTF8(text)) extractionFailure("The ingest source is not valid UTF-8");
        return trimmedSecret(text);
    }
    // With exceptions turned off, a syntax error gives a discarded value. The parser's own
    // message, which can quote the input, is therefore never raised.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) extractionFailure("The ingest source is not valid JSON");
    // Declared after document, so it is destroyed first, while the tree still exists. It also runs
    // when resolvePointer or the string check below throws.
    struct Wipe {
        nlohmann::json& json;
        // The parsed tree holds the value's text; overwrite every string before it is freed.
        static void scrub(nlohmann::json& node) {
            // get_ref reaches the string stored in the node; get would return a copy, and wiping
            // that would leave the original intact.
            if (node.is_string()) wipeBytes(node.get_ref<std::string&>());
            else if (node.is_structured())
                for (auto& child : node) scrub(child);
        }
        ~Wipe() { scrub(json); }
    } wipe{document};
    const nlohmann::json& found = resolvePointer(document, *jsonPointer);
    // Numbers, booleans and null are refused rather than converted to text.
    if (!found.is_string()) extractionFailure("The JSON pointer does not resolve to a string");
    // The SecretBytes result is built before the local objects are destroyed, so it is made from
    // the text before the wipe overwrites it.
    return trimmedSecret(found.get_ref<const std::string&>());
}

// ---- Errors and receipt ----------------------------------------------------------------------

ProjectKeyIngestError ProjectKeyIngestError::invalidReference(std::string message) {
    return ProjectKeyIngestError(Case::invalidReference, std::move(message));
}
ProjectKeyIngestError ProjectKeyIngestError::unauthorizedProject(std::string project) {
    return ProjectKeyIngestError(Case::unauthorizedProject, "The " + project + " project is not authorized for project keys; run `vantle keys authorize " +
                                                                project + "` first");
}
ProjectKeyIngestError ProjectKeyIngestError::sourceRead(std::string message) {
    return ProjectKeyIngestError(Case::sourceRead, std::move(message));
}
ProjectKeyIngestError ProjectKeyIngestError::extraction(std::string message) {
    return ProjectKeyIngestError(Case::extraction, std::move(message));
}
// Names the project and field but takes no detail text, so no part of a refused value can reach
// the message.
ProjectKeyIngestError ProjectKeyIngestError::invalidValue(std::string project, std::string field) {
    return ProjectKeyIngestError(Case::invalidValue, "The ingested value does not meet the project key format rules for " + field +
                                                         " in the " + project + " project");
}
ProjectKeyIngestError ProjectKeyIngestError::authenticationFailed(std::string message) {
    return ProjectKeyIngestError(Case::authenticationFailed, std::move(message));
}
ProjectKeyIngestError ProjectKeyIngestError::keychainFailure(std::string_view detail) {
    return ProjectKeyIngestError(Case::keychainFailure, "The project key could not be stored: " + ProjectKeyText::prefix(detail, 200));
}
// Running the ingest again is the remedy because the Keychain write replaces an existing item and
// the declaration is then tried anew.
ProjectKeyIngestError ProjectKeyIngestError::registryFailure(std::string project, std::string field, std::string_view detail) {
    return ProjectKeyIngestError(Case::registryFailure,
                                 "The " + field + " value was stored in the Keychain but could not be declared in the " + project +
                                     " project registry, so `keys read` will not resolve it. Re-run the ingest to complete the "
                                     "declaration: " +
                                     ProjectKeyText::prefix(detail, 200));
}

BridgeJSONValue ProjectKeyIngestReceipt::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("account", account);
    json.set("bytes", bytes);
    json.set("field", field);
    json.set("project", project);
    json.set("readBackVerified", readBackVerified);
    json.set("status", status);
    return json;
}

// ---- The operation ---------------------------------------------------------------------------

ProjectKeyIngestReceipt ProjectKeyIngestOperation::ingest(std::string_view project, std::string_view field, ByteView sourceData,
                                                          const ProjectKeyIngestSource& source, const std::string& caller) {
    // Built before the names are checked, because the audit entry for a refused name carries it
    // too.
    const std::string account = ProjectKeyCatalog::account(project, field);
    // Journals the failure and hands the error back, so that each throw stays visible where it
    // happens. Every failure exit below must go through it exactly once, or the call's audit entry
    // is lost or doubled.
    auto fail = [&](ProjectKeyAuditOutcome outcome, ProjectKeyIngestError error) -> ProjectKeyIngestError {
        journal_(ProjectKeyAuditEntry(caller, account, ProjectKeyAuditLane::ingest, outcome, std::chrono::system_clock::now()));
        return error;
    };

    if (!ProjectKeyCatalog::isProjectId(project) || !ProjectKeyCatalog::isFieldName(field))
        throw fail(ProjectKeyAuditOutcome::unknownCredential,
                   ProjectKeyIngestError::invalidReference("Project key names must be valid identifiers"));

    // Only the presence of a record counts here. A store that throws is reported as a Keychain
    // error, a missing record as a policy refusal.
    std::optional<ProjectKeyRecord> record;
    try {
        record = store_.project(project);
    } catch (const std::exception& error) {
        throw fail(ProjectKeyAuditOutcome::keychainError, ProjectKeyIngestError::keychainFailure(error.what()));
    }
    if (!record) throw fail(ProjectKeyAuditOutcome::policyRefused, ProjectKeyIngestError::unauthorizedProject(std::string(project)));

    SecretBytes extracted;
    try {
        extracted = ProjectKeyIngestExtraction::extract(sourceData, source.jsonPointer);
    } catch (const ProjectKeyIngestSourceError& error) {
        throw fail(ProjectKeyAuditOutcome::sourceError, ProjectKeyIngestError::extraction(ProjectKeyText::prefix(error.what(), 200)));
    } catch (const std::exception&) {
        // An unexpected exception may carry text taken from the source, so its message is replaced
        // by a fixed sentence.
        throw fail(ProjectKeyAuditOutcome::sourceError, ProjectKeyIngestError::extraction("The ingest source could not be decoded"));
    }

    SecretBytes value;
    try {
        const auto bytes = extracted.exposedView();
        value = ProjectKeyCatalog::normalizeForStorage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        // The reason for the refusal is dropped; the caller learns only which field of which
        // project was refused.
        throw fail(ProjectKeyAuditOutcome::invalidValue, ProjectKeyIngestError::invalidValue(std::string(project), std::string(field)));
    }
    // The unnormalised copy is no longer needed and should not stay in memory while the device
    // owner is being asked.
    extracted.wipe();

    // source.kind affects only this wording; the bytes were already read by the caller.
    const std::string origin = source.kind == ProjectKeyIngestSource::Case::file ? source.path : "standard input";
    try {
        // The owner is asked only once names, project and value have passed, so no prompt appears
        // for an ingest already refused, and nothing is written before consent.
        authenticator_.evaluateDeviceOwner("Save " + std::string(field) + " for the " + std::string(project) + " project from " + origin +
                                           " in the operator Keychain");
    } catch (...) {
        // Whatever the authenticator throws counts as a refusal, and its detail is not passed on.
        throw fail(ProjectKeyAuditOutcome::authenticationFailed,
                   ProjectKeyIngestError::authenticationFailed("Device authentication failed or was cancelled"));
    }

    try {
        writer_.writeCredential(ProjectKeyCatalog::custodyService, account, value.exposedView());
    } catch (const std::exception& error) {
        throw fail(ProjectKeyAuditOutcome::keychainError, ProjectKeyIngestError::keychainFailure(error.what()));
    }

    std::optional<SecretBytes> readBack;
    try {
        readBack = reader_.readCredential(ProjectKeyCatalog::custodyService, account);
    } catch (const std::exception& error) {
        throw fail(ProjectKeyAuditOutcome::keychainError, ProjectKeyIngestError::keychainFailure(error.what()));
    }
    // A write that reported no error is not taken as proof: the item must exist and hold the same
    // bytes as the normalised value.
    if (!readBack || !readBack->equals(value))
        throw fail(ProjectKeyAuditOutcome::keychainError,
                   ProjectKeyIngestError::keychainFailure("The key could not be read back after storing"));

    // The declaration comes after the read-back, so this call never declares a key whose stored
    // value it has not compared.
    try {
        store_.recordKeySet(project, field, caller, std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        // The audit outcome is keychainError here as well; it is the error's kind that sets a
        // registry failure apart from a Keychain one.
        throw fail(ProjectKeyAuditOutcome::keychainError,
                   ProjectKeyIngestError::registryFailure(std::string(project), std::string(field), error.what()));
    }

    // Journaled last, so a success entry means that the value was both stored and declared.
    journal_(ProjectKeyAuditEntry(caller, account, ProjectKeyAuditLane::ingest, ProjectKeyAuditOutcome::success,
                                  std::chrono::system_clock::now()));
    // The defaults readBackVerified = true and status "stored" hold because this point is reached
    // only after the comparison above.
    ProjectKeyIngestReceipt receipt;
    receipt.account = account;
    // Counts the normalised value, so it can be smaller than the source: white space around the
    // key is not included.
    receipt.bytes = static_cast<std::int64_t>(value.size());
    receipt.field = std::string(field);
    receipt.project = std::string(project);
    return receipt;
}

}  // namespace vantle
