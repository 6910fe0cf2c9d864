#pragma once

// The isolation lease: the one authenticated record, "lease.json" in the recovery control folder
// (RecoveryControlDirectory.h), that says a recovery run is under way and how far it got. While
// any lease exists the gate answers true and the presence and assist transports stay paused.
//
//   no lease --begin--> awaiting-helper --claim--> active --markTeardownComplete--> teardown-complete
//   any phase --closeAfterHelperExit (helper not running)--> no lease
//
// Any other call in a phase is refused: begin with alreadyActive, claim and markTeardownComplete
// with wrongPhase. A refused call leaves the file as it was. The HMAC key that authenticates the
// lease (and the finalization journal beside it) is a protected item of its own; callers pass it.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryControlDirectory.h"
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"
#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class RecoveryIsolationPhase { awaitingHelper, active, teardownComplete };

constexpr auto enumNames(RecoveryIsolationPhase) {
    return std::to_array<EnumName<RecoveryIsolationPhase>>({
        {RecoveryIsolationPhase::awaitingHelper, "awaiting-helper"},
        {RecoveryIsolationPhase::active, "active"},
        {RecoveryIsolationPhase::teardownComplete, "teardown-complete"},
    });
}

// How a run ended; each fits one purpose, and `cancelled` fits every purpose.
enum class RecoveryIsolationOutcome { phraseCreated, phraseRecorded, enrolled, restored, cancelled };

constexpr auto enumNames(RecoveryIsolationOutcome) {
    return std::to_array<EnumName<RecoveryIsolationOutcome>>({
        {RecoveryIsolationOutcome::phraseCreated, "phrase-created"},
        {RecoveryIsolationOutcome::phraseRecorded, "phrase-recorded"},
        {RecoveryIsolationOutcome::enrolled, "enrolled"},
        {RecoveryIsolationOutcome::restored, "restored"},
        {RecoveryIsolationOutcome::cancelled, "cancelled"},
    });
}

struct RecoveryIsolationLease {
    static constexpr std::string_view schemaVersion = "vantle.recovery-isolation-lease.v2";
    static constexpr std::string_view helperBundleId = "brassfield.quillmark.recovery-helper";
    static constexpr std::int64_t latestCreatedAt = 253402300799;  // 9999-12-31T23:59:59Z

    std::string transactionId;
    // Unpadded base64url of 32 bytes: this launch of the helper.
    std::string helperInstanceId;
    RecoveryIsolationPurpose purpose = RecoveryIsolationPurpose::createPhrase;
    // Unix time in whole seconds at which the app built the lease.
    std::int64_t createdAt = 0;
    bool priorAssistLoaded = false;
    bool priorPresenceEnabled = false;
    RecoveryIsolationPhase phase = RecoveryIsolationPhase::awaitingHelper;
    std::optional<std::int64_t> helperPID;
    // "sha256:" and 64 lower-case hex digits: the helper executable the app verified and started.
    std::optional<std::string> helperExecutableDigest;
    std::optional<RecoveryIsolationOutcome> outcome;

    // invalidLease unless the lease is well formed and in `expectedPhase`, its fields agreeing
    // with that phase (no pid, digest or outcome while awaiting the helper; a pid of at least 1
    // and a digest once active; an outcome fitting the purpose once torn down).
    static void validate(const RecoveryIsolationLease& lease, RecoveryIsolationPhase expectedPhase);
    static bool outcomeFits(RecoveryIsolationOutcome outcome, RecoveryIsolationPurpose purpose) noexcept;

    bool operator==(const RecoveryIsolationLease&) const = default;
};

class RecoveryIsolationLeaseStore {
public:
    static constexpr std::string_view documentName = "lease.json";
    static constexpr std::size_t maximumBytes = 16384;

    // unavailable for a key that is not 32 bytes. Nothing on disk is touched.
    explicit RecoveryIsolationLeaseStore(const SecretBytes& authenticationKey);

    static std::filesystem::path rootPath() { return RecoveryControlDirectory::rootPath(); }
    std::filesystem::path leasePath() const { return directory_.documentPath(); }

    // A journal store in the same folder under the same key.
    RecoveryFinalizationJournalStore finalizationJournalStore() const;

    // Opens a lease built by the caller in awaiting-helper. alreadyActive while a finalization
    // journal or a lease exists (a lease that does not authenticate included); invalidLease for a
    // lease in another phase or malformed. Journal errors pass on.
    void begin(const RecoveryIsolationLease& lease) const;
    // The current lease; nothing when there is none. invalidLease for one that does not read,
    // authenticate or hold.
    std::optional<RecoveryIsolationLease> read() const;
    // awaiting-helper to active with the helper's pid and executable digest.
    RecoveryIsolationLease claim(std::int64_t helperPID, const std::string& executableDigest) const;
    // active (with this pid) to teardown-complete with the run's outcome.
    RecoveryIsolationLease markTeardownComplete(std::int64_t helperPID, RecoveryIsolationOutcome outcome) const;
    // Removes the lease, in any phase, unless `isProcessRunning` answers true for its recorded pid
    // and digest (helperStillRunning, the lease stays). Returns the lease as it was.
    RecoveryIsolationLease
    closeAfterHelperExit(const std::function<bool(std::int64_t pid, const std::string& digest)>& isProcessRunning) const;

    static RecoveryIsolationLease decodeFields(const StrictJSONObject& object);

private:
    RecoveryIsolationLease update(const std::function<RecoveryIsolationLease(const RecoveryIsolationLease&)>& transform) const;

    RecoveryControlDirectory directory_;
};

namespace RecoveryIsolationGate {

// Whether recovery isolation is in force, fail-closed: false only when there is certainly no
// lease (no control folder, or no "lease.json" in it); true for a lease in any phase, and for
// every doubt (no key or a key of the wrong length, a folder or document that cannot be read or
// does not authenticate). Never throws.
bool isActive(const std::optional<SecretBytes>& authenticationKey) noexcept;

}  // namespace RecoveryIsolationGate

}  // namespace vantle
