#pragma once

// The root key id that each project's Recovery Phrase is expected to have, as another custodian
// printed it, and the custody state that comparing it with this computer's root gives. All
// receipts live in one file next to the recipient rosters, in the user's protected state folder
// ("Recovery/project-root-receipts-v1.json", RecoveryRegistryFile.h), read afresh and replaced
// whole by a record.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantle {

enum class ProjectRootReceiptSource { custodian, sealed };

constexpr auto enumNames(ProjectRootReceiptSource) {
    return std::to_array<EnumName<ProjectRootReceiptSource>>(
        {{ProjectRootReceiptSource::custodian, "custodian"}, {ProjectRootReceiptSource::sealed, "sealed"}});
}

struct ProjectRootReceipt {
    std::string project;
    std::string rootKeyId;
    ProjectRootReceiptSource source = ProjectRootReceiptSource::custodian;
    BridgeDate recordedAt;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectRootReceipt;
        return std::make_tuple(field("project", &R::project), field("rootKeyId", &R::rootKeyId), field("source", &R::source),
                               field("recordedAt", &R::recordedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const ProjectRootReceipt&, const ProjectRootReceipt&) = default;
};

struct ProjectRootCustodyState {
    enum class Case { awaitingRecord, ready, mismatch, notSetUp };
    Case kind = Case::notSetUp;
    std::optional<std::string> local;     // ready, mismatch
    std::optional<std::string> expected;  // awaitingRecord, mismatch

    static ProjectRootCustodyState derive(const std::optional<std::string>& localRootKeyId,
                                          const std::optional<std::string>& expectedRootKeyId);
    // "awaiting-record", "ready", "mismatch", "not-set-up".
    std::string_view label() const noexcept;
    friend bool operator==(const ProjectRootCustodyState&, const ProjectRootCustodyState&) = default;
};

enum class ProjectRootReceiptStoreErrorCase { unreadable, unwritable };

class ProjectRootReceiptStoreError : public CaseError<ProjectRootReceiptStoreErrorCase> {
public:
    explicit ProjectRootReceiptStoreError(Case c);
    bool operator==(const ProjectRootReceiptStoreError& other) const noexcept { return equals(other); }
};

class ProjectRootReceiptReading {
public:
    virtual ~ProjectRootReceiptReading() = default;
    virtual std::vector<ProjectRootReceipt> receipts() const = 0;
    std::optional<ProjectRootReceipt> receipt(std::string_view project) const;
};

class ProjectRootReceiptStore final : public ProjectRootReceiptReading {
public:
    static constexpr std::string_view schema = "vantle.project-root-receipts.v1";
    static constexpr std::string_view fileName = "project-root-receipts-v1.json";

    // The receipts in a folder below the user's protected state folder ("Recovery" without one;
    // tests name their own). No file is touched here.
    explicit ProjectRootReceiptStore(std::optional<std::filesystem::path> folder = std::nullopt);

    // <state root>/<uid>/<folder>/<file>: for reports and tests; never opened by this path.
    std::filesystem::path filePath() const;
    std::vector<ProjectRootReceipt> receipts() const override;
    // Replaces any receipt of the same project.
    ProjectRootReceipt record(const ProjectRootReceipt& receipt) const;

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
