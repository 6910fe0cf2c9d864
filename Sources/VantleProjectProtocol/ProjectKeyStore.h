#pragma once

// The device-local, value-free registry of development keys: which projects are authorized to
// hold keys, which keys each declares, who set them and when. Values never pass through here;
// they live as Keychain items of the operator-credential service under the account
// "project:<project>:<field>". Every operation reads the file anew; nothing is cached.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace ProjectKeyCatalog {
inline constexpr std::string_view namespaceName = "project-keys";  // `namespace`
inline constexpr std::string_view schemaVersion = "vantle.project-keys.v1";
inline constexpr std::string_view deliveryClassLabel = "legacy-raw";
// The Keychain service of every project-key value, shared with the operator credentials.
inline constexpr std::string_view custodyService = "brassfield.quillmark.operator-credentials";

// An AgentGrammar identifier of at most 128 characters.
bool isProjectId(std::string_view text) noexcept;
bool isFieldName(std::string_view text) noexcept;
// "project:<project>:<field>"; both parts are identifiers, which hold no colon.
std::string account(std::string_view project, std::string_view field);
// The trimmed value to store. Throws ProjectKeyError::invalid with the spans-lines sentence
// (naming the value's shape only) or the "Paste a valid key value" sentence.
SecretBytes normalizeForStorage(std::string_view value);
// The reason the device owner's password dialog shows before a key is saved: "Save <field> to the
// <project> project's keys", or with a source "Save <field> from <source> to the <project>
// project's keys". A project key is not an operator credential, so the sentence says where it
// goes in the person's words.
std::string saveReason(std::string_view project, std::string_view field, std::optional<std::string_view> source = std::nullopt);
}  // namespace ProjectKeyCatalog

struct ProjectKeyEntry {
    std::string account;
    std::string deliveryClass;
    std::string field;
    BridgeDate setAt;
    std::string setBy;

    ProjectKeyEntry() = default;
    ProjectKeyEntry(std::string account, std::string deliveryClass, std::string field, BridgeDate setAt, std::string setBy);

    // Throws ProjectKeyError::invalid("A project key entry is invalid").
    void validate(std::string_view project) const;
    static constexpr auto fields() {
        using DocumentFields::field;
        using E = ProjectKeyEntry;
        return std::make_tuple(field("account", &E::account), field("deliveryClass", &E::deliveryClass), field("field", &E::field),
                               field("setAt", &E::setAt), field("setBy", &E::setBy));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ProjectKeyEntry decode(const nlohmann::json& json) { return DocumentFields::decode<ProjectKeyEntry>(json); }
    friend bool operator==(const ProjectKeyEntry&, const ProjectKeyEntry&) = default;
};

struct ProjectKeyRecord {
    BridgeDate authorizedAt;
    std::string authorizedBy;
    std::string id;
    std::vector<ProjectKeyEntry> keys;
    std::string reason;
    std::string schemaVersion{ProjectKeyCatalog::schemaVersion};

    ProjectKeyRecord() = default;
    ProjectKeyRecord(std::string id, BridgeDate authorizedAt, std::string authorizedBy, std::string reason,
                     std::vector<ProjectKeyEntry> keys);

    // Throws ProjectKeyError::invalid with the first broken rule.
    void validate() const;
    // "The <id> project key store already exists — authorized <date> by <by>. Nothing was created."
    std::string alreadyAuthorizedReceiptMessage() const;
    // The entry whose field is the given text (canonical equivalence), or nothing.
    const ProjectKeyEntry* entry(std::string_view field) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectKeyRecord;
        return std::make_tuple(field("keys", &R::keys), field("id", &R::id), field("authorizedAt", &R::authorizedAt),
                               field("authorizedBy", &R::authorizedBy), field("reason", &R::reason),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ProjectKeyRecord decode(const nlohmann::json& json) { return DocumentFields::decode<ProjectKeyRecord>(json); }
    friend bool operator==(const ProjectKeyRecord&, const ProjectKeyRecord&) = default;
};

class ProjectKeyStore {
public:
    static constexpr std::string_view fileName = "projects.json";
    static constexpr std::string_view lockFileName = ".projects.lock";
    static constexpr std::string_view lockDescription = "project key registry";

    // Touches no file. Without a folder: defaultDirectoryPath().
    explicit ProjectKeyStore(std::optional<std::filesystem::path> directory = std::nullopt);
    // <application support>/Vantle/ProjectKeys/v1.
    static std::filesystem::path defaultDirectoryPath();

    const std::filesystem::path& directoryPath() const noexcept { return directory_; }

    // Every record, in file order. A missing file is no projects, and then neither the folder nor
    // the lock file is made. Throws the read, decoding and validation errors.
    std::vector<ProjectKeyRecord> projects() const;
    std::optional<ProjectKeyRecord> project(std::string_view id) const;
    // The existing record unchanged (nothing checked, nothing written), or a new record appended.
    ProjectKeyRecord authorize(std::string_view project, std::string_view by, std::string_view reason, BridgeDate now);
    // Declares (or re-declares, in place) a key of an authorized project.
    ProjectKeyEntry recordKeySet(std::string_view project, std::string_view field, std::string_view by, BridgeDate now);
    // The removed entry, or nothing (and nothing written) when there was none.
    std::optional<ProjectKeyEntry> removeKey(std::string_view project, std::string_view field);

private:
    std::filesystem::path file() const { return directory_ / fileName; }
    void secureDirectory() const;
    std::vector<ProjectKeyRecord> readUnlocked() const;
    void persistUnlocked(const std::vector<ProjectKeyRecord>& records) const;

    std::filesystem::path directory_;
};

}  // namespace vantle
