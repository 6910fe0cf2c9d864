#pragma once

// The writer of a personal restore: it checks that every restored record can be placed and that
// no destination holds anything yet (preflight, writing nothing), then puts the state back: the
// registry files into the app's support folder (those that decide whom values reach and whose
// keys are trusted, all but the project key registry, into the user's protected state folder and
// nowhere else), the operator credentials and project keys into the
// protected item store, and the fresh device key where the backend's device store reads it
// (RecoveryKeychainTransacting::deviceIdentityDestination), so that it is this computer's device
// identity from the restore on. The item part is one transaction bound to the
// open isolation lease: its plan is recorded in the finalization journal before the first write,
// every item carries the transaction's tag, a failure part way rolls back, and a crash part way is
// reconciled at the next start. Nothing that existed before is replaced or deleted.
//
// The registry files are in the journal's plan as well (where each lies and the keyed digest of its
// bytes), so a crash anywhere leaves all or nothing: one between the journal's preparation and the
// last item leaves a prepared journal that the next start rolls back (each listed file whose bytes
// still match removed, every tagged item deleted); one after the last item rolls forward. A file
// already holding exactly the bytes the restore would write counts as restored and is not written
// again (nor, since this run did not make it, ever removed by its rollback); any other entry at a
// destination fails the preflight (existingState).
//
// A restore that already went through (its journal rolled forward, then the person ran it again)
// finds every item and file holding exactly the bytes it would write and a device key in place:
// the state is already whole, so the write changes nothing and succeeds (alreadyRestored()). One
// destination of other bytes, or one missing while others match, is still existingState.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryCore/PersonalRecoveryStateWriting.h"
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReader.h"
#include "VantleRecoveryWriter/RecoveryKeychainStateWriterError.h"
#include "VantleRecoveryWriter/RecoveryKeychainTransacting.h"
#include "VantleRecoveryWriter/RecoveryRegistryFiles.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

class RecoveryKeychainStateWriter final : public PersonalRecoveryStateWriting {
public:
    static constexpr std::string_view deviceIdentityAccount = "v1";

    // Binds the writer to the open, active isolation lease of this transaction and helper
    // instance; finalizationUnavailable otherwise (or for a key that is not 32 bytes). Errors of
    // the lease and journal stores pass on unchanged.
    RecoveryKeychainStateWriter(const std::string& transactionId, const std::string& helperInstanceId, const SecretBytes& authenticationKey,
                                RecoveryKeychainStorageBackend storage, std::shared_ptr<CustodyBrokerRequesting> custodyClient,
                                std::optional<std::filesystem::path> restoreRootPath,
                                std::shared_ptr<RecoveryRestoreRefusalLog> refusalLog = nullptr);
    // The same over a given transaction backend.
    RecoveryKeychainStateWriter(const std::string& transactionId, const std::string& helperInstanceId, const SecretBytes& authenticationKey,
                                std::shared_ptr<RecoveryKeychainTransacting> keychain, std::optional<std::filesystem::path> restoreRootPath,
                                std::shared_ptr<RecoveryRestoreRefusalLog> refusalLog = nullptr);

    void preflightRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                                const RecoveryDeviceIdentity& freshDeviceIdentity) override;
    void writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                            const RecoveryDeviceIdentity& freshDeviceIdentity) override;

    std::vector<RecoveryRestoreRefusal> refusals() const;
    // After a preflight or write that went through: whether this computer already held every
    // restored item, file and a device key, so that nothing was written.
    bool alreadyRestored() const noexcept { return alreadyRestored_; }

private:
    struct FinalizationContext {
        FinalizationContext(const SecretBytes& key, std::string transaction, std::string helperInstance)
            : store(key), transactionId(std::move(transaction)), helperInstanceId(std::move(helperInstance)) {}
        // The journal beside the lease, under the lease's key.
        RecoveryFinalizationJournalStore store;
        std::string transactionId;
        std::string helperInstanceId;
    };
    struct PlannedItem {
        RecoveryKeychainQuery query;
        const SecretBytes* value = nullptr;  // the record's own, alive for the call
    };
    struct PlannedFile {
        RecoveryFinalizationFileLocation location = RecoveryFinalizationFileLocation::protectedState;
        // Relative to the user's protected state folder or to the restore root (the support folder).
        std::string path;
        const SecretBytes* value = nullptr;
    };
    enum class FileState { absent, sameBytes, occupied };
    struct RestorePlan {
        std::vector<PlannedItem> items;
        std::vector<PlannedFile> files;
        std::vector<RecoveryRestoreRefusal> refusals;
    };

    void bind(const std::string& transactionId, const std::string& helperInstanceId, const SecretBytes& authenticationKey);
    RestorePlan plan(const std::vector<RecoveryVaultRestoredRecord>& records) const;
    static RecoveryKeychainQuery baseQuery(std::string_view service, std::string_view account);
    static RecoveryFinalizationTarget finalizationTarget(const RecoveryKeychainQuery& query);
    static RecoveryKeychainQuery tagged(RecoveryKeychainQuery query, const Bytes& tag);
    FileState stateOf(const PlannedFile& file) const;
    void writeRegistryFile(const PlannedFile& file) const;
    static std::vector<std::string> declaredProjectKeyAccounts(const std::vector<RecoveryVaultRestoredRecord>& records);
    static std::string projectKeyAccount(const std::string& sourceId, const std::vector<std::string>& declared);
    [[noreturn]] void rollBack(const std::exception_ptr& trigger, const RecoveryFinalizationJournal& prepared,
                               const std::vector<Bytes>& inserted, const std::optional<Bytes>& tag) const;

    std::shared_ptr<RecoveryKeychainTransacting> keychain_;
    std::optional<FinalizationContext> finalization_;
    std::optional<std::filesystem::path> restoreRootPath_;
    RecoveryRegistryFiles registryFiles_;
    std::shared_ptr<RecoveryRestoreRefusalLog> refusalLog_;
    bool alreadyRestored_ = false;
};

}  // namespace vantle
