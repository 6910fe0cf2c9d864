/*
 * Keeps a JSON registry of which projects may hold keys and which key fields each has declared,
 * and checks or formats the texts that go with them. The three changing calls share one path:
 * secure the folder, take the exclusive lock, read the whole file, edit the records in memory,
 * then validate and write the whole list back. The helpers ending in Unlocked take no lock
 * themselves, so they must run inside one; otherwise two writers could read the same list and the
 * later write would drop the earlier change. Ids and fields are matched with
 * ProjectKeyText::sameText, not byte equality.
 */
#include "VantleProjectProtocol/ProjectKeyStore.h"

#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleCredentialProofs/Coordinates/CredentialValueFormat.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <set>

namespace vantle {

namespace {

// The registry is read whole; this bounds only a runaway file, far above any real registry.
constexpr std::size_t registryReadLimit = 256 * 1024 * 1024;

// Whether two of the items hold the same text in `member` under canonical equivalence: the one
// uniqueness rule of a record's fields and of the registry's project ids.
template <class Item>
bool anyTwoSame(const std::vector<Item>& items, std::string Item::*member) {
    // The inner loop starts one past the outer, so an item is not compared with itself and each
    // pair is tried once: three items give 0-1, 0-2 and 1-2. An empty or one-item list has no pair
    // and yields false.
    for (std::size_t a = 0; a < items.size(); ++a)
        for (std::size_t b = a + 1; b < items.size(); ++b)
            if (ProjectKeyText::sameText(items[a].*member, items[b].*member)) return true;
    return false;
}

}  // namespace

namespace ProjectKeyCatalog {

bool isProjectId(std::string_view text) noexcept { return AgentGrammar::isIdentifier(text, 128); }
bool isFieldName(std::string_view text) noexcept { return AgentGrammar::isIdentifier(text, 128); }

// Joins the parts without checking them; the validate methods do that. The check matters because a
// colon inside a part would make accounts collide: "a:b" with "c" and "a" with "b:c" both give
// "project:a:b:c".
std::string account(std::string_view project, std::string_view field) {
    return "project:" + std::string(project) + ":" + std::string(field);
}

SecretBytes normalizeForStorage(std::string_view value) {
    // Tested before the general check so that a multi-line paste gets the more specific sentence.
    // The message carries a description of the shape, not the value itself.
    if (CredentialValueFormat::spansLinesWithoutStructure(value))
        ProjectKeyError::refuse("A key that spans lines must be a JSON, PEM or base64 document; this one is " +
                                CredentialValueFormat::shapeDescription(value) + ". Paste the key alone, without a label or note.");
    // No result means the value was rejected. The refusal throws, so the dereference below is
    // reached only with a value.
    std::optional<std::string> normalized = CredentialValueFormat::structured().normalize(value);
    if (!normalized)
        ProjectKeyError::refuse(
            "Paste a valid key value \xE2\x80\x94 at least 20 characters and no control characters. JSON and PEM "
            "credentials are accepted.");
    // The result must be built before the wipe, since it is made from the same bytes. The wipe is
    // needed because a std::string frees its memory without clearing it.
    SecretBytes result(viewOf(*normalized));
    wipeBytes(*normalized);
    return result;
}

// Only an absent source drops the "from" part; one that is present is inserted as given.
std::string saveReason(std::string_view project, std::string_view field, std::optional<std::string_view> source) {
    std::string reason = "Save " + std::string(field);
    if (source) reason += " from " + std::string(*source);
    return reason + " to the " + std::string(project) + " project's keys";
}

}  // namespace ProjectKeyCatalog

// ---- Entry and record ------------------------------------------------------------------------

ProjectKeyEntry::ProjectKeyEntry(std::string account, std::string deliveryClass, std::string field, BridgeDate setAt, std::string setBy)
    : account(std::move(account)), deliveryClass(std::move(deliveryClass)), field(std::move(field)), setAt(setAt), setBy(std::move(setBy)) {
}

// The account is derived data, so it is rebuilt from the project and field and compared. With
// field "token" under project "atlas" it must be "project:atlas:token"; the same entry moved under
// another project is refused.
void ProjectKeyEntry::validate(std::string_view project) const {
    if (!ProjectKeyCatalog::isFieldName(field) || !ProjectKeyText::sameText(account, ProjectKeyCatalog::account(project, field)) ||
        deliveryClass != ProjectKeyCatalog::deliveryClassLabel || !AgentGrammar::isDisplayText(setBy, 100))
        ProjectKeyError::refuse("A project key entry is invalid");
}

ProjectKeyRecord::ProjectKeyRecord(std::string id, BridgeDate authorizedAt, std::string authorizedBy, std::string reason,
                                   std::vector<ProjectKeyEntry> keys)
    : authorizedAt(authorizedAt), authorizedBy(std::move(authorizedBy)), id(std::move(id)), keys(std::move(keys)),
      reason(std::move(reason)) {}

// The schema is checked first, then the id, because each entry's account is checked against that
// id. An empty key list passes, which authorize relies on: a new record has no keys yet.
void ProjectKeyRecord::validate() const {
    if (schemaVersion != ProjectKeyCatalog::schemaVersion) ProjectKeyError::refuse("Unsupported project key record schema");
    if (!ProjectKeyCatalog::isProjectId(id) || !AgentGrammar::isDisplayText(authorizedBy, 100) || !AgentGrammar::isDisplayText(reason, 500))
        ProjectKeyError::refuse("A project key record is invalid");
    // Lookups stop at the first matching field, so a second entry for the same field would be
    // hidden behind it.
    if (anyTwoSame(keys, &ProjectKeyEntry::field)) ProjectKeyError::refuse("A project key record has duplicate fields");
    for (const ProjectKeyEntry& key : keys) key.validate(id);
}

std::string ProjectKeyRecord::alreadyAuthorizedReceiptMessage() const {
    return "The " + id + " project key store already exists \xE2\x80\x94 authorized " + BridgeJSON::formatDate(authorizedAt) + " by " +
           authorizedBy + ". Nothing was created.";
}

// The pointer leads into keys. It must not be used after keys is changed or the record is gone, so
// keep the record alive while using it.
const ProjectKeyEntry* ProjectKeyRecord::entry(std::string_view field) const {
    for (const ProjectKeyEntry& key : keys)
        if (ProjectKeyText::sameText(key.field, field)) return &key;
    return nullptr;
}

// ---- Store ------------------------------------------------------------------------------------

ProjectKeyStore::ProjectKeyStore(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectoryPath()) {}

std::filesystem::path ProjectKeyStore::defaultDirectoryPath() { return UserFolders::vantleSupport() / "ProjectKeys" / "v1"; }

void ProjectKeyStore::secureDirectory() const {
    std::error_code error;
    // symlink_status does not follow links, so a link is refused here even when it leads to a
    // folder. A path that does not exist yet passes and goes on to
    // SecureQueueFiles::secureDirectory.
    const auto status = std::filesystem::symlink_status(directory_, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status))
        throw ProjectKeyError::io("Project key registry path is not a directory: " + directory_.string());
    SecureQueueFiles::secureDirectory(directory_);
}

// The caller must hold the lock. A missing file reads as an empty list, the state before the first
// authorization.
std::vector<ProjectKeyRecord> ProjectKeyStore::readUnlocked() const {
    std::optional<Bytes> bytes = HomeFiles::readIfExists(file(), registryReadLimit);
    if (!bytes) return {};
    const nlohmann::json document = BridgeJSON::decode(*bytes);
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::vector<ProjectKeyRecord> records;
    for (const nlohmann::json& element : document) records.push_back(ProjectKeyRecord::decode(element));
    // One invalid record fails the whole read. The changing calls then stop before writing,
    // instead of rewriting the file without that record.
    for (const ProjectKeyRecord& record : records) record.validate();
    return records;
}

// Replaces the entire file, so the caller must pass every record and not just the changed one. All
// checks come before the write, so a refused list leaves the file as it was.
void ProjectKeyStore::persistUnlocked(const std::vector<ProjectKeyRecord>& records) const {
    if (anyTwoSame(records, &ProjectKeyRecord::id)) ProjectKeyError::refuse("The project key registry has duplicate project ids");
    for (const ProjectKeyRecord& record : records) record.validate();
    SecureQueueFiles::writeSecure(BridgeJSON::encode(BridgeJSON::documentArray(records)), file());
    // 0600 lets the owner read and write and gives group and others nothing.
    HomeFiles::setFileMode(file(), 0600);
}

std::vector<ProjectKeyRecord> ProjectKeyStore::projects() const {
    if (!HomeFiles::entryExists(file())) return {};
    // Readers take the same exclusive lock as writers, so a read cannot fall in the middle of a
    // change. If the file disappears after the check above, readUnlocked still returns an empty
    // list.
    return StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] { return readUnlocked(); });
}

std::optional<ProjectKeyRecord> ProjectKeyStore::project(std::string_view id) const {
    // Searches a fresh copy of the list, which is why the match can be moved out. The whole
    // registry is read and validated for it, so an invalid record of another project also makes
    // this throw.
    for (ProjectKeyRecord& record : projects())
        if (ProjectKeyText::sameText(record.id, id)) return std::move(record);
    return std::nullopt;
}

ProjectKeyRecord ProjectKeyStore::authorize(std::string_view project, std::string_view by, std::string_view reason, BridgeDate now) {
    // Must come before the lock, because the lock file lives in this folder.
    secureDirectory();
    return StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] {
        std::vector<ProjectKeyRecord> records = readUnlocked();
        // Repeating the call is harmless to the record: a second call with another person, reason
        // or date returns the first authorization as it stands.
        for (const ProjectKeyRecord& record : records)
            if (ProjectKeyText::sameText(record.id, project)) return record;
        ProjectKeyRecord record(std::string(project), now, std::string(by), std::string(reason), {});
        // Bad input throws here, before the list is touched or anything is written.
        record.validate();
        records.push_back(record);
        persistUnlocked(records);
        return record;
    });
}

ProjectKeyEntry ProjectKeyStore::recordKeySet(std::string_view project, std::string_view field, std::string_view by, BridgeDate now) {
    secureDirectory();
    return StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] {
        std::vector<ProjectKeyRecord> records = readUnlocked();
        // Points into records, so nothing may be added to or removed from that list until the
        // entry has been stored.
        ProjectKeyRecord* record = nullptr;
        for (ProjectKeyRecord& candidate : records)
            if (ProjectKeyText::sameText(candidate.id, project)) {
                record = &candidate;
                break;
            }
        if (record == nullptr)
            ProjectKeyError::refuse("The " + std::string(project) + " project is not authorized for project keys; authorize it first");
        ProjectKeyEntry entry(ProjectKeyCatalog::account(project, field), std::string(ProjectKeyCatalog::deliveryClassLabel),
                              std::string(field), now, std::string(by));
        entry.validate(project);
        bool replaced = false;
        // Setting a declared field again overwrites its entry where it stands, with the new date,
        // setter and spelling of the field. A new field goes to the end.
        for (ProjectKeyEntry& existing : record->keys)
            if (ProjectKeyText::sameText(existing.field, field)) {
                existing = entry;
                replaced = true;
                break;
            }
        if (!replaced) record->keys.push_back(entry);
        persistUnlocked(records);
        return entry;
    });
}

// Removes the declaration only. The stored value is not touched here; the returned entry carries
// the account that names it.
std::optional<ProjectKeyEntry> ProjectKeyStore::removeKey(std::string_view project, std::string_view field) {
    secureDirectory();
    // The return type is spelled out because the body returns both an entry and std::nullopt, from
    // which a lambda cannot deduce one type.
    return StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&]() -> std::optional<ProjectKeyEntry> {
        std::vector<ProjectKeyRecord> records = readUnlocked();
        for (ProjectKeyRecord& record : records) {
            if (!ProjectKeyText::sameText(record.id, project)) continue;
            for (auto it = record.keys.begin(); it != record.keys.end(); ++it) {
                if (!ProjectKeyText::sameText(it->field, field)) continue;
                // Copied before the erase, which destroys the element and invalidates the
                // iterator. The loop returns right after, so the iterator is not advanced again.
                ProjectKeyEntry removed = *it;
                record.keys.erase(it);
                persistUnlocked(records);
                return removed;
            }
            // The project was found but has no such field. Ids are unique in a written registry,
            // so later records need no look.
            return std::nullopt;
        }
        return std::nullopt;
    });
}

}  // namespace vantle
