#pragma once

// Keeps one personal recovery enrollment alive across a crash, a quit or a relaunch of the
// recovery helper, from its preparation until the person confirmed the words and the helper
// finished. Two halves, written in a fixed order:
//
//   authority  one item of the protected item store (PersonalRecoveryPendingEnrollmentKeychain):
//              phase (1 installing, 2 prepared, 3 confirmed), the file's AES-256 key and the
//              transaction id, 69 bytes
//   file       <root>/pending-enrollment.bin in the helper's data folder:
//              "VTPEND1\0" | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag
//              of the canonical pending document (the prepared enrollment and the identities)
//
// The authority decides: the file counts only when it is safe, opens under the authority's key
// and names the authority's transaction. Every operation checks the halves against each other
// before it changes either; state() and prepare() first clean what an interrupted change left.
// The folder is reached by descriptor and nothing in it is followed through a link; the store
// removes only its own file and its own ".vt-pending-" temporaries. Each operation holds the
// object's lock, then an exclusive flock on the store folder.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollment.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentError.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentKeychain.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class FolderHandle;

class PersonalRecoveryPendingEnrollmentStore {
public:
    using KeyGenerator = std::function<SecretBytes()>;
    using CrashInjector = std::function<void(PersonalRecoveryPendingEnrollmentCrashPoint)>;

    static constexpr std::string_view relativePath = "Vantle/RecoveryHelper/PendingEnrollment/v1";
    static constexpr std::string_view pendingFileName = "pending-enrollment.bin";
    static constexpr std::string_view schemaVersion = "vantle.personal-recovery-pending-enrollment.v1";
    static constexpr std::int64_t maximumPlaintextBytes = 100663296;
    static constexpr std::int64_t maximumFileBytes = maximumPlaintextBytes + 36;

    // Keeps the values; touches neither the disk nor the item store.
    PersonalRecoveryPendingEnrollmentStore(std::filesystem::path rootPath,
                                           std::shared_ptr<PersonalRecoveryPendingEnrollmentKeychain> keychain, KeyGenerator keyGenerator,
                                           CrashInjector crashInjector = {});

    // The production store: the helper's data folder, the user's item store, the kernel's
    // random source. unavailable when the home is unknown. Creates nothing.
    static std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> system();
    // The production key generator: 32 bytes from the kernel; keychain(0) for 32 zero bytes.
    static SecretBytes systemKey();

    const std::filesystem::path& rootPath() const noexcept { return rootPath_; }
    std::filesystem::path pendingFilePath() const { return rootPath_ / std::string(pendingFileName); }

    // Reconciles the halves and says what is pending; nothing when nothing is.
    std::optional<PersonalRecoveryPendingEnrollmentState> state();
    // Stores a new pending enrollment, or returns the identical one already stored.
    // alreadyPending while another is pending or a confirmed one awaits removal.
    PersonalRecoveryPendingEnrollment prepare(const PersonalRecoveryPreparedEnrollment& prepared,
                                              std::vector<Bytes> replicaFolderIdentities);
    // Moves the authority of that transaction to confirmed; the file is not changed.
    void markConfirmed(const std::string& transactionId);
    // Rewrites the file with new identities for the same prepared enrollment, under the same key.
    PersonalRecoveryPendingEnrollment replaceReplicaFolderIdentities(const std::string& transactionId,
                                                                     std::vector<Bytes> replicaFolderIdentities);
    // Keeps the record of the proven backup folders in the prepared entry of that transaction, so
    // that a run which finds it confirmed later can write the record (state() returns it).
    void recordProvenBackupFolders(const std::string& transactionId, Bytes record);
    // Deletes the file, then the authority, of a confirmed enrollment.
    void removeConfirmed(const std::string& transactionId);

private:
    struct Authority;

    std::optional<Authority> loadAuthority();
    void crashPoint(PersonalRecoveryPendingEnrollmentCrashPoint point) const;
    bool rootExists() const;
    void validateDirectory() const;
    template <class Body>
    auto withDirectoryLock(Body&& body);
    void cleanTemporarySiblings(const FolderHandle& folder) const;
    bool pendingFileExists(const FolderHandle& folder) const;
    Bytes readSafeFile(const FolderHandle& folder) const;
    void writeEncrypted(const FolderHandle& folder, ByteView data, bool replacing) const;
    PersonalRecoveryPendingEnrollment readAndCheck(const FolderHandle& folder, const Authority& authority) const;
    PersonalRecoveryPendingEnrollment install(const FolderHandle& folder, const PersonalRecoveryPendingEnrollment& enrollment);

    std::filesystem::path rootPath_;
    std::shared_ptr<PersonalRecoveryPendingEnrollmentKeychain> keychain_;
    KeyGenerator keyGenerator_;
    CrashInjector crashInjector_;
    std::mutex lock_;
};

}  // namespace vantle
