/*
 * Puts the records restored from a vault into the keychain and the registry files as one journaled
 * transaction. Construction succeeds only under an active lease for the same transaction and
 * helper, and it is what makes the journal store available. writeRestoredState then runs the
 * preflight, prepares the journal, writes files, tagged items and the device key in that order,
 * checks what the store now holds under the tag, and marks the journal committed. A failure during
 * those writes goes to rollBack, which undoes them and passes on the original error, or reports
 * reconciliationRequired when an undo step failed. plan turns records into destinations without
 * touching any store, so the preflight and the write each compute it afresh.
 */
#include "VantleRecoveryWriter/RecoveryKeychainStateWriter.h"

#include "VantleCustodyProtocol/CustodyDeviceIdentityRecord.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryWriter/BrokerRecoveryKeychainTransaction.h"
#include "VantleRecoveryWriter/SystemRecoveryKeychainTransaction.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace vantle {
namespace {

using WriterError = RecoveryKeychainStateWriterError;
using WriterCase = RecoveryKeychainStateWriterError::Case;

// Both backends' device items are account "v1": the writer names it once.
static_assert(CustodyDeviceIdentityRecord::account == RecoveryKeychainStateWriter::deviceIdentityAccount);

// The record with this id holds the JSON that names the accounts project keys are restored to, so
// project keys cannot be restored without it.
constexpr std::string_view projectKeyRegistrySourceId = "dynamic:registry/project-keys";

std::shared_ptr<RecoveryKeychainTransacting> transactionFor(RecoveryKeychainStorageBackend storage,
                                                            std::shared_ptr<CustodyBrokerRequesting> client) {
    if (storage == RecoveryKeychainStorageBackend::privateBroker)
        return std::make_shared<BrokerRecoveryKeychainTransaction>(std::move(client));
    return std::make_shared<SystemRecoveryKeychainTransaction>();
}

// Splits at ":" at most twice, empty parts kept.
std::vector<std::string> splitAccount(const std::string& account) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Two splits give at most three parts, so a field may itself contain a colon:
    // "project:app:db:url" becomes "project", "app" and "db:url". "project:app" gives only two
    // parts, which projectKeyAccount passes over.
    for (int split = 0; split < 2; ++split) {
        const std::size_t at = account.find(':', start);
        if (at == std::string::npos) break;
        parts.push_back(account.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(account.substr(start));
    return parts;
}

}  // namespace

// registryFiles_ is built from the member restoreRootPath_, because the parameter has been moved
// from by then. Members are initialized in declaration order, so restoreRootPath_ has to stay
// declared ahead of registryFiles_.
RecoveryKeychainStateWriter::RecoveryKeychainStateWriter(const std::string& transactionId, const std::string& helperInstanceId,
                                                         const SecretBytes& authenticationKey, RecoveryKeychainStorageBackend storage,
                                                         std::shared_ptr<CustodyBrokerRequesting> custodyClient,
                                                         std::optional<std::filesystem::path> restoreRootPath,
                                                         std::shared_ptr<RecoveryRestoreRefusalLog> refusalLog)
    : restoreRootPath_(std::move(restoreRootPath)), registryFiles_(restoreRootPath_), refusalLog_(std::move(refusalLog)) {
    // The lease is checked before the backend is created, so a run without the right lease never
    // gets a keychain transaction.
    bind(transactionId, helperInstanceId, authenticationKey);
    keychain_ = transactionFor(storage, std::move(custodyClient));
}

RecoveryKeychainStateWriter::RecoveryKeychainStateWriter(const std::string& transactionId, const std::string& helperInstanceId,
                                                         const SecretBytes& authenticationKey,
                                                         std::shared_ptr<RecoveryKeychainTransacting> keychain,
                                                         std::optional<std::filesystem::path> restoreRootPath,
                                                         std::shared_ptr<RecoveryRestoreRefusalLog> refusalLog)
    : keychain_(std::move(keychain)), restoreRootPath_(std::move(restoreRootPath)), registryFiles_(restoreRootPath_),
      refusalLog_(std::move(refusalLog)) {
    bind(transactionId, helperInstanceId, authenticationKey);
}

void RecoveryKeychainStateWriter::bind(const std::string& transactionId, const std::string& helperInstanceId,
                                       const SecretBytes& authenticationKey) {
    // A key of the wrong length, a missing lease and a lease of another run all give the same
    // error, so the caller cannot tell which of them applied.
    if (authenticationKey.size() != 32) throw WriterError(WriterCase::finalizationUnavailable);
    const RecoveryIsolationLeaseStore leases(authenticationKey);
    const std::optional<RecoveryIsolationLease> lease = leases.read();
    // Only the run that holds the active lease may write: the lease is what keeps a second
    // restore, and every transport, out meanwhile.
    if (!lease || lease->phase != RecoveryIsolationPhase::active || lease->transactionId != transactionId ||
        lease->helperInstanceId != helperInstanceId) {
        throw WriterError(WriterCase::finalizationUnavailable);
    }
    // This is the only place that fills finalization_, and it comes after the lease has matched;
    // writeRestoredState refuses to run while it is empty.
    finalization_.emplace(authenticationKey, transactionId, helperInstanceId);
}

std::vector<RecoveryRestoreRefusal> RecoveryKeychainStateWriter::refusals() const {
    return refusalLog_ ? refusalLog_->refusals() : std::vector<RecoveryRestoreRefusal>{};
}

RecoveryKeychainQuery RecoveryKeychainStateWriter::baseQuery(std::string_view service, std::string_view account) {
    // Lookups leave the tag unset. Only the inserts add one, through tagged, which takes its query
    // by value so the planned query stays untagged.
    return RecoveryKeychainQuery{std::string(service), std::string(account), std::nullopt};
}

RecoveryKeychainQuery RecoveryKeychainStateWriter::tagged(RecoveryKeychainQuery query, const Bytes& tag) {
    query.generic = tag;
    return query;
}

RecoveryFinalizationTarget RecoveryKeychainStateWriter::finalizationTarget(const RecoveryKeychainQuery& query) {
    if (!query.service || !query.account) throw WriterError(WriterCase::finalizationUnavailable);
    return RecoveryFinalizationTarget{*query.service, *query.account};
}

std::vector<std::string> RecoveryKeychainStateWriter::declaredProjectKeyAccounts(const std::vector<RecoveryVaultRestoredRecord>& records) {
    const bool anyProjectKey = std::any_of(records.begin(), records.end(), [](const RecoveryVaultRestoredRecord& record) {
        return record.sourceId.starts_with(RecoveryProjectKeyDeclaration::sourceIdPrefix);
    });
    // With no project key among the records the registry is not even parsed, so a malformed one
    // does not stop the other records here.
    if (!anyProjectKey) return {};
    const auto registry = std::find_if(records.begin(), records.end(), [](const RecoveryVaultRestoredRecord& record) {
        return record.sourceId == projectKeyRegistrySourceId;
    });
    if (registry == records.end()) throw WriterError(WriterCase::missingProjectKeyRegistry);
    const ByteView bytes = registry->value.exposedView();
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line turns into the writer's own error.
    nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_array()) throw WriterError(WriterCase::missingProjectKeyRegistry);
    std::vector<std::string> accounts;
    for (const nlohmann::json& project : document) {
        // An element that is no object refuses the whole registry. Below that level the reading is
        // lenient: a project without a keys array, or a key without a text account, merely
        // declares nothing.
        if (!project.is_object()) throw WriterError(WriterCase::missingProjectKeyRegistry);
        const auto keys = project.find("keys");
        if (keys == project.end() || !keys->is_array()) continue;
        for (const nlohmann::json& key : *keys) {
            if (!key.is_object()) continue;
            const auto account = key.find("account");
            if (account != key.end() && account->is_string()) accounts.push_back(account->get<std::string>());
        }
    }
    std::set<std::string> seen;
    for (const std::string& account : accounts) {
        // Finds exact repeats only. Accounts that are spelled differently but fold alike are
        // caught in projectKeyAccount, once a record refers to them.
        if (!seen.insert(account).second) throw WriterError(WriterCase::ambiguousProjectKeyDestination);
    }
    return accounts;
}

std::string RecoveryKeychainStateWriter::projectKeyAccount(const std::string& sourceId, const std::vector<std::string>& declared) {
    const auto folded = RecoveryProjectKeyDeclaration::foldedReference(sourceId);
    if (!folded) throw WriterError(WriterCase::unsupportedSource);
    std::optional<std::string> match;
    // The source id gives only the folded names, so the account's real spelling has to come from
    // the registry. Both sides are folded for the comparison, and the declared text is returned
    // unchanged.
    for (const std::string& account : declared) {
        const std::vector<std::string> parts = splitAccount(account);
        if (parts.size() != 3 || parts[0] != "project") continue;
        if (RecoveryProjectKeyDeclaration::fold(parts[1]) != folded->project) continue;
        if (RecoveryProjectKeyDeclaration::fold(parts[2]) != folded->field) continue;
        // The loop goes on after a first match just to reach this check: with two accounts that
        // fold alike, picking one could put the secret under the wrong name.
        if (match) throw WriterError(WriterCase::ambiguousProjectKeyDestination);
        match = account;
    }
    // A key the registry does not declare stops the restore; no account name is made up from the
    // folded id.
    if (!match) throw WriterError(WriterCase::missingProjectKeyRegistry);
    return *match;
}

RecoveryKeychainStateWriter::RestorePlan RecoveryKeychainStateWriter::plan(const std::vector<RecoveryVaultRestoredRecord>& records) const {
    const std::vector<std::string> declared = declaredProjectKeyAccounts(records);
    // Planned items and files point at the values inside records instead of copying the secrets,
    // so records must outlive the plan.
    RestorePlan plan;
    for (const RecoveryVaultRestoredRecord& record : records) {
        // A record of any other classification ends the whole plan, unlike an incompatible one,
        // which is noted below as a refusal while the rest goes on.
        if (record.classification != RecoveryClassification::rewrapOnRestore) throw WriterError(WriterCase::unsupportedSource);
        const RecoveryRecordCompatibility compatibility = RecoveryClassificationCatalog::compatibility(record.sourceId);
        if (const auto reason = compatibility.refusalReason()) {
            plan.refusals.push_back(RecoveryRestoreRefusal{record.sourceId, record.recordId, *reason});
            continue;
        }
        // A source without a destination kind is treated as excluded and so ends in
        // unsupportedSource.
        switch (compatibility.destinationKind().value_or(RecoveryRestoreDestinationKind::excluded)) {
        case RecoveryRestoreDestinationKind::operatorCredential: {
            const std::string account = RecoveryClassificationCatalog::restorationKeychainAccount(record.sourceId);
            plan.items.push_back(PlannedItem{baseQuery(RecoveryKeychainTransacting::operatorCredentialService, account), &record.value});
            break;
        }
        case RecoveryRestoreDestinationKind::projectKey: {
            const std::string account = projectKeyAccount(record.sourceId, declared);
            plan.items.push_back(PlannedItem{baseQuery(RecoveryKeychainTransacting::operatorCredentialService, account), &record.value});
            break;
        }
        case RecoveryRestoreDestinationKind::registryFile: {
            const auto kind = RecoveryRegistry::kind(record.sourceId);
            // The size limit is the one the inventory reader applies, so a registry too large to
            // be enrolled again is not written. A missing restore root also fails here, rather
            // than dropping the registry silently.
            if (!kind || !restoreRootPath_ || record.value.size() > static_cast<std::size_t>(RecoveryRegistry::maximumBytes)) {
                throw WriterError(WriterCase::unsupportedSource);
            }
            // The project-key registry goes where the live one is read (the support folder); the
            // others only ever into the protected state.
            const auto location = RecoveryRegistry::livesInProtectedState(*kind) ? RecoveryFinalizationFileLocation::protectedState
                                                                                 : RecoveryFinalizationFileLocation::support;
            plan.files.push_back(PlannedFile{location, std::string(RecoveryRegistry::relativePath(*kind)), &record.value});
            break;
        }
        case RecoveryRestoreDestinationKind::excluded: throw WriterError(WriterCase::unsupportedSource);
        }
    }
    return plan;
}

void RecoveryKeychainStateWriter::preflightRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                                                         const RecoveryDeviceIdentity& freshDeviceIdentity) {
    (void)freshDeviceIdentity;
    RestorePlan restorePlan = plan(records);
    // Logged before any of the throws below, so refusals() can explain the outcome even when every
    // record was refused.
    if (refusalLog_) refusalLog_->record(restorePlan.refusals);
    // This needs at least one refusal. An empty record list passes, and the write that follows
    // then plans the device key alone.
    if (!restorePlan.refusals.empty() && restorePlan.items.empty() && restorePlan.files.empty()) {
        throw WriterError(WriterCase::everyRecordRefused);
    }
    // Cleared on each call, since the flag is a member and an earlier preflight on the same object
    // may have set it.
    alreadyRestored_ = false;
    const RecoveryKeychainQuery device = baseQuery(keychain_->deviceIdentityDestination(), deviceIdentityAccount);
    bool allAbsent = true;
    // Starts false when nothing is planned, so that a device key on its own is not taken for a
    // finished restore.
    bool allSame = !restorePlan.items.empty() || !restorePlan.files.empty();
    for (const PlannedItem& item : restorePlan.items) {
        if (keychain_->isAbsent(item.query)) {
            allSame = false;
            continue;
        }
        allAbsent = false;
        if (!keychain_->holds(item.value->exposedView(), item.query)) throw WriterError(WriterCase::existingState);
    }
    // Only the presence of a device key counts; its bytes are not compared with the fresh
    // identity.
    const bool devicePresent = !keychain_->isAbsent(device);
    for (const PlannedFile& file : restorePlan.files) {
        const FileState state = stateOf(file);
        if (state == FileState::occupied) throw WriterError(WriterCase::existingState);
        if (state == FileState::absent) allSame = false;
    }
    // Everything this restore would write is here already, byte for byte, with a device key: an
    // earlier run of it went through.
    if (allSame && devicePresent) {
        alreadyRestored_ = true;
        return;
    }
    // With two planned items, one stored with the right bytes and one absent, both flags are false
    // and the restore is refused. A file with matching bytes clears neither flag, so files left by
    // an earlier run do not block a new one.
    if (!allAbsent || devicePresent) throw WriterError(WriterCase::existingState);
}

RecoveryKeychainStateWriter::FileState RecoveryKeychainStateWriter::stateOf(const PlannedFile& file) const {
    try {
        const std::optional<SecretBytes> present = registryFiles_.read(file.location, file.path);
        if (!present) return FileState::absent;
        // What an earlier restore of the same vault left (its rollback could not finish): already
        // restored, so a retry goes through.
        return present->equals(*file.value) ? FileState::sameBytes : FileState::occupied;
    } catch (const std::exception&) {
        // An entry that is no private regular file, or a folder on the way that cannot be opened
        // safely (a link, another owner), is occupied as far as a restore is concerned.
        return FileState::occupied;
    }
}

void RecoveryKeychainStateWriter::writeRegistryFile(const PlannedFile& file) const {
    try {
        registryFiles_.writeNew(file.location, file.path, *file.value);
    } catch (const std::exception&) {
        // Whatever went wrong becomes one case, and since the caller is inside its try block by
        // now, the throw leads to the rollback.
        throw WriterError(WriterCase::registryWriteFailed);
    }
}

void RecoveryKeychainStateWriter::writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                                                     const RecoveryDeviceIdentity& freshDeviceIdentity) {
    if (!finalization_) throw WriterError(WriterCase::finalizationUnavailable);
    preflightRestoredState(records, freshDeviceIdentity);
    // The preflight found everything in place, so no journal is prepared and the fresh device
    // identity goes unused.
    if (alreadyRestored_) return;
    const RestorePlan restorePlan = plan(records);
    const RecoveryKeychainQuery device = baseQuery(keychain_->deviceIdentityDestination(), deviceIdentityAccount);

    std::vector<RecoveryFinalizationTarget> targets;
    for (const PlannedItem& item : restorePlan.items) targets.push_back(finalizationTarget(item.query));
    // The device key is listed with the credentials, so the check after the inserts expects it
    // too.
    targets.push_back(finalizationTarget(device));

    const RecoveryFinalizationJournalStore& journal = finalization_->store;
    // Every file this run writes is in the plan before the first of them; one already holding
    // exactly these bytes is neither written nor listed.
    std::vector<const PlannedFile*> toWrite;
    std::vector<RecoveryFinalizationFile> files;
    for (const PlannedFile& file : restorePlan.files) {
        // Leaving such a file out of the journal also keeps it out of the rollback, which works
        // from the prepared journal: this run must not remove what it did not write.
        if (stateOf(file) == FileState::sameBytes) continue;
        toWrite.push_back(&file);
        files.push_back(
            RecoveryFinalizationFile{file.location, file.path, journal.fileDigest(file.location, file.path, file.value->exposedView())});
    }
    // The journal has to exist before the first write. If the process dies midway, it is the
    // record of which targets and files may have been touched.
    const RecoveryFinalizationJournal prepared =
        journal.prepare(finalization_->transactionId, finalization_->helperInstanceId, targets, std::move(files));
    VANTLE_CRASH_POINT("recovery-writer.after-prepare");
    const Bytes tag = journal.transactionTag(finalization_->transactionId);

    // Declared outside the try block so the handler can still see the references collected up to
    // the failure.
    std::vector<Bytes> inserted;
    try {
        for (const PlannedFile* file : toWrite) {
            writeRegistryFile(*file);
            VANTLE_CRASH_POINT("recovery-writer.after-registry-file");
        }
        for (const PlannedItem& item : restorePlan.items) {
            inserted.push_back(keychain_->insert(item.value->exposedView(), tagged(item.query, tag)));
            VANTLE_CRASH_POINT("recovery-writer.after-item");
        }
        // Carries the same tag as the credentials, so the search by tag in the check and in the
        // rollback covers the device key as well.
        inserted.push_back(keychain_->insert(freshDeviceIdentity.rawPrivateKey().exposedView(), tagged(device, tag)));
        VANTLE_CRASH_POINT("recovery-writer.after-device-item");

        std::vector<std::string> found;
        std::set<std::string> references;
        for (const RecoveryFinalizationKeychainItem& item : keychain_->recoveryItems(tag)) {
            found.push_back(journal.targetId(item.target));
            references.insert(stringOf(item.persistentReference));
        }
        // Two planned items and the device key make three targets, so exactly those three ids must
        // be found under the tag. Both lists are sorted because the store may answer in another
        // order. A missing item, an extra one, or two items sharing a reference all count as a
        // mismatch.
        std::vector<std::string> expected;
        for (const RecoveryFinalizationTarget& target : targets) expected.push_back(journal.targetId(target));
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        if (found != expected || references.size() != found.size()) throw WriterError(WriterCase::reconciliationRequired);
        VANTLE_CRASH_POINT("recovery-writer.after-verify");

        // Marked only after the stored set has been checked. The call is still inside the try
        // block, so a failure to mark it undoes the writes too.
        journal.markKeychainCommitted(finalization_->transactionId, finalization_->helperInstanceId);
        VANTLE_CRASH_POINT("recovery-writer.after-commit");
    } catch (...) {
        // rollBack ends in a throw on every path, so a failed write never returns to the caller as
        // if it had succeeded.
        rollBack(std::current_exception(), prepared, inserted, tag);
    }
}

void RecoveryKeychainStateWriter::rollBack(const std::exception_ptr& trigger, const RecoveryFinalizationJournal& prepared,
                                           const std::vector<Bytes>& inserted, const std::optional<Bytes>& tag) const {
    bool noted = false;
    // Undoes the inserts newest first. A failed delete is noted and the loop goes on, so one
    // stubborn item does not keep the others from being removed.
    for (auto reference = inserted.rbegin(); reference != inserted.rend(); ++reference) {
        try {
            keychain_->deleteRecoveryItem(*reference);
        } catch (const std::exception&) {
            noted = true;
        }
    }
    try {
        // The files first: while one is left, the journal that names it stays for the next start.
        finalization_->store.removeMatchingFiles(prepared, registryFiles_);
        if (tag) {
            // The second sweep goes by tag, not by reference. It also catches an item that was
            // stored although its insert threw, and whose reference therefore never reached
            // inserted.
            std::vector<RecoveryFinalizationKeychainItem> left = keychain_->recoveryItems(*tag);
            for (auto item = left.rbegin(); item != left.rend(); ++item) keychain_->deleteRecoveryItem(item->persistentReference);
            // Asks the store once more instead of relying on the deletes having worked; the
            // journal may go only when nothing carries the tag.
            if (!keychain_->recoveryItems(*tag).empty()) throw WriterError(WriterCase::reconciliationRequired);
        }
        VANTLE_CRASH_POINT("recovery-writer.before-journal-removal");
        // Comes last because the journal is what a later start works from. An exception in any
        // step above skips this line and leaves it in place.
        finalization_->store.remove(finalization_->transactionId);
    } catch (const std::exception&) {
        // The journal stays with whatever is left, for the next start to settle.
        throw WriterError(WriterCase::reconciliationRequired);
    }
    // A delete that failed in the first loop is reported even if the sweep by tag then cleared the
    // item, and it takes the place of the original error.
    if (noted) throw WriterError(WriterCase::reconciliationRequired);
    // Everything was undone, so the caller sees why the write failed, for example
    // registryWriteFailed or existingState.
    std::rethrow_exception(trigger);
}

}  // namespace vantle
