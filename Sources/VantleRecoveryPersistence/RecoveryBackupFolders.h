#pragma once

// What this computer wrote into its two backup folders, kept so their health can be checked
// without the words: "vantle.recovery-backup-folders.v1", one file in the protected state
// (<protected>/RecoveryBackups/v1/backup-folders.json), written by the recovery helper once an
// enrollment's words are confirmed and updated by the app after each check.
//
// For each folder it keeps the path the person chose (as resolved), the folder's identity and
// its storage failure domain, and the SHA-256 of every vault file it held when it was proven
// ("vault.json", "manifests/…", "snapshots/…"). A check then needs no key: a folder is
// current when each recorded file is there with its digest; behind when its public descriptor
// names the same vault at an older generation; damaged when anything else differs; missing
// when the folder is gone from a file system that is there; incomplete when the folder is there
// without its "vault.json"; unreadable when the person may no longer open the folder or what it
// holds; not mounted when the file system that held it is not; on another drive when a folder at
// its path is on another file system than the one recorded; hard-linked when one of its files has
// a second name on the drive; holding foreign entries when the recorded files are whole but
// something the store does not own lies beside them.

#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleRecoveryPersistence/RecoveryReplicaAdmission.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct RecoveryBackupFileDigest {
    std::string name;    // relative to the folder: "vault.json", "manifests/<file>", "snapshots/<file>"
    std::string digest;  // "sha256:" and 64 lower-case hex digits

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("name", &RecoveryBackupFileDigest::name),
                               DocumentFields::field("digest", &RecoveryBackupFileDigest::digest));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static RecoveryBackupFileDigest decode(const nlohmann::json& object) {
        return DocumentFields::decode<RecoveryBackupFileDigest>(object);
    }
    bool operator==(const RecoveryBackupFileDigest& other) const = default;
};

struct RecoveryBackupFolder {
    std::string role;                  // "replica-a" or "replica-b"
    std::string path;                  // the folder as resolved when it was admitted
    std::string stableRootIdentifier;  // "posix|<device>|<inode>"
    std::string rawDomain;             // "volume|<uuid>" or "file-provider|<type>|<source>"
    std::vector<RecoveryBackupFileDigest> files;
    std::int64_t lastCheckedAt = 0;  // seconds since 1970; when it was written, until a check

    static constexpr auto fields() {
        using F = RecoveryBackupFolder;
        return std::make_tuple(DocumentFields::field("role", &F::role), DocumentFields::field("path", &F::path),
                               DocumentFields::field("stableRootIdentifier", &F::stableRootIdentifier),
                               DocumentFields::field("rawDomain", &F::rawDomain), DocumentFields::field("files", &F::files),
                               DocumentFields::field("lastCheckedAt", &F::lastCheckedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static RecoveryBackupFolder decode(const nlohmann::json& object) { return DocumentFields::decode<RecoveryBackupFolder>(object); }
    bool operator==(const RecoveryBackupFolder& other) const = default;
};

struct RecoveryBackupFolders {
    static constexpr std::string_view schemaVersionLabel = "vantle.recovery-backup-folders.v1";
    static constexpr std::string_view relativeFolder = "RecoveryBackups/v1";
    static constexpr std::string_view fileName = "backup-folders.json";
    static constexpr std::size_t maximumBytes = 1048576;

    std::string schemaVersion = std::string(schemaVersionLabel);
    std::string vaultId;
    std::int64_t generation = 0;
    std::string manifestDigest;
    std::int64_t recordedAt = 0;
    std::vector<RecoveryBackupFolder> folders;  // replica-a first

    static constexpr auto fields() {
        using R = RecoveryBackupFolders;
        return std::make_tuple(DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("vaultId", &R::vaultId),
                               DocumentFields::field("generation", &R::generation),
                               DocumentFields::field("manifestDigest", &R::manifestDigest),
                               DocumentFields::field("recordedAt", &R::recordedAt), DocumentFields::field("folders", &R::folders));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static RecoveryBackupFolders decode(const nlohmann::json& object) { return DocumentFields::decode<RecoveryBackupFolders>(object); }
    bool operator==(const RecoveryBackupFolders& other) const = default;

    // The record of both admitted folders as they are now, after they were proven to hold the
    // vault at `head`. Throws SystemError when a vault file cannot be read.
    static RecoveryBackupFolders measure(const RecoveryReplicaAdmission& admission, const std::string& vaultId,
                                         const RecoveryVaultHead& head, std::int64_t recordedAt);

    // The record in the protected state, or nothing when none was written. Throws when it
    // cannot be read or does not decode.
    static std::optional<RecoveryBackupFolders> load();
    // Replaces the record in the protected state.
    static void save(const RecoveryBackupFolders& record);
};

// The newest head this computer wrote or restored, "vantle.recovery-known-head.v1", beside the
// backup folders' record (<protected>/RecoveryBackups/v1/known-head.json), written by the app once
// a restore's preflight has passed, before its writer writes anything. Every restore's open
// of a folder of that vault is checked against it, so a folder put back whole at an older
// generation is refused. A computer that enrolled before this record existed knows the head its
// backup folders' record holds.
struct RecoveryKnownHeadRecord {
    static constexpr std::string_view schemaVersionLabel = "vantle.recovery-known-head.v1";
    static constexpr std::string_view fileName = "known-head.json";
    static constexpr std::size_t maximumBytes = 4096;

    std::string schemaVersion = std::string(schemaVersionLabel);
    std::string vaultId;
    std::int64_t generation = 0;
    std::string manifestDigest;
    std::int64_t recordedAt = 0;
    // When the restore of this head committed; absent while it has not (or in a record of an
    // earlier version).
    std::optional<std::int64_t> restoredAt;

    static constexpr auto fields() {
        using R = RecoveryKnownHeadRecord;
        return std::make_tuple(DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("vaultId", &R::vaultId),
                               DocumentFields::field("generation", &R::generation),
                               DocumentFields::field("manifestDigest", &R::manifestDigest),
                               DocumentFields::field("recordedAt", &R::recordedAt), DocumentFields::field("restoredAt", &R::restoredAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static RecoveryKnownHeadRecord decode(const nlohmann::json& object) { return DocumentFields::decode<RecoveryKnownHeadRecord>(object); }
    bool operator==(const RecoveryKnownHeadRecord& other) const = default;

    RecoveryKnownVaultHead knownHead() const { return RecoveryKnownVaultHead{vaultId, RecoveryVaultHead{generation, manifestDigest}}; }

    // The known head: of this record and the backup folders' record, the one recorded later
    // (this one when both were recorded in the same second), else nothing. Throws when a record
    // cannot be read or does not decode.
    static std::optional<RecoveryKnownVaultHead> load();
    // Replaces the record in the protected state.
    static void save(const RecoveryKnownVaultHead& head, std::int64_t recordedAt);
    // Marks the recorded head's restore as committed at `at`; nothing without a record.
    static void markRestored(std::int64_t at);
    // When this computer was last restored from personal recovery, if no setup was recorded since
    // (the backup folders' record is older or absent); else nothing. Throws as load() does.
    static std::optional<std::int64_t> restoredSinceSetup();
};

enum class RecoveryBackupCopyState {
    current,
    behind,
    damaged,
    missing,
    unreadable,
    notMounted,
    holdsForeignEntries,
    hardLinked,
    onAnotherDrive,
    incomplete,
};

constexpr auto enumNames(RecoveryBackupCopyState) {
    return std::to_array<EnumName<RecoveryBackupCopyState>>({
        {RecoveryBackupCopyState::current, "current"},
        {RecoveryBackupCopyState::behind, "behind"},
        {RecoveryBackupCopyState::damaged, "damaged"},
        {RecoveryBackupCopyState::missing, "missing"},
        {RecoveryBackupCopyState::unreadable, "unreadable"},
        {RecoveryBackupCopyState::notMounted, "not-mounted"},
        {RecoveryBackupCopyState::holdsForeignEntries, "holds-foreign-entries"},
        {RecoveryBackupCopyState::hardLinked, "hard-linked"},
        {RecoveryBackupCopyState::onAnotherDrive, "on-another-drive"},
        {RecoveryBackupCopyState::incomplete, "incomplete"},
    });
}

namespace RecoveryBackupCheck {

// The storage failure domain of an existing folder ("volume|<uuid>", "file-provider|…"), or
// nothing when it has none that can be named.
using DomainOf = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

// The system's: the file system that holds the folder, as the replica resolver names it.
std::optional<std::string> systemDomainOf(const std::filesystem::path& folder);

// What a check finds in one folder: its state, for holdsForeignEntries the entries the store
// does not own and for hardLinked its files that have a second name (RecoveryVaultLayout::survey),
// each of which makes a restore refuse the folder.
struct Finding {
    RecoveryBackupCopyState state = RecoveryBackupCopyState::notMounted;
    std::vector<std::string> foreignEntries;
    std::vector<std::string> linkedEntries;
    // For a folder on another drive: whether it holds every recorded file byte for byte (a copy
    // made with "cp -a" onto a new drive), which a restore can open.
    bool holdsRecordedFiles = false;
};

// One folder against what was recorded for it, reading without a key, without following a link
// in the folder's place or in any of its entries, and writing nothing. The folder is judged as
// the store's open judges it: a copy is current only when it holds exactly the recorded files
// and nothing the store would refuse.
Finding inspect(const RecoveryBackupFolders& record, const RecoveryBackupFolder& folder, const DomainOf& domainOf);
RecoveryBackupCopyState check(const RecoveryBackupFolders& record, const RecoveryBackupFolder& folder, const DomainOf& domainOf);

}  // namespace RecoveryBackupCheck

}  // namespace vantle
