/*
 * Keeps the isolation lease as one document in the recovery control folder and moves it from phase
 * to phase. Each store method does its work in a callback that the control directory runs with a
 * session. Reading goes through decodeFields, which ends in validate; writing validates first and
 * then serializes with leaseObject. The claim and teardown steps share update, so they differ only
 * in the phase they demand and the fields they set. The gate at the end reduces all of this to one
 * yes or no.
 */
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"

#include "VantlePlatform/Files/ControlFolder.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

using LeaseCase = RecoveryIsolationLeaseError::Case;

// These four never return, which lets the code after a failed check dereference its optionals. The
// first three are also handed to the control directory, so that its own failures surface as lease
// errors.
[[noreturn]] void leaseUnavailable() { throw RecoveryIsolationLeaseError(LeaseCase::unavailable); }
[[noreturn]] void leaseInvalid() { throw RecoveryIsolationLeaseError(LeaseCase::invalidLease); }
[[noreturn]] void leaseAlready() { throw RecoveryIsolationLeaseError(LeaseCase::alreadyActive); }
[[noreturn]] void leaseWrongPhase() { throw RecoveryIsolationLeaseError(LeaseCase::wrongPhase); }

// The keys handed to readDocument for a stored lease. leaseObject writes the same names except
// authenticator, so a new field has to be added here, in leaseObject and in decodeFields together.
const std::initializer_list<std::string_view> leaseKeys = {
    "authenticator", "createdAt",     "helperBundleId", "helperExecutableDigest", "helperInstanceId",
    "helperPID",     "outcome",       "phase",          "priorAssistLoaded",      "priorPresenceEnabled",
    "purpose",       "schemaVersion", "transactionId"};

// The three error functions are matched by position: unavailable, invalid, already. They share one
// signature, so a swapped pair would still compile and report the wrong case.
RecoveryControlDirectory::Parameters leaseParameters() {
    return {RecoveryIsolationLeaseStore::documentName,
            RecoveryIsolationLeaseStore::maximumBytes,
            ".vt-isolation-",
            RecoveryIsolationLease::schemaVersion,
            {leaseUnavailable, leaseInvalid, leaseAlready}};
}

// An absent value is written as JSON null instead of being left out, so a lease has the same keys
// in each phase.
StrictJSONValue optionalValue(const std::optional<std::int64_t>& value) {
    return value ? StrictJSONValue(*value) : StrictJSONValue(nullptr);
}
StrictJSONValue optionalValue(const std::optional<std::string>& value) {
    return value ? StrictJSONValue(*value) : StrictJSONValue(nullptr);
}

// The bundle id and schema version come from constants, not from the lease, so a caller cannot
// store a lease under other values.
StrictJSONObject leaseObject(const RecoveryIsolationLease& lease) {
    return StrictJSONObject{
        {"createdAt", lease.createdAt},
        {"helperBundleId", std::string(RecoveryIsolationLease::helperBundleId)},
        {"helperExecutableDigest", optionalValue(lease.helperExecutableDigest)},
        {"helperInstanceId", lease.helperInstanceId},
        {"helperPID", optionalValue(lease.helperPID)},
        {"outcome", lease.outcome ? StrictJSONValue(std::string(rawValue(*lease.outcome))) : StrictJSONValue(nullptr)},
        {"phase", std::string(rawValue(lease.phase))},
        {"priorAssistLoaded", lease.priorAssistLoaded},
        {"priorPresenceEnabled", lease.priorPresenceEnabled},
        {"purpose", std::string(rawValue(lease.purpose))},
        {"schemaVersion", std::string(RecoveryIsolationLease::schemaVersion)},
        {"transactionId", lease.transactionId},
    };
}

}  // namespace

// Pairs each outcome with the one purpose that can produce it. For example, restored fits
// restorePersonal but not enrollPersonal, while cancelled fits both.
bool RecoveryIsolationLease::outcomeFits(RecoveryIsolationOutcome outcome, RecoveryIsolationPurpose purpose) noexcept {
    switch (outcome) {
    case RecoveryIsolationOutcome::phraseCreated: return purpose == RecoveryIsolationPurpose::createPhrase;
    case RecoveryIsolationOutcome::phraseRecorded: return purpose == RecoveryIsolationPurpose::recordPhrase;
    case RecoveryIsolationOutcome::enrolled: return purpose == RecoveryIsolationPurpose::enrollPersonal;
    case RecoveryIsolationOutcome::restored: return purpose == RecoveryIsolationPurpose::restorePersonal;
    case RecoveryIsolationOutcome::cancelled: return true;
    }
    return false;
}

// decodeFields and update pass the lease's own phase, so there the phase comparison holds
// trivially and the rules of that phase do the work. Only begin pins a particular phase.
void RecoveryIsolationLease::validate(const RecoveryIsolationLease& lease, RecoveryIsolationPhase expectedPhase) {
    // Both ends of the time range are allowed: 0 and 253402300799 pass, -1 and 253402300800 do
    // not.
    if (!RecoveryIdentifiers::validAsciiTransactionId(lease.transactionId) || !Base64URL::decode(lease.helperInstanceId, 32) ||
        lease.createdAt < 0 || lease.createdAt > latestCreatedAt || lease.phase != expectedPhase) {
        leaseInvalid();
    }
    // Presence is tested before each dereference. Pid and digest count only as a pair, so a pid of
    // 0, or a good pid without a digest, leaves this false.
    const bool helperRecorded = lease.helperPID && *lease.helperPID >= 1 && lease.helperExecutableDigest &&
                                RecoveryVaultProfile::validateDigest(*lease.helperExecutableDigest);
    switch (lease.phase) {
    case RecoveryIsolationPhase::awaitingHelper:
        // Even one half of the helper's identity is refused here, because claim is the step that
        // records both.
        if (lease.helperPID || lease.helperExecutableDigest || lease.outcome) leaseInvalid();
        return;
    case RecoveryIsolationPhase::active:
        if (!helperRecorded || lease.outcome) leaseInvalid();
        return;
    case RecoveryIsolationPhase::teardownComplete:
        // The outcome is tested for presence before it is dereferenced, then matched to the
        // purpose: phraseCreated in a lease for recordPhrase is invalid.
        if (!helperRecorded || !lease.outcome || !outcomeFits(*lease.outcome, lease.purpose)) leaseInvalid();
        return;
    }
}

// Builds a lease from an already parsed object and does not look at the authenticator itself. The
// object must contain priorAssistLoaded, priorPresenceEnabled and outcome, whose members are
// dereferenced without a null check.
RecoveryIsolationLease RecoveryIsolationLeaseStore::decodeFields(const StrictJSONObject& object) {
    namespace D = RecoveryChannelDocuments;
    // An empty optional never equals a value, so a bundle id that does not read as text fails the
    // same comparison as a different one.
    if (D::text(object, "helperBundleId") != RecoveryIsolationLease::helperBundleId) leaseInvalid();
    const std::optional<std::string_view> transactionId = D::text(object, "transactionId");
    const std::optional<std::string_view> helperInstanceId = D::text(object, "helperInstanceId");
    const auto purpose = D::named<RecoveryIsolationPurpose>(object, "purpose");
    const auto phase = D::named<RecoveryIsolationPhase>(object, "phase");
    const std::optional<std::int64_t> createdAt = D::integer(object, "createdAt");
    const std::optional<bool> priorAssistLoaded = D::member(object, "priorAssistLoaded")->boolean();
    const std::optional<bool> priorPresenceEnabled = D::member(object, "priorPresenceEnabled")->boolean();
    if (!transactionId || !helperInstanceId || !purpose || !phase || !createdAt || !priorAssistLoaded || !priorPresenceEnabled)
        leaseInvalid();
    // The fields are filled by position in the order the struct declares them. The two prior flags
    // are both bool, so reordering them there would swap them without a compile error. Text is
    // copied because the views do not own it.
    RecoveryIsolationLease lease{std::string(*transactionId),
                                 std::string(*helperInstanceId),
                                 *purpose,
                                 *createdAt,
                                 *priorAssistLoaded,
                                 *priorPresenceEnabled,
                                 *phase,
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt};
    // A pid or digest of another type reads as absent, and the phase's rule then decides.
    lease.helperPID = D::integer(object, "helperPID");
    if (const std::optional<std::string_view> digest = D::text(object, "helperExecutableDigest"))
        lease.helperExecutableDigest = std::string(*digest);
    const StrictJSONValue* outcome = D::member(object, "outcome");
    // Unlike the pid and digest, an outcome that is neither null nor a known name is refused
    // outright. Read as absent, an unknown name in an active lease would pass that phase's rule.
    if (!outcome->isNull()) {
        const auto named = D::named<RecoveryIsolationOutcome>(object, "outcome");
        if (!named) leaseInvalid();
        lease.outcome = *named;
    }
    RecoveryIsolationLease::validate(lease, lease.phase);
    return lease;
}

// The directory receives a clone of the key, so the store does not rely on the caller keeping its
// own alive.
RecoveryIsolationLeaseStore::RecoveryIsolationLeaseStore(const SecretBytes& authenticationKey)
    : directory_(leaseParameters(), authenticationKey.clone()) {}

RecoveryFinalizationJournalStore RecoveryIsolationLeaseStore::finalizationJournalStore() const {
    return RecoveryFinalizationJournalStore(directory_.authenticationKey());
}

void RecoveryIsolationLeaseStore::begin(const RecoveryIsolationLease& lease) const {
    // No recovery starts while a restore's writes are unsettled; read under the journal's own
    // locks, released before the lease's are taken.
    if (finalizationJournalStore().read()) leaseAlready();
    // The existence check and the write share one session. Existence is tested first, so a
    // malformed lease offered while another is stored reports alreadyActive, not invalidLease.
    directory_.create<bool>([&](const RecoveryControlDirectory::Session& session) {
        if (session.documentExists()) leaseAlready();
        RecoveryIsolationLease::validate(lease, RecoveryIsolationPhase::awaitingHelper);
        // The flag is false here, where no document exists yet, and true in update, where one is
        // being replaced.
        session.writeDocument(leaseObject(lease), false);
        return true;
    });
}

// Only a missing document gives an empty result; one that fails to decode throws, so callers
// cannot mistake a damaged lease for none.
std::optional<RecoveryIsolationLease> RecoveryIsolationLeaseStore::read() const {
    return directory_.read<RecoveryIsolationLease>(
        [](const RecoveryControlDirectory::Session& session) -> std::optional<RecoveryIsolationLease> {
            if (!session.documentExists()) return std::nullopt;
            return decodeFields(*session.readDocument(leaseKeys).object());
        });
}

RecoveryIsolationLease
RecoveryIsolationLeaseStore::update(const std::function<RecoveryIsolationLease(const RecoveryIsolationLease&)>& transform) const {
    // Reading, transforming, validating and writing happen in one change session, with the write
    // last. If the transform or the validation throws, the stored lease has not been touched. A
    // missing lease is reported as invalidLease, not wrongPhase.
    return directory_.change<RecoveryIsolationLease>([&](const RecoveryControlDirectory::Session& session) {
        if (!session.documentExists()) leaseInvalid();
        const RecoveryIsolationLease current = decodeFields(*session.readDocument(leaseKeys).object());
        RecoveryIsolationLease next = transform(current);
        RecoveryIsolationLease::validate(next, next.phase);
        session.writeDocument(leaseObject(next), true);
        return next;
    });
}

// A second claim finds the phase already active and gets wrongPhase. The arguments are not checked
// here but by validate in update, so a pid of 0 ends in invalidLease with the lease still awaiting
// its helper.
RecoveryIsolationLease RecoveryIsolationLeaseStore::claim(std::int64_t helperPID, const std::string& executableDigest) const {
    return update([&](const RecoveryIsolationLease& current) {
        if (current.phase != RecoveryIsolationPhase::awaitingHelper || current.helperPID || current.helperExecutableDigest)
            leaseWrongPhase();
        RecoveryIsolationLease next = current;
        next.phase = RecoveryIsolationPhase::active;
        next.helperPID = helperPID;
        next.helperExecutableDigest = executableDigest;
        next.outcome.reset();
        return next;
    });
}

RecoveryIsolationLease RecoveryIsolationLeaseStore::markTeardownComplete(std::int64_t helperPID, RecoveryIsolationOutcome outcome) const {
    return update([&](const RecoveryIsolationLease& current) {
        // Comparing the optional pid with a plain number is false when it is empty, so a lease
        // without a pid is refused too. With 4321 recorded, a call for 4322 gets wrongPhase.
        if (current.phase != RecoveryIsolationPhase::active || current.helperPID != helperPID || !current.helperExecutableDigest)
            leaseWrongPhase();
        RecoveryIsolationLease next = current;
        next.phase = RecoveryIsolationPhase::teardownComplete;
        // Whether the outcome fits the purpose is left to validate in update: restored for a
        // createPhrase run throws invalidLease and the lease stays active.
        next.outcome = outcome;
        return next;
    });
}

// Uses a change session directly because update can only replace the document, not remove it. A
// lease that does not decode throws before the removal and stays in place.
RecoveryIsolationLease RecoveryIsolationLeaseStore::closeAfterHelperExit(
    const std::function<bool(std::int64_t pid, const std::string& digest)>& isProcessRunning) const {
    return directory_.change<RecoveryIsolationLease>([&](const RecoveryControlDirectory::Session& session) {
        if (!session.documentExists()) leaseInvalid();
        RecoveryIsolationLease lease = decodeFields(*session.readDocument(leaseKeys).object());
        // A lease still awaiting its helper has no pid, so the callback is not asked and the lease
        // is removed at once. The digest goes along with the pid because a system may reuse a pid
        // for another program.
        if (lease.helperPID && lease.helperExecutableDigest && isProcessRunning(*lease.helperPID, *lease.helperExecutableDigest)) {
            throw RecoveryIsolationLeaseError(LeaseCase::helperStillRunning);
        }
        session.removeDocument();
        return lease;
    });
}

// The catch-all turns each failure into true; without it, an exception leaving this noexcept
// function would end the process.
bool RecoveryIsolationGate::isActive(const std::optional<SecretBytes>& authenticationKey) noexcept {
    try {
        const ProtectedFolder parent = ProtectedFolder::open(std::string(RecoveryControlDirectory::parentName));
        const std::optional<ControlFolder> root =
            ControlFolder::openIfExists(parent.descriptor(), RecoveryControlDirectory::folderName, RecoveryControlDirectory::rootPath());
        // This answer needs no key, so a computer without a lease is not held in isolation merely
        // because its key is missing.
        if (!root || !root->entry(RecoveryIsolationLeaseStore::documentName)) return false;
        // The store's constructor would throw for a key of another length; the answer would be
        // true either way.
        if (!authenticationKey || authenticationKey->size() != 32) return true;
        const RecoveryIsolationLeaseStore store(*authenticationKey);
        // A lease in any phase keeps the transports paused; one removed meanwhile does not.
        return store.read().has_value();
    } catch (...) {
        return true;
    }
}

}  // namespace vantle
