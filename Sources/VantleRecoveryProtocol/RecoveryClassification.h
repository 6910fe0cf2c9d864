#pragma once

// The vocabulary of recovery: how each secret or state file (a recovery source) comes back
// after the loss of a computer, the declaration that classifies one source, the classification
// document whose digest every vault generation records, the registry files and project keys
// that stand for dynamic sources, and the record of what a restore refused to write.

#include "VantleDocuments/EnumNames.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleDocuments/StrictJSON.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// How recovery treats a source. The raw string is its serialised form everywhere.
enum class RecoveryClassification {
    deviceBoundNonExportable,
    rewrapOnRestore,
    projectRootAuthorized,
    projectSharedExternal,
    offlineAuthorityWrapped,
    issuerRotateOnly,
    forbidRecovery,
};

constexpr auto enumNames(RecoveryClassification) {
    return std::to_array<EnumName<RecoveryClassification>>({
        {RecoveryClassification::deviceBoundNonExportable, "device-bound-non-exportable"},
        {RecoveryClassification::rewrapOnRestore, "rewrap-on-restore"},
        {RecoveryClassification::projectRootAuthorized, "project-root-authorized"},
        {RecoveryClassification::projectSharedExternal, "project-shared-external"},
        {RecoveryClassification::offlineAuthorityWrapped, "offline-authority-wrapped"},
        {RecoveryClassification::issuerRotateOnly, "issuer-rotate-only"},
        {RecoveryClassification::forbidRecovery, "forbid-recovery"},
    });
}

// What an export does with a source; each classification requires exactly one.
enum class RecoveryExportDisposition {
    excludedRecreate,
    encryptedValue,
    excludedExternalProject,
    wrappedOfflineAuthority,
    issuerRotationInstruction,
    excludedForbidden,
};

constexpr auto enumNames(RecoveryExportDisposition) {
    return std::to_array<EnumName<RecoveryExportDisposition>>({
        {RecoveryExportDisposition::excludedRecreate, "excluded-recreate"},
        {RecoveryExportDisposition::encryptedValue, "encrypted-value"},
        {RecoveryExportDisposition::excludedExternalProject, "excluded-external-project"},
        {RecoveryExportDisposition::wrappedOfflineAuthority, "wrapped-offline-authority"},
        {RecoveryExportDisposition::issuerRotationInstruction, "issuer-rotation-instruction"},
        {RecoveryExportDisposition::excludedForbidden, "excluded-forbidden"},
    });
}

enum class RecoveryRestoreDestinationKind { operatorCredential, projectKey, registryFile, excluded };

constexpr auto enumNames(RecoveryRestoreDestinationKind) {
    return std::to_array<EnumName<RecoveryRestoreDestinationKind>>({
        {RecoveryRestoreDestinationKind::operatorCredential, "operator-credential"},
        {RecoveryRestoreDestinationKind::projectKey, "project-key"},
        {RecoveryRestoreDestinationKind::registryFile, "registry-file"},
        {RecoveryRestoreDestinationKind::excluded, "excluded"},
    });
}

enum class RecoveryRestoreRefusalReason { unclassifiedSource, classificationExcludesRestore, noRestoreDestination };

constexpr auto enumNames(RecoveryRestoreRefusalReason) {
    return std::to_array<EnumName<RecoveryRestoreRefusalReason>>({
        {RecoveryRestoreRefusalReason::unclassifiedSource, "unclassified-source"},
        {RecoveryRestoreRefusalReason::classificationExcludesRestore, "classification-excludes-restore"},
        {RecoveryRestoreRefusalReason::noRestoreDestination, "no-restore-destination"},
    });
}

inline constexpr auto allRecoveryClassifications = allValues<RecoveryClassification>();

inline constexpr auto allRecoveryExportDispositions = allValues<RecoveryExportDisposition>();

// Whether this build can restore a source: admitted to a kind of destination, or refused for a
// reason.
class RecoveryRecordCompatibility {
public:
    static RecoveryRecordCompatibility admitted(RecoveryRestoreDestinationKind kind) noexcept;
    static RecoveryRecordCompatibility refused(RecoveryRestoreRefusalReason reason) noexcept;

    bool isAdmitted() const noexcept { return admitted_.has_value(); }
    std::optional<RecoveryRestoreDestinationKind> destinationKind() const noexcept { return admitted_; }
    // The reason of a refusal; nothing for an admitted source.
    std::optional<RecoveryRestoreRefusalReason> refusalReason() const noexcept { return refused_; }

    bool operator==(const RecoveryRecordCompatibility& other) const = default;

private:
    RecoveryRecordCompatibility() = default;
    std::optional<RecoveryRestoreDestinationKind> admitted_;
    std::optional<RecoveryRestoreRefusalReason> refused_;
};

// One classified source. Every field is checked when it is built, so a declaration that exists
// is always well formed; it keeps its values as given and sorts nothing itself.
class RecoverySourceDeclaration {
public:
    static constexpr std::size_t maximumConsumers = 64;

    // Throws RecoveryContractError: "Recovery classification identifiers are invalid or
    // non-canonical" for a field that is not a source identifier or consumers that are empty,
    // more than 64, unsorted or repeated; then "Recovery classification and export
    // disposition disagree".
    RecoverySourceDeclaration(std::string sourceId, std::string issuer, std::vector<std::string> consumers, std::string revocationProcedure,
                              RecoveryClassification classification, RecoveryExportDisposition exportDisposition);

    static RecoveryExportDisposition requiredDisposition(RecoveryClassification classification) noexcept;

    const std::string& sourceId() const noexcept { return sourceId_; }
    const std::string& issuer() const noexcept { return issuer_; }
    const std::vector<std::string>& consumers() const noexcept { return consumers_; }
    const std::string& revocationProcedure() const noexcept { return revocationProcedure_; }
    RecoveryClassification classification() const noexcept { return classification_; }
    RecoveryExportDisposition exportDisposition() const noexcept { return exportDisposition_; }

    // {"classification","consumers","exportDisposition","issuer","revocationProcedure","sourceId"}
    StrictJSONValue json() const;

    bool operator==(const RecoverySourceDeclaration& other) const;

private:
    std::string sourceId_;
    std::string issuer_;
    std::vector<std::string> consumers_;
    std::string revocationProcedure_;
    RecoveryClassification classification_;
    RecoveryExportDisposition exportDisposition_;
};

// JSON registry files whose whole content is one recovery source each.
enum class RecoveryRegistryKind { groups, organizations, projectRootReceipts, projectRecipientRosters, projectKeys };

constexpr auto enumNames(RecoveryRegistryKind) {
    return std::to_array<EnumName<RecoveryRegistryKind>>({
        {RecoveryRegistryKind::groups, "groups"},
        {RecoveryRegistryKind::organizations, "organizations"},
        {RecoveryRegistryKind::projectRootReceipts, "project-root-receipts"},
        {RecoveryRegistryKind::projectRecipientRosters, "project-recipient-rosters"},
        {RecoveryRegistryKind::projectKeys, "project-keys"},
    });
}

inline constexpr auto allRecoveryRegistryKinds = allValues<RecoveryRegistryKind>();

namespace RecoveryRegistry {
inline constexpr std::string_view sourceIdPrefix = "dynamic:registry/";
// The largest registry file that may enter the recovery inventory; exactly this size is taken.
inline constexpr std::int64_t maximumBytes = 1048576;

// The kind whose source id is exactly the text, or nothing.
std::optional<RecoveryRegistryKind> kind(std::string_view sourceId) noexcept;
// "dynamic:registry/" followed by the kind's raw string.
std::string sourceId(RecoveryRegistryKind kind);
// Relative to the per-user application-support folder of the system, or, for a kind that lives
// in the protected state, to the user's protected state folder.
std::string_view relativePath(RecoveryRegistryKind kind) noexcept;
// Whether the kind's file lies in the user's protected state folder (the group and organization
// registries, the project recipient rosters and root receipts, which only the app and its lanes
// may change) rather than in the home.
bool livesInProtectedState(RecoveryRegistryKind kind) noexcept;
}  // namespace RecoveryRegistry

// One project key, a recovery source of its own, named as the user or the registry gave it.
struct RecoveryProjectKeyDeclaration {
    static constexpr std::string_view sourceIdPrefix = "dynamic:project-key/";

    struct FoldedReference {
        std::string project;
        std::string field;
        bool operator==(const FoldedReference& other) const = default;
    };

    std::string project;
    std::string field;

    // ASCII letters of each user-perceived character lowered, every other character kept,
    // so the number of characters never changes.
    static std::string fold(std::string_view name);
    // The two folded names of a project-key source id, as they stand, or nothing.
    static std::optional<FoldedReference> foldedReference(std::string_view sourceId);

    // "dynamic:project-key/" + folded project + "/" + folded field.
    std::string sourceId() const;
    // "project:" + project + ":" + field, unfolded: the Keychain account of the key's value.
    std::string account() const;
    // Whether the source id is a source identifier with two non-empty folded names free of "/".
    bool isRepresentable() const;

    bool operator==(const RecoveryProjectKeyDeclaration& other) const = default;
};

// The list of declarations whose digest a vault generation records. Its rows stand in
// ascending order of source id, each source id once.
class RecoveryClassificationDocument {
public:
    static constexpr std::string_view schemaVersion = "vantle.recovery-classification.v1";

    // Throws RecoveryContractError("Recovery classification rows must be unique and sorted").
    // The document never reorders its input.
    explicit RecoveryClassificationDocument(std::vector<RecoverySourceDeclaration> declarations);

    const std::vector<RecoverySourceDeclaration>& declarations() const noexcept { return declarations_; }

    // {"declarations":[...],"schemaVersion":"vantle.recovery-classification.v1"}
    StrictJSONValue json() const;
    Bytes canonicalData() const;
    // "sha256:" and the lower-case hex SHA-256 of the canonical bytes.
    std::string digest() const;

    bool operator==(const RecoveryClassificationDocument& other) const = default;

private:
    std::vector<RecoverySourceDeclaration> declarations_;
};

// One record that a restore will not write.
struct RecoveryRestoreRefusal {
    std::string sourceId;
    std::string recordId;
    RecoveryRestoreRefusalReason reason;

    // {"reason","recordId","sourceId"}, the reason as its raw string.
    StrictJSONValue json() const;
    // Reads the three keys and ignores any other. Throws RecoveryContractError("Recovery
    // restore refusal is invalid") when one is missing, not a string, or the reason is unknown.
    static RecoveryRestoreRefusal fromJSON(const StrictJSONValue& value);

    bool operator==(const RecoveryRestoreRefusal& other) const = default;
};

// The refusals of the latest restore plan, shared between the writer that records them and
// whoever asks for them later. Hold it through std::shared_ptr.
class RecoveryRestoreRefusalLog {
public:
    RecoveryRestoreRefusalLog() = default;
    RecoveryRestoreRefusalLog(const RecoveryRestoreRefusalLog&) = delete;
    RecoveryRestoreRefusalLog& operator=(const RecoveryRestoreRefusalLog&) = delete;

    static std::shared_ptr<RecoveryRestoreRefusalLog> make();

    // A copy of the stored list.
    std::vector<RecoveryRestoreRefusal> refusals() const;
    // Replaces the whole stored list; a later call discards what an earlier one stored.
    void record(std::vector<RecoveryRestoreRefusal> refusals);

private:
    mutable std::mutex lock_;
    std::vector<RecoveryRestoreRefusal> stored_;
};

}  // namespace vantle
