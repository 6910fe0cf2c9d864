#pragma once

// The batch ingest of generated development keys: a value-free ingest plan names the rows, and
// a separate envelope bound to the plan's digest carries one value per row id. One device-owner
// authentication covers the batch; every row is attempted (write, read back, declare) and
// reported in a value-free receipt, whatever the rows before it did.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The values of one ingest plan, keyed by row id. The values are the only secret material here:
// they are wiped when the envelope goes and never reach a message or a receipt.
class ProjectKeyBatchIngestEnvelope {
public:
    static constexpr std::string_view schemaVersionLabel = "vantle.project-key-ingest-envelope.v1";
    static constexpr std::size_t maximumBytes = 1900544;
    static constexpr std::size_t maximumValues = 25;

    ProjectKeyBatchIngestEnvelope(std::string planDigest, std::map<std::string, SecretBytes> values);

    // Size, JSON object, known keys, shape, schema, digest text, row ids; throws
    // ProjectKeyError::invalid with the first failing step's sentence. A key repeated within one
    // object is refused as invalid JSON.
    static ProjectKeyBatchIngestEnvelope parse(ByteView bytes);
    // Binds the envelope to an ingest plan: kind, digest, row ids, then each value's format.
    void validate(const ProjectKeyPlan& plan) const;

    const std::string& schemaVersion() const noexcept { return schemaVersion_; }
    const std::string& planDigest() const noexcept { return planDigest_; }
    const std::map<std::string, SecretBytes>& values() const noexcept { return values_; }

private:
    std::string schemaVersion_{schemaVersionLabel};
    std::string planDigest_;
    std::map<std::string, SecretBytes> values_;
};

enum class ProjectKeyBatchIngestRowOutcome { stored, storedUndeclared, indeterminate, failed };

constexpr auto enumNames(ProjectKeyBatchIngestRowOutcome) {
    return std::to_array<EnumName<ProjectKeyBatchIngestRowOutcome>>({
        {ProjectKeyBatchIngestRowOutcome::stored, "stored"},
        {ProjectKeyBatchIngestRowOutcome::storedUndeclared, "stored-undeclared"},
        {ProjectKeyBatchIngestRowOutcome::indeterminate, "indeterminate"},
        {ProjectKeyBatchIngestRowOutcome::failed, "failed"},
    });
}
inline bool mayHaveLandedInCustody(ProjectKeyBatchIngestRowOutcome outcome) noexcept {
    return outcome != ProjectKeyBatchIngestRowOutcome::failed;
}

struct ProjectKeyBatchIngestRowReceipt {
    std::string rowId;
    std::string project;
    std::string field;
    std::string account;
    std::optional<std::int64_t> bytes;
    bool readBackVerified = false;
    ProjectKeyBatchIngestRowOutcome outcome = ProjectKeyBatchIngestRowOutcome::failed;
    std::optional<std::string> message;

    ProjectKeyBatchIngestRowReceipt() = default;
    // account = "project:<project>:<field>"; the message keeps its first 500 characters.
    ProjectKeyBatchIngestRowReceipt(std::string rowId, std::string project, std::string field, std::optional<std::int64_t> bytes,
                                    bool readBackVerified, ProjectKeyBatchIngestRowOutcome outcome, std::optional<std::string> message);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectKeyBatchIngestRowReceipt;
        return std::make_tuple(field("account", &R::account), field("bytes", &R::bytes), field("field", &R::field),
                               field("message", &R::message), field("outcome", &R::outcome), field("project", &R::project),
                               field("readBackVerified", &R::readBackVerified), field("rowId", &R::rowId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const ProjectKeyBatchIngestRowReceipt&, const ProjectKeyBatchIngestRowReceipt&) = default;
};

struct ProjectKeyBatchIngestReceipt {
    static constexpr std::string_view schemaVersionLabel = "vantle.project-key-ingest-receipt.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string planDigest;
    std::string status;  // "completed", "partial" or "rejected", from the rows
    std::vector<ProjectKeyBatchIngestRowReceipt> rows;
    std::optional<std::string> auditNote;  // when the operator audit could not keep a row's line

    ProjectKeyBatchIngestReceipt(std::string planDigest, std::vector<ProjectKeyBatchIngestRowReceipt> rows);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectKeyBatchIngestReceipt;
        return std::make_tuple(field("auditNote", &R::auditNote), field("planDigest", &R::planDigest),
                               field("rows", &R::rows, DocumentFields::OneWayList<ProjectKeyBatchIngestRowReceipt>{}),
                               field("schemaVersion", &R::schemaVersion), field("status", &R::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

class ProjectKeyBatchIngestOperation : ProjectKeyIngestDesks {
public:
    using ProjectKeyIngestDesks::ProjectKeyIngestDesks;

    // Throws before the first row (plan, envelope, unauthorized projects, authentication) or when
    // the final digest fails; row failures are in the receipt.
    ProjectKeyBatchIngestReceipt ingest(const ProjectKeyPlan& plan, const ProjectKeyBatchIngestEnvelope& envelope,
                                        const std::string& caller);

    // "Ingest <N> generated development key<s> for <projects>", at most three projects named.
    static std::string authenticationReason(const ProjectKeyPlan& plan);
};

}  // namespace vantle
