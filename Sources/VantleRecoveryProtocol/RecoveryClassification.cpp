/*
 * Implements the rules that decide how recovery sources are named, classified, ordered and
 * serialised. A source declaration checks itself on construction, a classification document then
 * checks the order of its rows, and its digest is taken over the canonical JSON of those rows.
 * Registry files and project keys get source ids built from fixed prefixes, which can be parsed
 * back into a kind or a pair of folded names. Restore refusals convert to and from JSON, and the
 * latest list of them is kept in a log guarded by a mutex.
 */
#include "VantleRecoveryProtocol/RecoveryClassification.h"

#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <utility>

namespace vantle {

namespace {

// Shared by the identifier, consumer count and consumer order checks, so the sentence alone does
// not tell which of them failed.
constexpr const char* identifiersSentence = "Recovery classification identifiers are invalid or non-canonical";
constexpr const char* dispositionSentence = "Recovery classification and export disposition disagree";
constexpr const char* rowsSentence = "Recovery classification rows must be unique and sorted";
constexpr const char* refusalSentence = "Recovery restore refusal is invalid";

// Text order of the canonical documents: by the scalars of the NFC forms.
bool textEqual(std::string_view a, std::string_view b) { return Unicode::compareNFCScalars(a, b) == 0; }

}  // namespace

// Compatibility

RecoveryRecordCompatibility RecoveryRecordCompatibility::admitted(RecoveryRestoreDestinationKind kind) noexcept {
    // The default constructor is private and leaves both optionals empty. Each factory fills just
    // one, so a value is either admitted or refused, not both.
    RecoveryRecordCompatibility result;
    result.admitted_ = kind;
    return result;
}

RecoveryRecordCompatibility RecoveryRecordCompatibility::refused(RecoveryRestoreRefusalReason reason) noexcept {
    RecoveryRecordCompatibility result;
    result.refused_ = reason;
    return result;
}

// Source declaration

RecoverySourceDeclaration::RecoverySourceDeclaration(std::string sourceId, std::string issuer, std::vector<std::string> consumers,
                                                     std::string revocationProcedure, RecoveryClassification classification,
                                                     RecoveryExportDisposition exportDisposition)
    : sourceId_(std::move(sourceId)), issuer_(std::move(issuer)), consumers_(std::move(consumers)),
      revocationProcedure_(std::move(revocationProcedure)), classification_(classification), exportDisposition_(exportDisposition) {
    using RecoveryClassificationCatalog::isSourceIdentifier;
    // The checks read the members, not the parameters, because the parameters were moved from in
    // the initialiser list and no longer hold the text.
    if (!isSourceIdentifier(sourceId_) || !isSourceIdentifier(issuer_) || !isSourceIdentifier(revocationProcedure_)) {
        throw RecoveryContractError::invalid(identifiersSentence);
    }
    // Between 1 and 64 consumers pass: an empty list and one of 65 are both refused.
    if (consumers_.empty() || consumers_.size() > maximumConsumers) throw RecoveryContractError::invalid(identifiersSentence);
    // Sorted and distinct: each consumer strictly greater than the one before it.
    for (std::size_t i = 1; i < consumers_.size(); ++i) {
        // Strictly less refuses a repeat as well as a wrong order: "a", "a" fails just as "b", "a"
        // does. The input is refused rather than sorted, so the caller must sort by the same NFC
        // scalar order.
        if (!Unicode::nfcScalarsLess(consumers_[i - 1], consumers_[i])) throw RecoveryContractError::invalid(identifiersSentence);
    }
    if (!std::all_of(consumers_.begin(), consumers_.end(), [](const std::string& c) { return isSourceIdentifier(c); })) {
        throw RecoveryContractError::invalid(identifiersSentence);
    }
    // Checked last, so a declaration with both a bad identifier and a wrong disposition reports
    // the identifier.
    if (exportDisposition_ != requiredDisposition(classification_)) throw RecoveryContractError::invalid(dispositionSentence);
}

// The one table that ties a classification to its disposition; the constructor enforces it. Two
// classifications share encryptedValue, so a disposition cannot be mapped back to a single
// classification. A new classification needs a case here, or it falls through to the final return.
RecoveryExportDisposition RecoverySourceDeclaration::requiredDisposition(RecoveryClassification classification) noexcept {
    switch (classification) {
    case RecoveryClassification::deviceBoundNonExportable: return RecoveryExportDisposition::excludedRecreate;
    case RecoveryClassification::rewrapOnRestore: return RecoveryExportDisposition::encryptedValue;
    case RecoveryClassification::projectRootAuthorized: return RecoveryExportDisposition::encryptedValue;
    case RecoveryClassification::projectSharedExternal: return RecoveryExportDisposition::excludedExternalProject;
    case RecoveryClassification::offlineAuthorityWrapped: return RecoveryExportDisposition::wrappedOfflineAuthority;
    case RecoveryClassification::issuerRotateOnly: return RecoveryExportDisposition::issuerRotationInstruction;
    case RecoveryClassification::forbidRecovery: return RecoveryExportDisposition::excludedForbidden;
    }
    // Reached just for a value outside the named cases, for example one made by a cast. It is then
    // treated as forbidden, so nothing is exported by default.
    return RecoveryExportDisposition::excludedForbidden;
}

StrictJSONValue RecoverySourceDeclaration::json() const {
    StrictJSONValue::Array consumers;
    consumers.reserve(consumers_.size());
    for (const std::string& consumer : consumers_) consumers.emplace_back(consumer);
    StrictJSONValue::Object object;
    object.emplace("classification", StrictJSONValue(rawValue(classification_)));
    object.emplace("consumers", StrictJSONValue(std::move(consumers)));
    object.emplace("exportDisposition", StrictJSONValue(rawValue(exportDisposition_)));
    object.emplace("issuer", StrictJSONValue(issuer_));
    object.emplace("revocationProcedure", StrictJSONValue(revocationProcedure_));
    object.emplace("sourceId", StrictJSONValue(sourceId_));
    return StrictJSONValue(std::move(object));
}

// Text is compared by its NFC scalars, so a precomposed "é" equals "e" followed by a combining
// acute accent although the bytes differ. The sizes are compared first because the loop indexes
// both lists with one counter.
bool RecoverySourceDeclaration::operator==(const RecoverySourceDeclaration& other) const {
    if (consumers_.size() != other.consumers_.size()) return false;
    for (std::size_t i = 0; i < consumers_.size(); ++i) {
        if (!textEqual(consumers_[i], other.consumers_[i])) return false;
    }
    return textEqual(sourceId_, other.sourceId_) && textEqual(issuer_, other.issuer_) &&
           textEqual(revocationProcedure_, other.revocationProcedure_) && classification_ == other.classification_ &&
           exportDisposition_ == other.exportDisposition_;
}

// Registry kinds

namespace RecoveryRegistry {

std::string sourceId(RecoveryRegistryKind kind) { return std::string(sourceIdPrefix) + std::string(rawValue(kind)); }

// The base folder is not part of the result: callers need livesInProtectedState to know which
// folder the path is relative to. The views point at string literals, so they stay valid for the
// whole run.
std::string_view relativePath(RecoveryRegistryKind kind) noexcept {
    switch (kind) {
    case RecoveryRegistryKind::groups: return "Groups/v1/groups.json";
    case RecoveryRegistryKind::organizations: return "Organizations/v1/organizations.json";
    case RecoveryRegistryKind::projectRootReceipts: return "Recovery/project-root-receipts-v1.json";
    case RecoveryRegistryKind::projectRecipientRosters: return "Recovery/project-recipient-rosters-v1.json";
    case RecoveryRegistryKind::projectKeys: return "ProjectKeys/v1/projects.json";
    }
    // A value outside the named kinds gives an empty path.
    return {};
}

// decision REC-12: trust registries live in the protected state; project keys stay in the home.
bool livesInProtectedState(RecoveryRegistryKind kind) noexcept { return kind != RecoveryRegistryKind::projectKeys; }

// Inverse of sourceId: "dynamic:registry/groups" loses its prefix and "groups" is looked up among
// the raw strings. Testing the prefix first also keeps substr within range, which matters because
// an exception leaving a noexcept function ends the program.
std::optional<RecoveryRegistryKind> kind(std::string_view sourceId) noexcept {
    if (!sourceId.starts_with(sourceIdPrefix)) return std::nullopt;
    return fromRawValue<RecoveryRegistryKind>(sourceId.substr(sourceIdPrefix.size()));
}

}  // namespace RecoveryRegistry

// Project-key declarations

std::string RecoveryProjectKeyDeclaration::fold(std::string_view name) {
    // Grapheme clusters only exist for well-formed text; ill-formed bytes stay as they are,
    // and such a name is never representable anyway.
    if (!Unicode::isValidUTF8(name)) return std::string(name);
    std::string folded;
    folded.reserve(name.size());
    for (const std::string& character : Unicode::graphemeClusters(name)) {
        // Only a character that is one ASCII scalar changes: "A" followed by a combining mark
        // is one non-ASCII character and is kept.
        if (character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z') {
            // The letters keep their distance from the start of the alphabet: 'P' is 80, so 80 -
            // 65 + 97 gives 112, 'p'. The arithmetic ignores the locale, which keeps source ids
            // the same on every computer.
            folded.push_back(static_cast<char>(character[0] - 'A' + 'a'));
        } else {
            folded += character;
        }
    }
    return folded;
}

// Splits at the first slash after the prefix: "dynamic:project-key/web/token" gives "web" and
// "token". An id with no slash, an empty half or a second slash, such as "web/a/b" after the
// prefix, gives nothing. The halves are not folded here, so an id with capitals returns them
// unchanged.
std::optional<RecoveryProjectKeyDeclaration::FoldedReference> RecoveryProjectKeyDeclaration::foldedReference(std::string_view sourceId) {
    if (!sourceId.starts_with(sourceIdPrefix)) return std::nullopt;
    const std::string_view rest = sourceId.substr(sourceIdPrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view project = rest.substr(0, slash);
    const std::string_view field = rest.substr(slash + 1);
    if (project.empty() || field.empty() || field.find('/') != std::string_view::npos) return std::nullopt;
    return FoldedReference{std::string(project), std::string(field)};
}

// Names that differ just in ASCII case share one source id: "Web" and "Token" give the same id as
// "web" and "token". The account below keeps the case, so "project:Web:Token" and
// "project:web:token" stay distinct.
std::string RecoveryProjectKeyDeclaration::sourceId() const { return std::string(sourceIdPrefix) + fold(project) + "/" + fold(field); }

std::string RecoveryProjectKeyDeclaration::account() const { return "project:" + project + ":" + field; }

// The slash test on each name keeps ids unambiguous. Without it, project "a/b" with field "c" and
// project "a" with field "b/c" would both become "dynamic:project-key/a/b/c", and foldedReference
// could not split that back.
bool RecoveryProjectKeyDeclaration::isRepresentable() const {
    const std::string foldedProject = fold(project);
    const std::string foldedField = fold(field);
    if (!RecoveryClassificationCatalog::isSourceIdentifier(sourceId())) return false;
    if (foldedProject.empty() || foldedField.empty()) return false;
    return foldedProject.find('/') == std::string::npos && foldedField.find('/') == std::string::npos;
}

// Classification document

RecoveryClassificationDocument::RecoveryClassificationDocument(std::vector<RecoverySourceDeclaration> declarations)
    : declarations_(std::move(declarations)) {
    // Ascending and without a repeat is exactly: each source id strictly greater than the one
    // before it. That is what a stable sort compared with the input, plus a distinct count,
    // would find.
    for (std::size_t i = 1; i < declarations_.size(); ++i) {
        // Comparing neighbours is enough because the order is transitive. Ids "a", "c", "b" fail
        // at the third row, where "c" is not less than "b". An empty list or a single row never
        // enters the loop and is accepted.
        if (!Unicode::nfcScalarsLess(declarations_[i - 1].sourceId(), declarations_[i].sourceId())) {
            throw RecoveryContractError::invalid(rowsSentence);
        }
    }
}

// Rows are written in their stored order, which the constructor has proved. The same set of
// declarations therefore has one possible row order, and the digest does not depend on how the
// list was gathered.
StrictJSONValue RecoveryClassificationDocument::json() const {
    StrictJSONValue::Array rows;
    rows.reserve(declarations_.size());
    for (const RecoverySourceDeclaration& declaration : declarations_) rows.push_back(declaration.json());
    StrictJSONValue::Object object;
    object.emplace("declarations", StrictJSONValue(std::move(rows)));
    object.emplace("schemaVersion", StrictJSONValue(schemaVersion));
    return StrictJSONValue(std::move(object));
}

Bytes RecoveryClassificationDocument::canonicalData() const { return RecoveryJSON::canonicalData(json()); }

// Computed afresh on each call from the canonical bytes, so any change to a row's JSON members or
// to the schema version changes the recorded digest.
std::string RecoveryClassificationDocument::digest() const { return RecoveryVaultCrypto::digest(canonicalData()); }

// Refusals

StrictJSONValue RecoveryRestoreRefusal::json() const {
    StrictJSONValue::Object object;
    object.emplace("reason", StrictJSONValue(rawValue(reason)));
    object.emplace("recordId", StrictJSONValue(recordId));
    object.emplace("sourceId", StrictJSONValue(sourceId));
    return StrictJSONValue(std::move(object));
}

// The lambda treats a missing key and a value that is not a string alike, and returns a reference
// into the given value instead of a copy. Those references are used just within this call; the
// returned refusal holds its own strings.
RecoveryRestoreRefusal RecoveryRestoreRefusal::fromJSON(const StrictJSONValue& value) {
    const StrictJSONValue::Object* object = value.object();
    if (object == nullptr) throw RecoveryContractError::invalid(refusalSentence);
    auto text = [&](std::string_view key) -> const StrictJSONText& {
        const auto found = object->find(key);
        if (found == object->end() || found->second.string() == nullptr) throw RecoveryContractError::invalid(refusalSentence);
        return *found->second.string();
    };
    const StrictJSONText& sourceIdText = text("sourceId");
    const StrictJSONText& recordIdText = text("recordId");
    const auto reason = fromRawValue<RecoveryRestoreRefusalReason>(text("reason"));
    // A reason string that matches no known raw value refuses the whole entry, since the struct
    // has no way to hold an unknown reason.
    if (!reason) throw RecoveryContractError::invalid(refusalSentence);
    return RecoveryRestoreRefusal{sourceIdText, recordIdText, *reason};
}

std::shared_ptr<RecoveryRestoreRefusalLog> RecoveryRestoreRefusalLog::make() { return std::make_shared<RecoveryRestoreRefusalLog>(); }

// The copy is made before the guard releases the mutex, so a caller can go through its list while
// another thread records a new one.
std::vector<RecoveryRestoreRefusal> RecoveryRestoreRefusalLog::refusals() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stored_;
}

// Taking the list by value means any copying happens before the lock is held. A reader sees either
// the whole old list or the whole new one, and recording an empty list clears the log.
void RecoveryRestoreRefusalLog::record(std::vector<RecoveryRestoreRefusal> refusals) {
    std::lock_guard<std::mutex> guard(lock_);
    stored_ = std::move(refusals);
}

}  // namespace vantle
