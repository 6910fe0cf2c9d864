/*
 * Keeps bulk plans, their progress journals, queued requests and final receipts as files, and
 * moves a request from inbox to active to receipt. Plans and requests live under the queue's root,
 * journals in a separate protected folder, and a plan and its journal share a file name made from
 * the digest. A plan must be saved before a request naming it can be enqueued; claimNext() then
 * hands out the oldest valid request, finish() files its receipt, and acknowledgeReceipt() clears
 * what is left. Claiming also settles expired and invalid requests, so it can write receipts and
 * delete files as a side effect.
 */
#include "VantleBulkProtocol/BulkHandoffStore.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantleDocuments/JSONLines.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>
#include <cerrno>

namespace vantle {

namespace fs = std::filesystem;

namespace {

// A resolved plan holds at most 200 rows, a request or receipt a few kilobytes; anything far
// larger is not one of ours and is not read into memory.
constexpr std::size_t maximumDocumentBytes = 4 * 1024 * 1024;
// Does not end in .json, so isJournalName() cannot take the lock file for a journal.
constexpr std::string_view journalLockFileName = ".journal.lock";

bool isPlanStem(std::string_view stem) { return AgentGrammar::isHex(stem, 64); }

// The names the store's home folders hold: plans ("<64 hex>.json"), requests and
// receipts ("<id>.json"), markers ("<id>.cancel") and receipts being placed (".<id>.pending").
// Nothing else there is ever removed.
bool isStoreName(std::string_view name) {
    // Call only once ends_with() has matched the same suffix; for a shorter name the unsigned
    // subtraction would wrap around.
    const auto stemOf = [&](std::string_view suffix) { return name.substr(0, name.size() - suffix.size()); };
    if (name.ends_with(".json")) {
        const std::string_view stem = stemOf(".json");
        return isPlanStem(stem) || AgentSecretRequest::isValidID(stem);
    }
    if (name.ends_with(".cancel")) return AgentSecretRequest::isValidID(stemOf(".cancel"));
    if (name.starts_with(".") && name.ends_with(".pending")) return AgentSecretRequest::isValidID(stemOf(".pending").substr(1));
    return false;
}

// A request file whose stem is not an id is removed too: it can only have been put there by
// someone else, and the store's own rule is to clear it.
bool isQueueName(std::string_view name) { return SecureQueueFiles::isQueueDocumentName(name); }

bool removeFile(const fs::path& file) { return HomeFiles::remove(file, isStoreName); }
bool removeQueueFile(const fs::path& file) {
    return HomeFiles::remove(file, [](std::string_view name) { return isQueueName(name); });
}
// Used while scanning a folder, where one file that cannot be removed must not keep the others
// from being handled. A file left behind is met again on the next scan.
void removeIgnoringFailure(const fs::path& file) noexcept {
    try {
        removeQueueFile(file);
    } catch (...) {
    }
}

bool entryExists(const fs::path& path) { return HomeFiles::entryExists(path); }
void setPrivateFileMode(const fs::path& file) { HomeFiles::setFileMode(file, PrivateFiles::fileMode); }

bool isAlreadyExists(const SystemError& error) noexcept { return error.errorNumber() == EEXIST; }

// Yields a decoded document whose content rules are still unchecked; callers follow up with
// validate().
template <class Document>
Document decodeFile(ByteView bytes) {
    return Document::decode(BridgeJSON::decode(bytes));
}

}  // namespace

BulkHandoffStore::BulkHandoffStore(std::optional<fs::path> rootPath, fs::path journalFolder)
    : queue_(rootPath ? std::move(*rootPath) : defaultRootPath(), {"plans"}, isStoreName), journalFolder_(std::move(journalFolder)) {}

fs::path BulkHandoffStore::defaultRootPath() { return AgentRequestStore::defaultRootPath() / "bulk"; }

// Built from the default root, not from a root given to the constructor.
fs::path BulkHandoffStore::legacyHomeJournalDirectory() { return defaultRootPath() / "journal"; }

bool BulkHandoffStore::isJournalName(std::string_view name) {
    // 5 is the length of ".json". The suffix test has to come first, so that a shorter name never
    // reaches the subtraction.
    return name.ends_with(".json") && isPlanStem(name.substr(0, name.size() - 5));
}

// Judges a file by name and content together: each whole line must carry the journal schema and
// the digest spelled by the file name. It answers false, not an exception, for a wrong name or an
// oversized file.
bool BulkHandoffStore::decodesAsJournal(std::string_view name, ByteView bytes) {
    if (!isJournalName(name) || bytes.size() > maximumJournalBytes) return false;
    const std::string digest = "sha256:" + std::string(name.substr(0, name.size() - 5));
    // The last line of a journal a crash cut short is not a row, and not a refusal either.
    std::size_t whole = bytes.size();
    while (whole > 0 && bytes[whole - 1] != '\n') --whole;
    // whole now ends just after the last newline: with 10 bytes and the last newline at index 6 it
    // is 7, and the three bytes behind it are ignored. The flag is only ever lowered, so one bad
    // line decides the result even if later lines are good.
    bool every = true;
    JSONLines::forEachLine(bytes.first(whole), [&](std::string_view line) {
        try {
            const nlohmann::json json = BridgeJSON::decode(line);
            if (BridgeJSON::requiredString(json, "schemaVersion") != BulkHandoffJournal::schemaVersionLabel ||
                BridgeJSON::requiredString(json, "digest") != digest)
                every = false;
            (void)BulkHandoffJournalEntry::decode(BridgeJSON::requiredMember(json, "entry"));
        } catch (const std::exception&) {
            // Malformed JSON or a missing member arrives here as an exception and becomes a plain
            // false, so the caller needs no handling of its own.
            every = false;
        }
    });
    return every;
}

fs::path BulkHandoffStore::journalDirectoryPath() const { return ProtectedFolder::pathOf(journalFolder_); }

// digestStem() doubles as the check on the digest, so the path is built only from one that passed
// it.
fs::path BulkHandoffStore::planFile(std::string_view digest) const {
    return queue_.folder("plans") / (BulkHandoffPlanRequest::digestStem(digest) + ".json");
}
std::string BulkHandoffStore::journalName(std::string_view digest) { return BulkHandoffPlanRequest::digestStem(digest) + ".json"; }
void BulkHandoffStore::prepare() const { queue_.prepare(); }

void BulkHandoffStore::savePlan(const ResolvedBulkHandoffPlan& plan, BridgeDate now) const {
    plan.validate();
    prepare();
    const Bytes bytes = plan.encoded();
    const fs::path target = planFile(plan.digest);
    // Saving the same plan again changes nothing: identical bytes return before the journal is
    // touched, which keeps any progress recorded there. Writing the journal again at that point
    // would reset it.
    if (const auto existing = HomeFiles::readIfExists(target, maximumDocumentBytes)) {
        if (*existing == bytes) return;
        throw BulkProtocolError::invalid("A different bulk plan is already stored under this digest");
    }
    // The journal first: a plan in the home without one reads as all pending, never the reverse.
    ProtectedFolder::open(journalFolder_).writeAtomically(journalName(plan.digest), BulkHandoffJournal(plan, now).lines());
    // Written last, because the check above goes by the plan file. If this write fails, a repeated
    // call finds no plan and starts over with a fresh journal.
    SecureQueueFiles::writeSecure(bytes, target);
}

std::optional<ResolvedBulkHandoffPlan> BulkHandoffStore::plan(std::string_view digest) const {
    // Worked out before prepare(), so a malformed digest throws before any folder is touched.
    const fs::path file = planFile(digest);
    prepare();
    const auto bytes = HomeFiles::readIfExists(file, maximumDocumentBytes);
    if (!bytes) return std::nullopt;
    ResolvedBulkHandoffPlan stored = decodeFile<ResolvedBulkHandoffPlan>(*bytes);
    stored.validate();
    // The plan's own validate() cannot know which file it came from; this catches a valid plan
    // lying under another plan's name.
    if (stored.digest != digest) throw BulkProtocolError::invalid("The stored bulk plan does not match its digest");
    return stored;
}

// Reading does not create the journal folder. A missing folder and a missing file both give an
// empty result, while content that does not fold for this digest is not passed off as absence.
std::optional<BulkHandoffJournal> BulkHandoffStore::journal(std::string_view digest) const {
    const std::string name = journalName(digest);
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(journalFolder_);
    if (!folder) return std::nullopt;
    const auto bytes = folder->readOwnPrivateIfExists(name, maximumJournalBytes);
    if (!bytes) return std::nullopt;
    return BulkHandoffJournal::fold(digest, *bytes);
}

void BulkHandoffStore::saveJournal(const BulkHandoffJournal& journal) const {
    const std::string name = journalName(journal.digest);
    const ProtectedFolder folder = ProtectedFolder::open(journalFolder_);
    // Kept in a named variable so that the lock lasts until the method returns. It has to span the
    // read, the comparison and the appends, or two writers could both decide from the same old
    // content.
    const FileDescriptor lock = folder.lockFile(journalLockFileName);
    const auto bytes = folder.readOwnPrivateIfExists(name, maximumJournalBytes);
    if (!bytes) {
        folder.writeAtomically(name, journal.lines());
        return;
    }
    const BulkHandoffJournal current = BulkHandoffJournal::fold(journal.digest, *bytes);
    for (const BulkHandoffJournalEntry& entry : journal.entries) {
        const auto known = current.entry(entry.rowId);
        // The attempt count tells new entries from known ones. With 2 stored, an incoming 1 or 2
        // is skipped and 3 is appended, so a changed state is recorded only if its attempts have
        // risen as well.
        if (known && known->attempts >= entry.attempts) continue;
        // One row a write, each fsynced: a crash loses at most the row being written.
        AppendLogFile::appendLines(folder.files(), name, BulkHandoffJournal::line(journal.digest, entry));
    }
}

void BulkHandoffStore::removePlan(std::string_view digest) const {
    const fs::path plan = planFile(digest);
    const std::string journal = journalName(digest);
    prepare();
    // The plan goes before its journal. An interruption in between leaves a journal without a
    // plan; the other order would leave a plan whose finished rows look pending again.
    removeFile(plan);
    if (const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(journalFolder_)) (void)folder->remove(journal);
}

// Works from file names alone and opens no plan, so a digest listed here can still make plan()
// throw. Sorting makes the result independent of folder order.
std::vector<std::string> BulkHandoffStore::planDigests() const {
    prepare();
    std::vector<std::string> digests;
    for (const std::string& name : HomeFolder::open(queue_.folder("plans")).names()) {
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        const std::string stem = name.substr(0, name.size() - 5);
        if (isPlanStem(stem)) digests.push_back("sha256:" + stem);
    }
    std::sort(digests.begin(), digests.end());
    return digests;
}

void BulkHandoffStore::enqueue(const BulkHandoffRequest& request, BridgeDate now) const {
    request.validate(now, false);
    prepare();
    // This loads and validates the stored plan, so a damaged one stops the request here instead of
    // after it has been claimed.
    if (!plan(request.digest)) throw BulkProtocolError::invalid("No accepted bulk plan is stored for this digest; submit the plan first");
    // Looks in each place a request passes through, so an id stays taken until its receipt has
    // been removed.
    if (entryExists(queue_.inboxFile(request.id)) || entryExists(queue_.activeFile(request.id)) ||
        entryExists(queue_.receiptFile(request.id))) {
        throw BulkProtocolError::invalid("The bulk handoff request ID is already in use");
    }
    SecureQueueFiles::writeSecure(request.encoded(), queue_.inboxFile(request.id));
}

bool BulkHandoffStore::hasWaitingRequest() const noexcept { return queue_.hasWaitingRequest(); }

// Reports what the journal knows about each plan row, in plan order. A rejected status gives no
// rows because validate() refuses them there, and a missing plan or journal gives none either. A
// row without a journal entry is reported as pending.
std::vector<BulkHandoffRowReceipt> BulkHandoffStore::rowReceiptsForTerminalOutcome(const BulkHandoffRequest& request,
                                                                                   BulkHandoffStatus status) const {
    if (status == BulkHandoffStatus::rejected) return {};
    const auto stored = plan(request.digest);
    if (!stored) return {};
    prepare();
    const auto journal = this->journal(request.digest);
    if (!journal) return {};
    std::vector<BulkHandoffRowReceipt> rows;
    rows.reserve(stored->rows.size());
    for (const ResolvedBulkHandoffRow& row : stored->rows) {
        const auto entry = journal->entry(row.rowId);
        const BulkHandoffRowState state = entry ? entry->state : BulkHandoffRowState::pending;
        // True only if an entry exists, since a missing one yields pending; that is why entry can
        // be dereferenced below. The ids are dropped for other states because the receipt's
        // validate() would refuse them.
        const bool completed = state == BulkHandoffRowState::completed;
        rows.emplace_back(row, state, completed ? entry->keyId : std::nullopt, completed ? entry->transactionId : std::nullopt,
                          entry ? entry->message : std::nullopt);
    }
    return rows;
}

// Returns the requests fit to run and settles the others on the way. A file with a bad name,
// unreadable content or a mismatched id is deleted without an answer; one that decodes but fails
// validation is answered with a receipt. Trouble with the content of one file does not end the
// scan.
std::vector<BulkHandoffStore::Entry> BulkHandoffStore::validRequests(const fs::path& folderPath, BridgeDate now) const {
    std::vector<Entry> result;
    for (const std::string& name : HomeFolder::open(folderPath).names()) {
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        const fs::path file = folderPath / name;
        const std::string stem = name.substr(0, name.size() - 5);
        if (!AgentSecretRequest::isValidID(stem)) {
            removeIgnoringFailure(file);
            continue;
        }
        BulkHandoffRequest request;
        try {
            const auto bytes = HomeFiles::readIfExists(file, maximumDocumentBytes);
            // Claimed, answered or withdrawn since it was listed.
            if (!bytes) continue;
            request = decodeFile<BulkHandoffRequest>(*bytes);
        } catch (const std::exception&) {
            removeIgnoringFailure(file);
            continue;
        }
        // "The bulk request filename does not match its ID": nobody is answered for it.
        if (request.id != stem) {
            removeIgnoringFailure(file);
            continue;
        }
        std::string failure;
        try {
            request.validate(now, false);
            result.push_back(Entry{std::move(request), file});
            continue;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The clock alone picks the status, whatever rule failed: a request with an unsupported
        // schema that is also past its expiry is answered as expired, not rejected.
        const BulkHandoffStatus status = request.expiresAt <= now ? BulkHandoffStatus::expired : BulkHandoffStatus::rejected;
        std::vector<BulkHandoffRowReceipt> rows;
        // A damaged plan or journal costs only the row details; the request is still answered,
        // with an empty list.
        try {
            rows = rowReceiptsForTerminalOutcome(request, status);
        } catch (const std::exception&) {
            rows.clear();
        }
        std::optional<ResolvedBulkHandoffPlan> stored;
        try {
            stored = plan(request.digest);
        } catch (const std::exception&) {
        }
        // A receipt takes its digest, requester and dryRun from a plan, so a minimal one is filled
        // in when none can be loaded. The requester must be valid display text, or finish() would
        // refuse the receipt.
        if (!stored) {
            stored = ResolvedBulkHandoffPlan{};
            stored->digest = request.digest;
            stored->requester = "Vantle";
            stored->dryRun = false;
        }
        // finish() validates the receipt, so some requests cannot be answered. One created 100000
        // seconds ago exceeds the 90000-second completion limit, for example; its file is then
        // removed, which keeps it from failing again on each scan.
        try {
            finish(BulkHandoffReceipt(request, *stored, status, std::move(rows), ProjectKeyText::prefix(failure, 500), now));
        } catch (const std::exception&) {
            removeIgnoringFailure(file);
        }
    }
    return result;
}

std::optional<BulkHandoffRequest> BulkHandoffStore::claimNext(BridgeDate now) const {
    prepare();
    // Oldest first, with the id breaking ties, so requests created at the same moment still have
    // one fixed order.
    const auto order = [](const Entry& a, const Entry& b) {
        if (a.request.createdAt != b.request.createdAt) return a.request.createdAt < b.request.createdAt;
        return a.request.id < b.request.id;
    };
    // Claimed requests come before waiting ones, so one whose run was interrupted is handed out
    // again. Calling twice without finish() therefore returns the same request for as long as it
    // stays valid.
    auto active = validRequests(queue_.folder("active"), now);
    std::stable_sort(active.begin(), active.end(), order);
    if (!active.empty()) return std::move(active.front().request);
    auto waiting = validRequests(queue_.folder("inbox"), now);
    std::stable_sort(waiting.begin(), waiting.end(), order);
    if (waiting.empty()) return std::nullopt;
    Entry& next = waiting.front();
    const fs::path destination = queue_.activeFile(next.request.id);
    try {
        // A plain rename would silently replace a claimed file of the same name.
        HomeFiles::renameNoReplace(next.file, destination);
        setPrivateFileMode(destination);
    } catch (const SystemError& error) {
        // A file with this id is already in the active folder. The empty result ends this attempt
        // only and does not mean that the inbox is empty.
        if (isAlreadyExists(error)) return std::nullopt;
        throw;
    }
    return std::move(next.request);
}

void BulkHandoffStore::requestCancellation(std::string_view id) const { queue_.requestCancellation(id); }

bool BulkHandoffStore::cancellationRequested(std::string_view id) const { return queue_.cancellationRequested(id); }

bool BulkHandoffStore::requestArtifactsRemain(std::string_view id) const { return queue_.requestArtifactsRemain(id); }

// Validation runs before anything is filed, so the status, counts and rows must already agree when
// a receipt gets here.
void BulkHandoffStore::finish(const BulkHandoffReceipt& receipt) const {
    receipt.validate();
    prepare();
    queue_.fileReceipt(receipt.id, receipt.encoded(), maximumDocumentBytes, "A different terminal receipt already exists for this batch");
}

void BulkHandoffStore::recoverPendingReceipt(std::string_view id) const { queue_.recoverPendingReceipt(id); }

std::optional<BulkHandoffReceipt> BulkHandoffStore::receipt(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    prepare();
    // Has to precede the read: a receipt whose placing was cut short may still lie under its
    // pending name and would otherwise be reported as missing.
    recoverPendingReceipt(id);
    const auto bytes = HomeFiles::readIfExists(queue_.receiptFile(id), maximumDocumentBytes);
    if (!bytes) return std::nullopt;
    BulkHandoffReceipt stored = decodeFile<BulkHandoffReceipt>(*bytes);
    stored.validate();
    if (stored.id != id) throw BulkProtocolError::invalid("The bulk receipt filename does not match its ID");
    return stored;
}

void BulkHandoffStore::removeReceipt(std::string_view id) const { queue_.removeReceipt(id); }

void BulkHandoffStore::acknowledgeReceipt(std::string_view id) const {
    // receipt() also validates what it loads, so a damaged or mismatched receipt throws here and
    // nothing is removed.
    if (!receipt(id)) throw BulkProtocolError::invalid("The bulk receipt does not exist");
    // The receipt goes last. If removing the request's files fails, the receipt is still there and
    // the acknowledgement can be repeated.
    queue_.removeRequestArtifacts(id);
    removeReceipt(id);
}

}  // namespace vantle
