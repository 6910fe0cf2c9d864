/*
 * Answers whether a recovery lease may be in force, whether its helper still runs, and how to
 * close the lease once the helper is gone. The finalizer settles the restore journal first, then
 * judges the lease's phase, purpose and outcome against that result, and closes the lease last. A
 * combination that does not fit throws and leaves the lease in place, so the gate goes on
 * reporting it.
 */
#include "Vantle/Recovery/RecoveryIsolation.h"

#include "Vantle/Recovery/RecoveryIsolationAuthenticationKeyStore.h"
#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryWriter/BrokerRecoveryKeychainTransaction.h"
#include "VantleRecoveryWriter/RecoveryRegistryFiles.h"
#include "VantleRecoveryWriter/SystemRecoveryFinalizationKeychainAccess.h"

#include <cerrno>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using LeaseCase = RecoveryIsolationLeaseError::Case;

[[noreturn]] void invalidLease() { throw RecoveryIsolationLeaseError(LeaseCase::invalidLease); }

}  // namespace

bool recoveryIsolationIsActive() noexcept {
#if defined(VANTLE_TEST_HOOKS)
    if (TestHooks::recoveryIsolationActiveOverride()) return true;
#endif
    try {
        // Without the protected state's root, or this user's folder in it, no lease can exist:
        // only the install makes the root, and nothing of the user's can make it instead.
        for (const std::filesystem::path& folder :
             {Locations::protectedStateRoot(), Locations::protectedStateFolder(ProcessIdentity::realUser())}) {
            // Clearing errno keeps an older ENOENT from being taken for this lookup's result. Only
            // a certain absence answers false here; a failure such as denied access goes on to the
            // full check.
            errno = 0;
            if (!FileStatus::ofEntry(folder) && errno == ENOENT) return false;
        }
        std::optional<SecretBytes> key;
        // No key is looked up while certainly no lease exists: the common answer costs one lookup.
        if (!RecoveryIsolationGate::isActive(std::nullopt)) return false;
        key = RecoveryIsolationAuthenticationKeyStore::forCurrentPosture().load();
        // The second query repeats the check with the key, so a lease that vanished in between
        // still gives false. If loading the key throws, the catch answers true.
        return RecoveryIsolationGate::isActive(key);
    } catch (...) {
        return true;
    }
}

// decision REC-04: a process whose executable is hidden counts as the helper.
bool recoveryHelperProcessIsRunning(std::int64_t pid, const std::string& executableDigest) noexcept {
    try {
        // The range check comes before the narrowing cast. Without it, 4294967297 would become pid
        // 1 in a 32-bit pid_t, and another process would be examined.
        if (pid <= 0 || pid > static_cast<std::int64_t>(INT32_MAX)) return false;
        const auto process = static_cast<pid_t>(pid);
        if (ProcessIdentity::hasEnded(process)) return false;
        const std::optional<std::string> path = ProcessIdentity::executablePath(process);
        if (!path) return ProcessIdentity::executableIsHidden(process);
        const FileDescriptor file = FileDescriptor::openForReading(*path);
        if (file.get() < 0) return false;
        const std::optional<std::string> hex = ExecutableDigests::sha256Hex(file.get());
        // The recorded digest carries the "sha256:" prefix, which the computed hex lacks, so it is
        // added before comparing.
        return hex && "sha256:" + *hex == executableDigest;
    } catch (...) {
        return false;
    }
}

RecoveryIsolationLease RecoveryIsolationFinalizer::resolveAndClose(const RecoveryIsolationLeaseStore& store,
                                                                   RecoveryFinalizationKeychainAccess* keychain,
                                                                   const RecoveryHelperRunningPredicate& isProcessRunning,
                                                                   const RecoveryFinalizationFileAccess* files) {
    // Owns the default keychain view. It is declared outside the branch so that the raw pointer
    // taken from it stays valid through the journal's settlement.
    std::unique_ptr<RecoveryFinalizationKeychainAccess> chosen;
    if (keychain == nullptr) {
        if (RecoveryIsolationAuthenticationKeyStore::postureUsesPrivateBroker()) {
            chosen = std::make_unique<BrokerRecoveryKeychainTransaction>(RecoveryIsolationAuthenticationKeyStore::defaultCustodyClient());
        } else {
            chosen = std::make_unique<SystemRecoveryFinalizationKeychainAccess>();
        }
        keychain = chosen.get();
    }

    const std::optional<RecoveryIsolationLease> lease = store.read();
    if (!lease) invalidLease();
    // A lease without both a pid and a digest names no helper that could be tested, so it passes
    // this check.
    if (lease->helperPID && lease->helperExecutableDigest && isProcessRunning(*lease->helperPID, *lease->helperExecutableDigest)) {
        throw RecoveryIsolationLeaseError(LeaseCase::helperStillRunning);
    }
    const RecoveryFinalizationJournalStore journal = store.finalizationJournalStore();
    const bool restore = lease->purpose == RecoveryIsolationPurpose::restorePersonal;
    // Only a personal restore may have a journal. Under any other purpose one is rejected before
    // reconcile can act on it.
    if (!restore && journal.read()) invalidLease();
    const RecoveryRegistryFiles currentUsers = RecoveryRegistryFiles::forCurrentUser();
    // Every phase below is judged by this resolution, so the journal is settled before the switch.
    const RecoveryFinalizationResolution resolution = journal.reconcile(*keychain, files != nullptr ? files : &currentUsers);
    using Resolution = RecoveryFinalizationResolution;
    using Outcome = RecoveryIsolationOutcome;

    switch (lease->phase) {
    case RecoveryIsolationPhase::awaitingHelper:
        // No helper has taken up the lease yet, so a journal of any kind contradicts this phase.
        if (resolution != Resolution::noJournal) invalidLease();
        break;
    case RecoveryIsolationPhase::active: {
        if (!lease->helperPID) invalidLease();
        const bool restored = restore && resolution == Resolution::restored;
        // The outcome is recorded before the journal is removed. If the run stops between the two,
        // the next one finds teardownComplete with a restored journal, which fits below, and
        // finishes the removal. The reverse order could leave an active lease with no journal,
        // which would be recorded as cancelled.
        store.markTeardownComplete(*lease->helperPID, restored ? Outcome::restored : Outcome::cancelled);
        if (resolution == Resolution::restored) journal.remove(lease->transactionId);
        break;
    }
    case RecoveryIsolationPhase::teardownComplete: {
        if (!lease->outcome) invalidLease();
        const Outcome outcome = *lease->outcome;
        bool fits = false;
        switch (lease->purpose) {
        case RecoveryIsolationPurpose::createPhrase:
            fits = (outcome == Outcome::phraseCreated || outcome == Outcome::cancelled) && resolution == Resolution::noJournal;
            break;
        case RecoveryIsolationPurpose::recordPhrase:
            fits = (outcome == Outcome::phraseRecorded || outcome == Outcome::cancelled) && resolution == Resolution::noJournal;
            break;
        case RecoveryIsolationPurpose::enrollPersonal:
            fits = (outcome == Outcome::enrolled || outcome == Outcome::cancelled) && resolution == Resolution::noJournal;
            break;
        case RecoveryIsolationPurpose::restorePersonal:
            // No journal fits either outcome, since an earlier pass may have removed it already. A
            // surviving one must agree: outcome restored with a journal rolled back, or cancelled
            // with one restored, is refused.
            fits = (outcome == Outcome::restored && (resolution == Resolution::noJournal || resolution == Resolution::restored)) ||
                   (outcome == Outcome::cancelled && (resolution == Resolution::noJournal || resolution == Resolution::rolledBack));
            break;
        }
        if (!fits) invalidLease();
        if (outcome == Outcome::restored && resolution == Resolution::restored) journal.remove(lease->transactionId);
        break;
    }
    }
    // The store receives the same predicate, so it can test the helper again when it closes the
    // lease.
    return store.closeAfterHelperExit(isProcessRunning);
}

}  // namespace vantle
