/*
 * Keeps a small document that names the keychain items a restore is expected to leave behind, so
 * that an interrupted run can be completed or undone. prepare records the expected targets,
 * markKeychainCommitted advances the phase, and reconcile compares the record with what the
 * keychain holds and then finishes, rolls back or refuses. Targets are stored as codes computed
 * with the authentication key, not as service and account names, so the same key is needed to
 * match them again. Documents are read and written inside RecoveryControlDirectory sessions, and
 * journalFrom validates what was read before it is used.
 */
#include "VantleRecoveryProtocol/RecoveryFinalizationJournal.h"

#include "VantleRecoveryProtocol/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

using JournalCase = RecoveryFinalizationJournalError::Case;

[[noreturn]] void journalUnavailable() { throw RecoveryFinalizationJournalError(JournalCase::unavailable); }
[[noreturn]] void journalInvalid() { throw RecoveryFinalizationJournalError(JournalCase::invalidJournal); }
[[noreturn]] void journalAlready() { throw RecoveryFinalizationJournalError(JournalCase::alreadyPrepared); }

constexpr std::string_view targetIdPrefix = "target_";
constexpr std::size_t maximumTargetFieldBytes = 512;

const std::initializer_list<std::string_view> journalKeys = {"authenticator", "expectedTargetIds", "helperInstanceId",
                                                             "phase",         "schemaVersion",     "transactionId"};

// The three functions at the end let the shared directory code report its failures as this
// journal's own error cases.
RecoveryControlDirectory::Parameters journalParameters() {
    return {RecoveryFinalizationJournalStore::documentName,
            RecoveryFinalizationJournalStore::maximumBytes,
            ".vt-finalization-",
            RecoveryFinalizationJournal::schemaVersion,
            {journalUnavailable, journalInvalid, journalAlready}};
}

// The limit counts bytes, not characters: 512 ASCII characters pass, while 300 two-byte characters
// (600 bytes) do not. Refusing bytes below 0x20 also keeps out the zero byte that labelled uses as
// its separator.
bool validTargetField(std::string_view text) {
    if (text.empty() || text.size() > maximumTargetFieldBytes) return false;
    // No C0 control character; bytes from 0x7f up (and so every multi-byte character) are allowed.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool validInstanceId(std::string_view text) { return RecoveryBase64URL::decode(text, 32).has_value(); }

bool validTargetId(std::string_view id) {
    return id.starts_with(targetIdPrefix) && RecoveryBase64URL::decode(id.substr(targetIdPrefix.size()), 32).has_value();
}

// Puts a zero byte before each part, so ("ab", "c") and ("a", "bc") give different messages. This
// holds only while the parts contain no zero byte themselves. The differing labels keep target ids
// and transaction tags apart although both are computed with one key.
Bytes labelled(std::string_view label, std::initializer_list<std::string_view> parts) {
    Bytes message(label.begin(), label.end());
    for (std::string_view part : parts) {
        message.push_back(0);
        message.insert(message.end(), part.begin(), part.end());
    }
    return message;
}

// Leaves out the authenticator that journalKeys also lists, so the result is not the complete
// stored document.
StrictJSONObject journalObject(const RecoveryFinalizationJournal& journal) {
    StrictJSONArray ids;
    for (const std::string& id : journal.expectedTargetIds) ids.push_back(StrictJSONValue(id));
    return StrictJSONObject{
        {"expectedTargetIds", std::move(ids)},           {"helperInstanceId", journal.helperInstanceId},
        {"phase", std::string(rawValue(journal.phase))}, {"schemaVersion", std::string(RecoveryFinalizationJournal::schemaVersion)},
        {"transactionId", journal.transactionId},
    };
}

// The value must hold a JSON object. A missing or mistyped member ends in invalidJournal here, and
// validate then checks the contents, so callers work only with journals that keep the id rules.
RecoveryFinalizationJournal journalFrom(const StrictJSONValue& value) {
    const StrictJSONObject& object = *value.object();
    const std::optional<std::string_view> transactionId = RecoveryChannelDocuments::text(object, "transactionId");
    const std::optional<std::string_view> helperInstanceId = RecoveryChannelDocuments::text(object, "helperInstanceId");
    const auto phase = RecoveryChannelDocuments::named<RecoveryFinalizationPhase>(object, "phase");
    const StrictJSONArray* ids = RecoveryChannelDocuments::array(object, "expectedTargetIds");
    if (!transactionId || !helperInstanceId || !phase || ids == nullptr) journalInvalid();
    RecoveryFinalizationJournal journal{std::string(*transactionId), std::string(*helperInstanceId), *phase, {}};
    for (const StrictJSONValue& id : *ids) {
        if (id.string() == nullptr) journalInvalid();
        journal.expectedTargetIds.push_back(id.string()->str());
    }
    RecoveryFinalizationJournal::validate(journal);
    return journal;
}

}  // namespace

bool RecoveryFinalizationTarget::valid(const RecoveryFinalizationTarget& target) noexcept {
    return validTargetField(target.service) && validTargetField(target.account);
}

void RecoveryFinalizationJournal::validate(const RecoveryFinalizationJournal& journal) {
    const auto& ids = journal.expectedTargetIds;
    if (!RecoveryIdentifiers::validTransactionId(journal.transactionId) || !validInstanceId(journal.helperInstanceId) || ids.empty() ||
        ids.size() > maximumTargets || !std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return validTargetId(id); })) {
        journalInvalid();
    }
    // Strict ascending order rules out duplicates and unsorted lists in one pass: {a, a} and {b,
    // a} both fail. reconcile depends on it, because it compares this list directly with a sorted
    // one.
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (!(ids[i - 1] < ids[i])) journalInvalid();
    }
}

RecoveryFinalizationJournalStore::RecoveryFinalizationJournalStore(const SecretBytes& authenticationKey)
    : directory_(journalParameters(), authenticationKey.clone()) {}

// The same target must give the same id each time, since reconcile recomputes ids from the items
// it finds and compares them with the stored ones.
std::string RecoveryFinalizationJournalStore::targetId(const RecoveryFinalizationTarget& target) const {
    if (!RecoveryFinalizationTarget::valid(target)) journalInvalid();
    const Bytes code = RecoveryVaultCrypto::authenticate(labelled("VT-Recovery-Keychain-Target-v1", {target.service, target.account}),
                                                         directory_.authenticationKey().exposedView());
    return std::string(targetIdPrefix) + RecoveryBase64URL::encode(code);
}

// The tag by which reconcile looks up one transaction's keychain items. A malformed id is refused
// as wrongTransaction, not as invalidJournal.
Bytes RecoveryFinalizationJournalStore::transactionTag(const std::string& transactionId) const {
    if (!RecoveryIdentifiers::validTransactionId(transactionId)) throw RecoveryFinalizationJournalError(JournalCase::wrongTransaction);
    return RecoveryVaultCrypto::authenticate(labelled("VT-Recovery-Keychain-Transaction-v1", {transactionId}),
                                             directory_.authenticationKey().exposedView());
}

RecoveryFinalizationJournal RecoveryFinalizationJournalStore::prepare(const std::string& transactionId, const std::string& helperInstanceId,
                                                                      const std::vector<RecoveryFinalizationTarget>& targets) const {
    std::vector<std::string> ids;
    ids.reserve(targets.size());
    for (const RecoveryFinalizationTarget& target : targets) ids.push_back(targetId(target));
    // Sorting makes the order of the caller's targets irrelevant and brings equal ids together,
    // which the duplicate test on the next line needs.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) journalInvalid();
    const RecoveryFinalizationJournal journal{transactionId, helperInstanceId, RecoveryFinalizationPhase::prepared, std::move(ids)};
    RecoveryFinalizationJournal::validate(journal);
    return directory_.create<RecoveryFinalizationJournal>([&](const RecoveryControlDirectory::Session& session) {
        if (session.documentExists()) {
            RecoveryFinalizationJournal existing = journalFrom(session.readDocument(journalKeys));
            // Repeating prepare with the same content returns the stored journal without writing
            // again; a journal with other content is left untouched and reported as
            // alreadyPrepared.
            if (existing == journal) return existing;
            journalAlready();
        }
        session.writeDocument(journalObject(journal), false);
        return journal;
    });
}

std::optional<RecoveryFinalizationJournal> RecoveryFinalizationJournalStore::read() const {
    return directory_.read<RecoveryFinalizationJournal>(
        [](const RecoveryControlDirectory::Session& session) -> std::optional<RecoveryFinalizationJournal> {
            if (!session.documentExists()) return std::nullopt;
            return journalFrom(session.readDocument(journalKeys));
        });
}

// Both ids must match the stored journal. The current phase is not tested, so repeating the call
// on a committed journal writes the same phase again and succeeds. Unlike remove, it treats an
// absent document as an error.
RecoveryFinalizationJournal RecoveryFinalizationJournalStore::markKeychainCommitted(const std::string& transactionId,
                                                                                    const std::string& helperInstanceId) const {
    return directory_.change<RecoveryFinalizationJournal>([&](const RecoveryControlDirectory::Session& session) {
        if (!session.documentExists()) journalInvalid();
        RecoveryFinalizationJournal journal = journalFrom(session.readDocument(journalKeys));
        if (journal.transactionId != transactionId || journal.helperInstanceId != helperInstanceId) {
            throw RecoveryFinalizationJournalError(JournalCase::wrongTransaction);
        }
        journal.phase = RecoveryFinalizationPhase::keychainCommitted;
        RecoveryFinalizationJournal::validate(journal);
        // The flag is true because a document is already there; prepare passes false when it
        // writes the first one.
        session.writeDocument(journalObject(journal), true);
        return journal;
    });
}

void RecoveryFinalizationJournalStore::remove(const std::string& transactionId) const {
    directory_.change<bool>([&](const RecoveryControlDirectory::Session& session) {
        // An absent journal is not an error, so remove can be repeated after it has succeeded.
        if (!session.documentExists()) return false;
        const RecoveryFinalizationJournal journal = journalFrom(session.readDocument(journalKeys));
        if (journal.transactionId != transactionId) throw RecoveryFinalizationJournalError(JournalCase::wrongTransaction);
        session.removeDocument();
        return true;
    });
}

// Say the journal expects A and B. If both are found, the result is restored, and a prepared
// journal is marked committed on the way. If only A is found in phase prepared, A is deleted, the
// journal is removed and the result is rolledBack. If only A is found in phase keychainCommitted,
// inconsistentKeychain is thrown and nothing is deleted.
RecoveryFinalizationResolution RecoveryFinalizationJournalStore::reconcile(RecoveryFinalizationKeychainAccess& keychain) const {
    const std::optional<RecoveryFinalizationJournal> journal = read();
    if (!journal) return RecoveryFinalizationResolution::noJournal;
    const Bytes tag = transactionTag(journal->transactionId);
    const std::vector<RecoveryFinalizationKeychainItem> found = keychain.recoveryItems(tag);
    std::vector<std::string> foundIds;
    // Kept as text: GCC 12 at -O3 reports a bogus bound on the byte vectors' comparison.
    std::set<std::string> references;
    for (const RecoveryFinalizationKeychainItem& item : found) {
        // An item whose service or account breaks the field rules throws invalidJournal here,
        // before any deletion.
        foundIds.push_back(targetId(item.target));
        references.emplace(reinterpret_cast<const char*>(item.persistentReference.data()), item.persistentReference.size());
    }
    std::sort(foundIds.begin(), foundIds.end());
    // The set drops repeated references, so two items that share one reference give a size of 1
    // against 2 and do not count as restored. An empty result never matches either, because a
    // valid journal expects at least one id.
    if (foundIds == journal->expectedTargetIds && references.size() == found.size()) {
        if (journal->phase == RecoveryFinalizationPhase::prepared)
            (void)markKeychainCommitted(journal->transactionId, journal->helperInstanceId);
        return RecoveryFinalizationResolution::restored;
    }
    if (journal->phase == RecoveryFinalizationPhase::keychainCommitted) {
        throw RecoveryFinalizationJournalError(JournalCase::inconsistentKeychain);
    }
    for (auto item = found.rbegin(); item != found.rend(); ++item) keychain.deleteRecoveryItem(item->persistentReference);
    // The keychain is asked again instead of relying on the deletions. The journal goes last, so a
    // failure up to this point leaves it in place and a later reconcile can try again.
    if (!keychain.recoveryItems(tag).empty()) throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
    remove(journal->transactionId);
    return RecoveryFinalizationResolution::rolledBack;
}

}  // namespace vantle
