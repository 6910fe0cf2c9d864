#pragma once

// The personal recovery engine. Enrollment gives a person a fresh recovery root and proves that
// the encrypted vault stands in two independent backup folders before the words are shown;
// restore proves that a typed phrase opens a vault and hands every restorable record, with a
// freshly made device identity, to a writer the caller supplies.
//
// Enrollment runs in this order, and the engine's checks enforce it:
//   prepareEnrollment   draws every fresh secret and builds generation 1 in memory; writes nothing
//   resumeEnrollment    re-checks it, commits it to the local store (or finds it committed after
//                       a crash) and returns the session that guards the words
//   session             replicateAndVerify, phraseForSingleDisplay, confirmWriteDown
//
// A computer that has enrolled before keeps its earlier vault in the local store. A new enrollment
// (fresh root, fresh words) is then staged beside it ("<store>.next") and replicated and proven
// from there; only once its words are confirmed does the earlier local vault go aside
// ("<store>.retired-<UUID>", kept, never deleted) and the staged one take the store's place
// (promoteStagedLocalStore). The earlier backup folders are left as they are: their words open
// only them.
//
// The engine keeps nothing between calls; every secret it makes lives in wiped buffers for the
// length of the call or in the session it returns.

#include "VantleRecoveryCore/PersonalRecoveryAdvancedRestoreReceipt.h"
#include "VantleRecoveryCore/PersonalRecoveryEnrollmentSession.h"
#include "VantleRecoveryCore/PersonalRecoveryEntropy.h"
#include "VantleRecoveryCore/PersonalRecoveryPreparedEnrollment.h"
#include "VantleRecoveryCore/PersonalRecoveryRestoreAssurance.h"
#include "VantleRecoveryCore/PersonalRecoveryRestoreReceipt.h"
#include "VantleRecoveryCore/PersonalRecoveryStateWriting.h"
#include "VantleRecoveryPersistence/RecoveryReplicaAdmission.h"
#include "VantleRecoveryPersistence/RecoveryReplicaCoordinator.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Which of the folders shown a restore used.
struct PersonalRecoveryRestoreChoice {
    std::filesystem::path folder;
    RecoveryVaultHead head;
    // Said to the person when the folders held different heads or one could not be used.
    std::optional<std::string> note;
    // The other folder shown, when it was not used: it held an older version or was refused.
    std::optional<std::filesystem::path> passedOver;
};

class PersonalRecoveryEngine {
public:
    // Draws from the kernel's random source; `coordinator` is the shared replica coordinator
    // (the system's when none is given). Makes the process non-dumpable.
    explicit PersonalRecoveryEngine(std::shared_ptr<const RecoveryReplicaCoordinator> coordinator = nullptr);
    // Tests only: another random source. A release build has no way to give the engine entropy
    // other than the kernel's: this is declared in every build, so that the header reads the same
    // in all of them, and defined only in the test build, so a release that called it would not link.
    PersonalRecoveryEngine(std::shared_ptr<PersonalRecoveryEntropyProviding> entropy,
                           std::shared_ptr<const RecoveryReplicaCoordinator> coordinator);

    // ---- Enrollment ----

    // A fresh vault id, writer key, personal recovery root, vault root, salts, data key and
    // nonces, and generation 1 bound to the admitted replica domains. Writes nothing. Throws
    // invalidEntropy (a short draw, an all-zero salt), the source's or the builder's errors, or
    // invalidPreparedEnrollment. The drawn secrets are wiped on every exit.
    PersonalRecoveryPreparedEnrollment prepareEnrollment(const RecoveryReplicaAdmission& admission,
                                                         const std::vector<RecoveryVaultInventoryInput>& inventory,
                                                         std::int64_t createdAt) const;

    // Validates the prepared enrollment, checks that its vault binds exactly the admitted
    // domains, commits generation 1 to the admission's local store (reopening it when an earlier
    // run committed it already) and returns a session in its first state. Throws
    // invalidPreparedEnrollment, the vault format's, the coordinator's and the store's errors
    // (incompleteCandidate for a committed store that reopens empty, invalidGraph for a head
    // that is not the package's).
    std::unique_ptr<PersonalRecoveryEnrollmentSession>
    resumeEnrollment(const PersonalRecoveryPreparedEnrollment& prepared, const RecoveryReplicaAdmission& admission,
                     PersonalRecoveryEnrollmentSession::ConfirmationCommit confirmationCommit) const;

    // Where a new vault is staged while the local store holds an earlier one.
    static std::filesystem::path stagedLocalStorePath(const std::filesystem::path& localStorePath);
    // After a confirmed enrollment: when a vault is staged, the earlier local vault is moved
    // aside and the staged one takes its place; returns where the earlier one went. Nothing when
    // nothing is staged. Safe to repeat after a crash between its two renames. Throws SystemError.
    static std::optional<std::filesystem::path> promoteStagedLocalStore(const std::filesystem::path& localStorePath);

    // The first checks of resumeEnrollment alone: valid, and bound to exactly these folders'
    // domains. Writes nothing.
    void validatePreparedEnrollment(const PersonalRecoveryPreparedEnrollment& prepared, const RecoveryReplicaAdmission& admission) const;

    // ---- Restore ----

    // Opens the store with the phrase, gives every restorable record and a fresh device identity
    // to the writer (preflight, then write) and returns the value-free receipt. Every failure
    // before the writer is reached leaves the writer untouched. `knownHead`, the newest head this
    // computer knows of a vault, is checked when the store holds that vault: a store behind it
    // or forked from it is refused (rollbackDetected, naming the folder).
    PersonalRecoveryRestoreReceipt restore(const std::filesystem::path& storePath, std::string_view phrase,
                                           PersonalRecoveryStateWriting& writer,
                                           const std::optional<RecoveryKnownVaultHead>& knownHead = std::nullopt) const;

    // The same from the first of one or two folders that opens at the higher head: both backup
    // copies of one vault, shown together on a computer that knows none of their heads. The
    // lower head must be in the higher's chain (else rollbackDetected, naming the higher folder);
    // a folder that cannot be opened is passed over when the other opens. `choice` receives the
    // folder used and, when the two differed or one was passed over, the sentence that says so.
    PersonalRecoveryRestoreReceipt restore(const std::vector<std::filesystem::path>& storePaths, std::string_view phrase,
                                           PersonalRecoveryStateWriting& writer, const std::optional<RecoveryKnownVaultHead>& knownHead,
                                           PersonalRecoveryRestoreChoice& choice) const;

    // The same opening without a writer: proves that a restore would work. invalidAssuranceTimestamp
    // for a time outside 0 ... 9999-12-31T23:59:59Z, before the store is touched. Writes nothing.
    PersonalRecoveryRestoreAssurance assessRestore(const std::filesystem::path& storePath, std::string_view phrase,
                                                   std::int64_t assuredAt) const;

    // A restore that first moves the vault into the destination's local store, appends a
    // generation written by the fresh identity, proves it current in both destination replicas,
    // and only then hands the records to the writer.
    PersonalRecoveryAdvancedRestoreReceipt restoreAndAdvance(const std::filesystem::path& sourceStorePath,
                                                             const RecoveryReplicaAdmission& destinationAdmission, std::string_view phrase,
                                                             PersonalRecoveryStateWriting& writer, std::int64_t createdAt) const;

    const RecoveryReplicaCoordinator& replicaCoordinator() const noexcept { return *replicaCoordinator_; }

    // Makes this process non-dumpable (no core file, no attaching as the same user); every
    // engine does so when it is made. Throws SystemError when the kernel refuses.
    static void refuseDumpsOfThisProcess();

private:
    using AuthenticatedOperation =
        std::function<void(RecoveryVaultStoreState& state, const std::vector<RecoveryVaultRestoredRecord>& records, ByteView uvr)>;

    // Phrase to root, descriptor, vault root, authenticated store (of one or two folders, the
    // higher head) and its records (at least one), then the operation; the phrase root and the
    // vault roots are wiped on every exit.
    void withAuthenticatedRestore(const std::vector<std::filesystem::path>& storePaths, std::string_view phrase,
                                  const std::optional<RecoveryKnownVaultHead>& knownHead, PersonalRecoveryRestoreChoice* choice,
                                  const AuthenticatedOperation& operation) const;

    SecretBytes random(std::size_t count) const;
    SecretBytes nonzeroRandom(std::size_t count) const;

    std::shared_ptr<PersonalRecoveryEntropyProviding> entropy_;
    std::shared_ptr<const RecoveryReplicaCoordinator> replicaCoordinator_;
};

}  // namespace vantle
