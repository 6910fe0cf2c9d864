#pragma once

// The additional recipients of a project's new protected archives: other people's P-256 recipient
// keys, and the set of them a person last confirmed by comparing the recipient-set check code
// with the other party. All projects' rosters live in one file of the user's protected state
// folder ("Recovery/project-recipient-rosters-v1.json", RecoveryRegistryFile.h), read afresh by
// every operation and replaced whole, atomically, by every change; a file that cannot be read is
// never overwritten. The recovery vault carries this file whole, so its form is kept exactly.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantle {

struct ProjectRecipient {
    std::string displayName;
    std::string publicKey;  // unpadded base64url of the 65-byte X9.63 key
    std::string recipientKeyId;
    BridgeDate addedAt;

    // Throws PhraseError::invalid with the first failing rule's sentence.
    void validate() const;
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectRecipient;
        return std::make_tuple(field("displayName", &R::displayName), field("publicKey", &R::publicKey),
                               field("recipientKeyId", &R::recipientKeyId), field("addedAt", &R::addedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const ProjectRecipient&, const ProjectRecipient&) = default;
};

struct ProjectRecipientRoster {
    std::string project;
    std::vector<ProjectRecipient> recipients;  // kept sorted by recipientKeyId by every change
    std::vector<std::string> confirmedKeyIds;  // sorted
    std::optional<BridgeDate> confirmedAt;
    BridgeDate updatedAt;

    // Sorts the recipients by key id and the confirmed ids.
    static ProjectRecipientRoster make(std::string project, std::vector<ProjectRecipient> recipients,
                                       std::vector<std::string> confirmedKeyIds, std::optional<BridgeDate> confirmedAt,
                                       BridgeDate updatedAt);

    // Throws PhraseError::invalid.
    void validate() const;
    std::vector<std::string> recipientKeyIds() const;
    // "XXXX-XXXX" over the project and the sorted key ids; nothing without recipients.
    std::optional<std::string> setCheckCode() const;
    bool isConfirmed() const;
    std::vector<ProjectRecipient> addedSinceConfirmation() const;
    std::vector<std::string> removedSinceConfirmation() const;
    // "this Machine", "this Machine and A", "this Machine, A, and B".
    std::string openableByDescription(std::string_view thisMachine) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectRecipientRoster;
        return std::make_tuple(
            field("project", &R::project), field("recipients", &R::recipients, DocumentFields::OneWayList<ProjectRecipient>{}),
            field("confirmedKeyIds", &R::confirmedKeyIds), field("confirmedAt", &R::confirmedAt), field("updatedAt", &R::updatedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const ProjectRecipientRoster&, const ProjectRecipientRoster&) = default;
};

enum class ProjectRecipientRosterStoreErrorCase { unreadable, unwritable };

class ProjectRecipientRosterStoreError : public CaseError<ProjectRecipientRosterStoreErrorCase> {
public:
    explicit ProjectRecipientRosterStoreError(Case c);
    bool operator==(const ProjectRecipientRosterStoreError& other) const noexcept { return equals(other); }
};

class ProjectRecipientRosterReading {
public:
    virtual ~ProjectRecipientRosterReading() = default;
    virtual std::vector<ProjectRecipientRoster> rosters() const = 0;
    // The first roster of the project, or a new empty (and so confirmed) one; nothing is saved.
    ProjectRecipientRoster roster(std::string_view project) const;
};

class ProjectRecipientRosterStore final : public ProjectRecipientRosterReading {
public:
    static constexpr std::string_view schema = "vantle.project-recipient-rosters.v1";
    static constexpr std::string_view fileName = "project-recipient-rosters-v1.json";

    // The rosters in a folder below the user's protected state folder ("Recovery" without one;
    // tests name their own). No file is touched here.
    explicit ProjectRecipientRosterStore(std::optional<std::filesystem::path> folder = std::nullopt);

    // <state root>/<uid>/<folder>/<file>: for reports and tests; never opened by this path.
    std::filesystem::path filePath() const;

    std::vector<ProjectRecipientRoster> rosters() const override;
    ProjectRecipientRoster add(const ProjectRecipient& recipient, std::string_view project, BridgeDate now) const;
    ProjectRecipientRoster remove(std::string_view recipientKeyId, std::string_view project, BridgeDate now) const;
    // The ids the person was shown; refused when the roster changed since.
    ProjectRecipientRoster confirm(const std::vector<std::string>& keyIds, std::string_view project, BridgeDate now) const;

private:
    ProjectRecipientRoster save(const ProjectRecipientRoster& roster) const;
    std::filesystem::path folder_;
};

}  // namespace vantle
