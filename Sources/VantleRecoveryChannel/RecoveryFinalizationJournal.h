#pragma once

// The commit rule. The journal is written first: before the restore writes any item, it prepares
// the journal (phase "prepared") with every item (target) and registry file the transaction will
// write. The restore is committed when the journal says "keychain-committed", which the writer
// records once every item is written. A reader that finds a journal settles it by reconcile:
//   - every planned item stored (either phase): roll forward, marked committed, "restored";
//   - prepared, not every item there: roll back (each listed file whose bytes still match removed,
//     every tagged item deleted, then the journal removed);
//   - committed, not matching: left for its owner ("inconsistentKeychain");
//   - no journal: nothing to settle.
//
// The finalization journal makes a restore's writes to the protected item store all-or-nothing:
// "keychain-finalization.json" in the recovery control folder, beside the lease and under the same
// key. The restore writer
//   1. prepares the journal with every item (target) the transaction will write (phase prepared),
//   2. writes each item carrying the transaction's keyed tag,
//   3. marks the journal committed (phase keychain-committed),
//   4. removes it when the run is over.
// The registry files the transaction writes beside its items are in the plan too, each by where it
// lies and the keyed digest of the bytes it is written with, so that nothing is restored by half.
// The journal never holds a service or account in clear: targets are keyed ids, items are found by
// the keyed tag; a file's bytes are known to it only by a keyed code.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryControlDirectory.h"
#include "VantleRecoveryChannel/RecoveryFinalizationJournalError.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class RecoveryFinalizationPhase { prepared, keychainCommitted };

constexpr auto enumNames(RecoveryFinalizationPhase) {
    return std::to_array<EnumName<RecoveryFinalizationPhase>>({
        {RecoveryFinalizationPhase::prepared, "prepared"},
        {RecoveryFinalizationPhase::keychainCommitted, "keychain-committed"},
    });
}

// One item the transaction writes: its service and account in the protected item store. Valid
// when each has 1 to 512 bytes and no character below U+0020.
struct RecoveryFinalizationTarget {
    std::string service;
    std::string account;

    static bool valid(const RecoveryFinalizationTarget& target) noexcept;
    bool operator==(const RecoveryFinalizationTarget&) const = default;
};

// Where a restored registry file lies: below the user's protected state folder, or below the
// app's support folder in the home (the project-key registry, read from there).
enum class RecoveryFinalizationFileLocation { protectedState, support };

constexpr auto enumNames(RecoveryFinalizationFileLocation) {
    return std::to_array<EnumName<RecoveryFinalizationFileLocation>>({
        {RecoveryFinalizationFileLocation::protectedState, "protected-state"},
        {RecoveryFinalizationFileLocation::support, "support"},
    });
}

// One registry file the transaction writes. Valid when the path is relative, of 1 to 512 bytes,
// each of its components a plain name (no "." or "..", no character below U+0020), and the
// digest a "file_" code as fileDigest gives it.
struct RecoveryFinalizationFile {
    RecoveryFinalizationFileLocation location = RecoveryFinalizationFileLocation::protectedState;
    std::string path;
    std::string digest;

    static bool valid(const RecoveryFinalizationFile& file) noexcept;
    bool operator==(const RecoveryFinalizationFile&) const = default;
    auto operator<=>(const RecoveryFinalizationFile&) const = default;
};

// How reconcile reaches the restored registry files. Errors of an implementation pass through
// reconcile unchanged.
class RecoveryFinalizationFileAccess {
public:
    virtual ~RecoveryFinalizationFileAccess() = default;
    // The file's bytes, or nothing when no entry lies at its name.
    virtual std::optional<SecretBytes> read(RecoveryFinalizationFileLocation location, const std::string& path) const = 0;
    // Removes the file at its name (nothing there is no error).
    virtual void remove(RecoveryFinalizationFileLocation location, const std::string& path) const = 0;
};

struct RecoveryFinalizationJournal {
    static constexpr std::string_view schemaVersion = "vantle.recovery-keychain-finalization.v1";
    static constexpr std::size_t maximumTargets = 1024;

    std::string transactionId;
    std::string helperInstanceId;
    RecoveryFinalizationPhase phase = RecoveryFinalizationPhase::prepared;
    // "target_" ids of every item written, ascending, without repeats.
    std::vector<std::string> expectedTargetIds;
    // The registry files written, ordered by location and path, without repeats. A journal without
    // files has no "registryFiles" member.
    std::vector<RecoveryFinalizationFile> registryFiles;

    // invalidJournal unless the ids and targets are well formed.
    static void validate(const RecoveryFinalizationJournal& journal);
    bool operator==(const RecoveryFinalizationJournal&) const = default;
};

// One stored item carrying a transaction's tag.
struct RecoveryFinalizationKeychainItem {
    RecoveryFinalizationTarget target;
    // The store's own reference of the item, never empty.
    Bytes persistentReference;
};

enum class RecoveryFinalizationResolution { noJournal, restored, rolledBack };

// How reconcile sees the protected item store. Errors of an implementation pass through reconcile
// unchanged.
class RecoveryFinalizationKeychainAccess {
public:
    virtual ~RecoveryFinalizationKeychainAccess() = default;
    // The items that carry the 32-byte tag, in the store's order.
    virtual std::vector<RecoveryFinalizationKeychainItem> recoveryItems(ByteView transactionTag) = 0;
    virtual void deleteRecoveryItem(ByteView persistentReference) = 0;
};

class RecoveryFinalizationJournalStore {
public:
    static constexpr std::string_view documentName = "keychain-finalization.json";
    static constexpr std::size_t maximumBytes = 65536;

    // unavailable for a key that is not 32 bytes. Nothing on disk is touched.
    explicit RecoveryFinalizationJournalStore(const SecretBytes& authenticationKey);

    std::filesystem::path journalPath() const { return directory_.documentPath(); }

    // "target_" and the unpadded base64url HMAC-SHA256 of "VT-Recovery-Keychain-Target-v1", 0,
    // service, 0, account (50 characters). invalidJournal for an invalid target.
    std::string targetId(const RecoveryFinalizationTarget& target) const;
    // HMAC-SHA256 of "VT-Recovery-Keychain-Transaction-v1", 0, transaction id (32 bytes).
    // wrongTransaction for an id that is not a transaction id.
    Bytes transactionTag(const std::string& transactionId) const;
    // "file_" and the unpadded base64url HMAC-SHA256 of "VT-Recovery-Registry-File-v1", 0,
    // location, 0, path, 0, the bytes (50 characters).
    std::string fileDigest(RecoveryFinalizationFileLocation location, const std::string& path, ByteView bytes) const;

    // Records the plan before the first item is written. A repeat of the same plan returns the
    // stored journal; another plan while one exists is alreadyPrepared; no targets, more than
    // 1024, a repeated target or a bad id is invalidJournal, with nothing written.
    RecoveryFinalizationJournal prepare(const std::string& transactionId, const std::string& helperInstanceId,
                                        const std::vector<RecoveryFinalizationTarget>& targets,
                                        std::vector<RecoveryFinalizationFile> registryFiles = {}) const;
    std::optional<RecoveryFinalizationJournal> read() const;
    // prepared or already committed to committed, for the same transaction and instance
    // (wrongTransaction otherwise); invalidJournal when there is no journal.
    RecoveryFinalizationJournal markKeychainCommitted(const std::string& transactionId, const std::string& helperInstanceId) const;
    // Removes the journal of this transaction (wrongTransaction for another's); no journal is no
    // error.
    void remove(const std::string& transactionId) const;
    // Settles an interrupted transaction as the header says. Holds no lock across its steps: call
    // it only once the helper of the lease has exited. A rollback of a journal that lists files
    // needs `files`: without it, rollbackFailed and the journal stays.
    RecoveryFinalizationResolution reconcile(RecoveryFinalizationKeychainAccess& keychain,
                                             const RecoveryFinalizationFileAccess* files = nullptr) const;
    // Removes each listed file whose bytes still match its digest; a file changed since is not
    // this transaction's and stays.
    void removeMatchingFiles(const RecoveryFinalizationJournal& journal, const RecoveryFinalizationFileAccess& files) const;

private:
    RecoveryControlDirectory directory_;
};

}  // namespace vantle
