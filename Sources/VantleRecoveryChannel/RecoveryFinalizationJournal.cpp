/*
 * Turns a restore's plan into an authenticated journal document and later uses it to settle a run
 * that stopped part way. The helpers check, encode and parse the journal, and the store's methods
 * run them inside sessions of RecoveryControlDirectory, which does the locking and disk work. A
 * plan goes from prepare through journalObject to disk and comes back through journalIn and
 * journalFrom, with validate applied both ways. Ids and digests are keyed codes that reconcile
 * recomputes from what it finds and compares. Methods that open a session take a non-recursive
 * mutex, so they must not be called from inside a session body.
 */
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"

#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace vantle {

namespace {

using JournalCase = RecoveryFinalizationJournalError::Case;

// These three are plain functions because Refusals holds bare function pointers. Each must throw:
// a return would reach std::terminate in Refusals::refuse.
[[noreturn]] void journalUnavailable() { throw RecoveryFinalizationJournalError(JournalCase::unavailable); }
[[noreturn]] void journalInvalid() { throw RecoveryFinalizationJournalError(JournalCase::invalidJournal); }
[[noreturn]] void journalAlready() { throw RecoveryFinalizationJournalError(JournalCase::alreadyPrepared); }

constexpr std::string_view targetIdPrefix = "target_";
constexpr std::size_t maximumTargetFieldBytes = 512;

// Reading takes one exact key set, so each form of the journal has its own list. An
// initializer_list variable keeps its backing array alive as long as itself, here until the
// program ends.
const std::initializer_list<std::string_view> journalKeys = {"authenticator", "expectedTargetIds", "helperInstanceId",
                                                             "phase",         "schemaVersion",     "transactionId"};
const std::initializer_list<std::string_view> journalWithFilesKeys = {"authenticator", "expectedTargetIds", "helperInstanceId", "phase",
                                                                      "registryFiles", "schemaVersion",     "transactionId"};
const std::initializer_list<std::string_view> registryFileKeys = {"digest", "location", "path"};
constexpr std::string_view registryFileDigestPrefix = "file_";
constexpr std::size_t maximumRegistryFiles = 64;
constexpr std::size_t maximumRegistryFilePathBytes = 512;

// The directory keeps these string views rather than copies of the text, so each must refer to
// storage that lasts for the whole program, as the constants and the literal here do.
RecoveryControlDirectory::Parameters journalParameters() {
    return {RecoveryFinalizationJournalStore::documentName,
            RecoveryFinalizationJournalStore::maximumBytes,
            ".vt-finalization-",
            RecoveryFinalizationJournal::schemaVersion,
            {journalUnavailable, journalInvalid, journalAlready}};
}

// The limit counts bytes, not characters. The cast to unsigned char matters where char is signed:
// a byte such as 0xC3 would otherwise be negative, compare below 0x20 and be refused.
bool validTargetField(std::string_view text) {
    if (text.empty() || text.size() > maximumTargetFieldBytes) return false;
    // No C0 control character; bytes from 0x7f up (and so every multi-byte character) are allowed.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Walks the path one component at a time. "a//b" fails because the second part is empty, and "a/"
// fails because an empty part follows the last slash.
bool validRegistryFilePath(std::string_view path) {
    if (path.empty() || path.size() > maximumRegistryFilePathBytes || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        // With no further slash, find gives npos, and min turns that into the path's end, so the
        // last component is cut like the others.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
        if (end == path.size()) return true;
        // After a trailing slash, start equals the path's size. substr allows that position and
        // gives an empty part, which the next round refuses.
        start = end + 1;
    }
}

bool validInstanceId(std::string_view text) { return Base64URL::decode(text, 32).has_value(); }

bool validTargetId(std::string_view id) {
    // The prefix test must come first: it proves the id is long enough for substr, which throws
    // when its position lies past the end.
    return id.starts_with(targetIdPrefix) && Base64URL::decode(id.substr(targetIdPrefix.size()), 32).has_value();
}

// Builds the message for a keyed code: the label, then a zero byte before each part. The zero
// keeps part boundaries distinct, so "ab" with "c" differs from "a" with "bc", provided the parts
// themselves hold no zero byte. A different label for each use keeps one kind of code from
// matching another.
Bytes labelled(std::string_view label, std::initializer_list<std::string_view> parts) {
    Bytes message(label.begin(), label.end());
    for (std::string_view part : parts) {
        message.push_back(0);
        message.insert(message.end(), part.begin(), part.end());
    }
    return message;
}

// Gives the object without "authenticator", which is added when the document is written. The
// members must agree with journalKeys or journalWithFilesKeys, or the document could not be read
// back.
StrictJSONObject journalObject(const RecoveryFinalizationJournal& journal) {
    StrictJSONArray ids;
    for (const std::string& id : journal.expectedTargetIds) ids.push_back(StrictJSONValue(id));
    StrictJSONObject object{
        {"expectedTargetIds", std::move(ids)},           {"helperInstanceId", journal.helperInstanceId},
        {"phase", std::string(rawValue(journal.phase))}, {"schemaVersion", std::string(RecoveryFinalizationJournal::schemaVersion)},
        {"transactionId", journal.transactionId},
    };
    if (!journal.registryFiles.empty()) {
        StrictJSONArray files;
        for (const RecoveryFinalizationFile& file : journal.registryFiles) {
            files.push_back(StrictJSONValue(
                StrictJSONObject{{"digest", file.digest}, {"location", std::string(rawValue(file.location))}, {"path", file.path}}));
        }
        object.emplace("registryFiles", std::move(files));
    }
    return object;
}

// Checks only the shape and the location's name. The path and digest rules are applied later, when
// journalFrom validates the whole journal.
RecoveryFinalizationFile registryFileFrom(const StrictJSONValue& value) {
    const StrictJSONObject* object = RecoveryChannelDocuments::objectWithKeys(value, registryFileKeys);
    if (object == nullptr) journalInvalid();
    const std::optional<std::string_view> path = RecoveryChannelDocuments::text(*object, "path");
    const std::optional<std::string_view> digest = RecoveryChannelDocuments::text(*object, "digest");
    const auto location = RecoveryChannelDocuments::named<RecoveryFinalizationFileLocation>(*object, "location");
    if (!path || !digest || !location) journalInvalid();
    return RecoveryFinalizationFile{*location, std::string(*path), std::string(*digest)};
}

RecoveryFinalizationJournal journalFrom(const StrictJSONValue& value) {
    // Dereferenced without a check: the value must be an object, as readDocument returns. The
    // schema label was already checked there, so it is not read again.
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
    if (object.find("registryFiles") != object.end()) {
        const StrictJSONArray* files = RecoveryChannelDocuments::array(object, "registryFiles");
        // A journal without files has no member: an empty list is not its form.
        if (files == nullptr || files->empty()) journalInvalid();
        for (const StrictJSONValue& file : *files) journal.registryFiles.push_back(registryFileFrom(file));
    }
    // An authentic document can still break the journal's rules, such as order or count, so the
    // parsed result passes the same check as a new plan.
    RecoveryFinalizationJournal::validate(journal);
    return journal;
}

// The journal of a session, in either of its forms (with or without files).
RecoveryFinalizationJournal journalIn(const RecoveryControlDirectory::Session& session) {
    // Tries the form without files first. Its key set refuses a document that has "registryFiles",
    // and that refusal arrives as invalidJournal. Both reads happen under the session's one lock.
    try {
        return journalFrom(session.readDocument(journalKeys));
    } catch (const RecoveryFinalizationJournalError& error) {
        // Only invalidJournal may mean "the other form". Any other error passes on at once. A
        // damaged document fails both reads, and the second error reaches the caller.
        if (error.kind() != JournalCase::invalidJournal) throw;
    }
    return journalFrom(session.readDocument(journalWithFilesKeys));
}

}  // namespace

bool RecoveryFinalizationTarget::valid(const RecoveryFinalizationTarget& target) noexcept {
    return validTargetField(target.service) && validTargetField(target.account);
}

bool RecoveryFinalizationFile::valid(const RecoveryFinalizationFile& file) noexcept {
    const std::string_view digest = file.digest;
    // The order of the tests matters here too: substr after a failed prefix test could throw, and
    // an exception leaving this noexcept function would end the process.
    return validRegistryFilePath(file.path) && digest.starts_with(registryFileDigestPrefix) &&
           Base64URL::decode(digest.substr(registryFileDigestPrefix.size()), 32).has_value();
}

void RecoveryFinalizationJournal::validate(const RecoveryFinalizationJournal& journal) {
    const auto& ids = journal.expectedTargetIds;
    if (!RecoveryIdentifiers::validTransactionId(journal.transactionId) || !validInstanceId(journal.helperInstanceId) || ids.empty() ||
        ids.size() > maximumTargets || !std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return validTargetId(id); })) {
        journalInvalid();
    }
    // Strictly ascending order rules out both disorder and repeats, since two equal ids fail the
    // less-than test. reconcile relies on it when it compares this list with its own sorted one.
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (!(ids[i - 1] < ids[i])) journalInvalid();
    }
    const auto& files = journal.registryFiles;
    if (files.size() > maximumRegistryFiles || !std::all_of(files.begin(), files.end(), RecoveryFinalizationFile::valid)) journalInvalid();
    // The digest is left out of the comparison on purpose of uniqueness: one path listed twice at
    // the same location is refused even when the two digests differ. Locations order as their enum
    // declares them, protectedState before support.
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (!(std::tie(files[i - 1].location, files[i - 1].path) < std::tie(files[i].location, files[i].path))) journalInvalid();
    }
}

// The directory owns its own copy of the key, so the caller's key need not outlive this store.
RecoveryFinalizationJournalStore::RecoveryFinalizationJournalStore(const SecretBytes& authenticationKey)
    : directory_(journalParameters(), authenticationKey.clone()) {}

std::string RecoveryFinalizationJournalStore::targetId(const RecoveryFinalizationTarget& target) const {
    if (!RecoveryFinalizationTarget::valid(target)) journalInvalid();
    const Bytes code = RecoveryVaultCrypto::authenticate(labelled("VT-Recovery-Keychain-Target-v1", {target.service, target.account}),
                                                         directory_.authenticationKey().exposedView());
    return std::string(targetIdPrefix) + Base64URL::encode(code);
}

Bytes RecoveryFinalizationJournalStore::transactionTag(const std::string& transactionId) const {
    // In reconcile the id comes from a validated journal, so this refusal concerns ids passed in
    // by other callers.
    if (!RecoveryIdentifiers::validTransactionId(transactionId)) throw RecoveryFinalizationJournalError(JournalCase::wrongTransaction);
    return RecoveryVaultCrypto::authenticate(labelled("VT-Recovery-Keychain-Transaction-v1", {transactionId}),
                                             directory_.authenticationKey().exposedView());
}

std::string RecoveryFinalizationJournalStore::fileDigest(RecoveryFinalizationFileLocation location, const std::string& path,
                                                         ByteView bytes) const {
    Bytes message = labelled("VT-Recovery-Registry-File-v1", {rawValue(location), path});
    // The contents come last, so they may hold zero bytes without blurring where the path ends.
    // Location and path are covered by the code, so the same bytes under another name give another
    // digest.
    message.push_back(0);
    message.insert(message.end(), bytes.begin(), bytes.end());
    const Bytes code = RecoveryVaultCrypto::authenticate(message, directory_.authenticationKey().exposedView());
    // The message holds a full copy of the file's contents, so it is overwritten once the code is
    // made.
    wipeBytes(message);
    return std::string(registryFileDigestPrefix) + Base64URL::encode(code);
}

RecoveryFinalizationJournal RecoveryFinalizationJournalStore::prepare(const std::string& transactionId, const std::string& helperInstanceId,
                                                                      const std::vector<RecoveryFinalizationTarget>& targets,
                                                                      std::vector<RecoveryFinalizationFile> registryFiles) const {
    std::vector<std::string> ids;
    ids.reserve(targets.size());
    // The whole plan is built and validated before create is called, so a bad one is refused
    // before the folder is made or locked.
    for (const RecoveryFinalizationTarget& target : targets) ids.push_back(targetId(target));
    // Sorting makes the journal independent of the caller's order: the same targets given in
    // another order count as the same plan. It also brings equal ids together for the repeat
    // check.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) journalInvalid();
    std::sort(registryFiles.begin(), registryFiles.end());
    const RecoveryFinalizationJournal journal{transactionId, helperInstanceId, RecoveryFinalizationPhase::prepared, std::move(ids),
                                              std::move(registryFiles)};
    RecoveryFinalizationJournal::validate(journal);
    return directory_.create<RecoveryFinalizationJournal>([&](const RecoveryControlDirectory::Session& session) {
        if (session.documentExists()) {
            RecoveryFinalizationJournal existing = journalIn(session);
            // Equality includes the phase. The same plan already marked committed differs from
            // this prepared one, and so ends in alreadyPrepared.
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
            // A missing folder and a missing document both come out as nothing; a document that is
            // present but faulty throws.
            if (!session.documentExists()) return std::nullopt;
            return journalIn(session);
        });
}

RecoveryFinalizationJournal RecoveryFinalizationJournalStore::markKeychainCommitted(const std::string& transactionId,
                                                                                    const std::string& helperInstanceId) const {
    return directory_.change<RecoveryFinalizationJournal>([&](const RecoveryControlDirectory::Session& session) {
        // A missing folder was already refused as unavailable by change; here the folder exists
        // but holds no journal.
        if (!session.documentExists()) journalInvalid();
        RecoveryFinalizationJournal journal = journalIn(session);
        if (journal.transactionId != transactionId || journal.helperInstanceId != helperInstanceId) {
            throw RecoveryFinalizationJournalError(JournalCase::wrongTransaction);
        }
        // The old phase is not tested, so marking a committed journal again just rewrites the same
        // content, and a caller may repeat the step after an interruption.
        journal.phase = RecoveryFinalizationPhase::keychainCommitted;
        RecoveryFinalizationJournal::validate(journal);
        session.writeDocument(journalObject(journal), true);
        return journal;
    });
}

void RecoveryFinalizationJournalStore::remove(const std::string& transactionId) const {
    // The bool only gives change a result type and is discarded. A missing folder still throws
    // unavailable, unlike a missing document.
    directory_.change<bool>([&](const RecoveryControlDirectory::Session& session) {
        if (!session.documentExists()) return false;
        // The journal is read and authenticated before anything is unlinked, so a faulty document
        // or another transaction's stays in place.
        const RecoveryFinalizationJournal journal = journalIn(session);
        if (journal.transactionId != transactionId) throw RecoveryFinalizationJournalError(JournalCase::wrongTransaction);
        session.removeDocument();
        return true;
    });
}

// decision REC-13: a file goes only while its bytes still match what the restore wrote.
void RecoveryFinalizationJournalStore::removeMatchingFiles(const RecoveryFinalizationJournal& journal,
                                                           const RecoveryFinalizationFileAccess& files) const {
    for (auto file = journal.registryFiles.rbegin(); file != journal.registryFiles.rend(); ++file) {
        std::optional<SecretBytes> bytes;
        try {
            bytes = files.read(file->location, file->path);
        } catch (const std::exception&) {
            // An entry that cannot be read as a private file of the restore's size is none this
            // transaction wrote; it stays.
            continue;
        }
        // Nothing lies at the name, for example because an earlier rollback was cut short after
        // removing it.
        if (!bytes) continue;
        if (fileDigest(file->location, file->path, bytes->exposedView()) != file->digest) continue;
        // Outside the try on purpose of the rollback's order: a failed removal passes through to
        // reconcile's caller, and the journal stays for another attempt.
        files.remove(file->location, file->path);
    }
}

// decision REC-13: a killed restore leaves all or nothing, its registry files included.
RecoveryFinalizationResolution RecoveryFinalizationJournalStore::reconcile(RecoveryFinalizationKeychainAccess& keychain,
                                                                           const RecoveryFinalizationFileAccess* files) const {
    // Takes and releases the locks by itself, as do the later calls to markKeychainCommitted and
    // remove, so the journal is not held fixed between these steps.
    const std::optional<RecoveryFinalizationJournal> journal = read();
    if (!journal) return RecoveryFinalizationResolution::noJournal;
    const Bytes tag = transactionTag(journal->transactionId);
    const std::vector<RecoveryFinalizationKeychainItem> found = keychain.recoveryItems(tag);
    std::vector<std::string> foundIds;
    // Kept as text: GCC 12 at -O3 reports a bogus bound on the byte vectors' comparison.
    std::set<std::string> references;
    // Each found item's id is recomputed from its service and account, since the journal holds
    // only codes. The set collapses equal references: two items sharing one reference give a set
    // of 1 against 2 found, which does not count as restored.
    for (const RecoveryFinalizationKeychainItem& item : found) {
        foundIds.push_back(targetId(item.target));
        references.emplace(reinterpret_cast<const char*>(item.persistentReference.data()), item.persistentReference.size());
    }
    std::sort(foundIds.begin(), foundIds.end());
    // The match must be exact. With A and B planned, finding B then A matches after sorting, while
    // A alone, or A, B and C, does not.
    if (foundIds == journal->expectedTargetIds && references.size() == found.size()) {
        // Covers a stop after the last item was written but before the commit was marked. The
        // journal itself is kept; removing it is a separate call.
        if (journal->phase == RecoveryFinalizationPhase::prepared)
            (void)markKeychainCommitted(journal->transactionId, journal->helperInstanceId);
        return RecoveryFinalizationResolution::restored;
    }
    // Once committed, a mismatch is not an unfinished write, so this throws before any file or
    // item is deleted.
    if (journal->phase == RecoveryFinalizationPhase::keychainCommitted) {
        throw RecoveryFinalizationJournalError(JournalCase::inconsistentKeychain);
    }
    // The files first: while any is left, the journal that names it stays.
    if (!journal->registryFiles.empty()) {
        // Tested before the first deletion, so a caller that passes no file access leaves files,
        // items and journal as they were.
        if (files == nullptr) throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
        removeMatchingFiles(*journal, *files);
    }
    for (auto item = found.rbegin(); item != found.rend(); ++item) keychain.deleteRecoveryItem(item->persistentReference);
    // Asks the store again instead of relying on the deletions. If an item still carries the tag,
    // the journal stays, so that a later reconcile can find it.
    if (!keychain.recoveryItems(tag).empty()) throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
    // Comes last so that a stop at any earlier point can be repeated. With all items gone, the
    // found list is empty and cannot equal the plan, which validate keeps non-empty, so the next
    // run rolls back again and ends here.
    remove(journal->transactionId);
    return RecoveryFinalizationResolution::rolledBack;
}

}  // namespace vantle
