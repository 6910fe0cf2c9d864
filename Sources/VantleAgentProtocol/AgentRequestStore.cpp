#include "VantleAgentProtocol/AgentRequestStore.h"

#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <cerrno>

namespace vantle {

namespace fs = std::filesystem;

namespace {

// Requests and receipts are small (a plan carries at most 25 rows); anything far larger is not
// one of ours and is not read into memory.
constexpr std::size_t maximumDocumentBytes = 1024 * 1024;

constexpr const char* cancelledMessage = "The requesting agent cancelled or stopped waiting";

// An entry exists when lstat finds it: a symbolic link in a queue folder counts as present and
// is never followed. Every queue file is reached from the home by descriptor, never through a
// link on the way.
bool entryExists(const fs::path& path) { return HomeFiles::entryExists(path); }

void setPrivateFileMode(const fs::path& file) { HomeFiles::setFileMode(file, PrivateFiles::fileMode); }

// The names the bridge's queue folders hold: requests and receipts ("<id>.json"), cancellations
// ("<id>.cancel") and receipts being put in place (".<id>.pending"). Nothing else there is
// ever removed.
bool isBridgeName(std::string_view name) {
    if (SecureQueueFiles::isQueueDocumentName(name)) return true;
    if (!name.empty() && name.front() != '.' && name.size() > 7 && name.ends_with(".cancel")) return true;
    return name.size() > 9 && name.front() == '.' && name.ends_with(".pending");
}

bool removeFile(const fs::path& file) { return HomeFiles::remove(file, isBridgeName); }

void removeIgnoringFailure(const fs::path& file) noexcept {
    try {
        removeFile(file);
    } catch (...) {
    }
}

bool isAlreadyExists(const SystemError& error) noexcept { return error.errorNumber() == EEXIST; }

}  // namespace

AgentRequestStore::AgentRequestStore(std::optional<fs::path> rootPath)
    : queue_(rootPath ? std::move(*rootPath) : defaultRootPath(), {}, isBridgeName), waiting_(std::make_shared<WaitingListing>()) {}

fs::path AgentRequestStore::defaultRootPath() { return UserFolders::vantleSupport() / "AgentBridge" / "v1"; }

void AgentRequestStore::prepare() const { queue_.prepare(); }

void AgentRequestStore::enqueue(const AgentSecretRequest& request, BridgeDate now) const {
    request.validate(now, false);
    prepare();
    if (entryExists(queue_.inboxFile(request.id)) || entryExists(queue_.activeFile(request.id)) ||
        entryExists(queue_.receiptFile(request.id))) {
        throw AgentBridgeError::invalid("The agent request ID is already in use");
    }
    SecureQueueFiles::writeSecure(request.encoded(), queue_.inboxFile(request.id));
    VANTLE_CRASH_POINT("enqueue.afterWrite");
}

bool AgentRequestStore::hasWaitingRequest() const noexcept { return queue_.hasWaitingRequest(); }

AgentSecretReceipt AgentRequestStore::storeReceipt(const AgentSecretRequest& request, AgentRequestTerminalStatus status,
                                                   std::string_view message, BridgeDate now) {
    // The completion time is held inside the window a receipt may claim, so that the waiter is
    // answered whatever the clocks say: a request dated ahead of this clock (refused for that very
    // reason) is answered as completed at its own creation time, and one found long after it lapsed
    // (the app was not running) as completed at the latest time its receipt may name.
    const BridgeDate completedAt = std::clamp(now, request.createdAt, request.createdAt + AgentSecretReceipt::maximumCompletionDelay);
    // The receipt's message cleaning keeps the first 500 characters of a failure's sentence.
    return ReceiptBuilder(request, status).message(std::string(message)).build(completedAt);
}

AgentRequestStore::RequestFileReading AgentRequestStore::readRequestFile(ByteView bytes, std::string_view stem, BridgeDate now) {
    RequestFileReading reading;
    std::string failure;
    try {
        reading.request = AgentSecretRequest::decode(bytes);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (reading.request) {
        // "The agent request filename does not match its ID": the file is not this id's request,
        // so nobody is answered for it.
        if (reading.request->id != stem) reading.request.reset();
        return reading;
    }
    // The file's name is a valid request id, so its waiter can be answered when the document still
    // names the fields a receipt copies; otherwise the file is only removed.
    try {
        const auto json = BridgeJSON::decode(bytes);
        if (!json.is_object()) return reading;
        if (const auto* id = BridgeJSON::optionalMember(json, "id")) {
            if (!id->is_string() || id->get<std::string>() != stem) return reading;
        }
        AgentSecretRequest shell;
        shell.id = std::string(stem);
        shell.createdAt = BridgeJSON::requiredDate(json, "createdAt");
        shell.project = BridgeJSON::requiredString(json, "project");
        shell.requester = BridgeJSON::requiredString(json, "requester");
        if (const auto* kind = BridgeJSON::optionalMember(json, "kind")) {
            if (kind->is_string()) {
                if (auto parsed = fromRawValue<AgentRequestKind>(kind->get<std::string>())) shell.kind = *parsed;
            }
        }
        AgentSecretReceipt rejection = storeReceipt(shell, AgentRequestTerminalStatus::rejected, failure, now);
        rejection.validate();
        reading.rejection = std::move(rejection);
    } catch (const std::exception&) {
        // Nothing to answer with: the waiter runs into its own deadline.
    }
    return reading;
}

AgentSecretReceipt AgentRequestStore::readReceiptFile(ByteView bytes, std::string_view id) {
    AgentSecretReceipt receipt = AgentSecretReceipt::decode(bytes);
    receipt.validate();
    if (receipt.id != id) throw AgentBridgeError::invalid("The agent receipt filename does not match its ID");
    return receipt;
}

std::optional<AgentRequestStore::Entry> AgentRequestStore::validRequest(const fs::path& file, BridgeDate now) const {
    const std::string stem = file.stem().string();
    if (!AgentSecretRequest::isValidID(stem)) {
        removeIgnoringFailure(file);
        return std::nullopt;
    }
    std::optional<Bytes> bytes;
    try {
        bytes = HomeFiles::read(file, maximumDocumentBytes);
    } catch (const SystemError& error) {
        // Claimed, answered or withdrawn since it was listed: nothing left to do for it.
        if (error.errorNumber() == ENOENT) return std::nullopt;
        removeIgnoringFailure(file);
        return std::nullopt;
    } catch (const std::exception&) {
        // Not a file the store can read (too large, a link): nothing to answer with.
        removeIgnoringFailure(file);
        return std::nullopt;
    }
    RequestFileReading reading = readRequestFile(*bytes, stem, now);
    if (!reading.request) {
        if (reading.rejection) {
            try {
                finish(*reading.rejection);
            } catch (...) {
                // Nothing answered: the waiter runs into its own deadline.
            }
        }
        removeIgnoringFailure(file);
        return std::nullopt;
    }
    AgentSecretRequest& request = *reading.request;

    std::optional<std::string> failure;
    try {
        if (entryExists(queue_.cancellationFile(request.id))) {
            finish(storeReceipt(request, AgentRequestTerminalStatus::cancelled, cancelledMessage, now));
            return std::nullopt;
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure) {
        try {
            request.validate(now, false);
            return Entry{std::move(request), file};
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    const auto status = request.expiresAt <= now ? AgentRequestTerminalStatus::expired : AgentRequestTerminalStatus::rejected;
    try {
        finish(storeReceipt(request, status, *failure, now));
    } catch (...) {
        removeIgnoringFailure(file);
    }
    return std::nullopt;
}

std::vector<AgentRequestStore::Entry> AgentRequestStore::validRequests(const fs::path& folderPath, BridgeDate now) const {
    std::vector<Entry> result;
    // Only request files are read: stale temporary and partial files are skipped by name.
    for (const std::string& name : HomeFolder::open(folderPath).names()) {
        if (!SecureQueueFiles::isQueueDocumentName(name)) continue;
        if (auto entry = validRequest(folderPath / name, now)) result.push_back(std::move(*entry));
    }
    std::stable_sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) {
        if (a.request.createdAt != b.request.createdAt) return a.request.createdAt < b.request.createdAt;
        return a.request.id < b.request.id;
    });
    return result;
}

std::optional<AgentSecretRequest> AgentRequestStore::claimNext(BridgeDate now) const {
    prepare();
    auto active = validRequests(queue_.folder("active"), now);
    if (!active.empty()) return std::move(active.front().request);

    std::lock_guard hold(waiting_->lock);
    std::deque<Entry>& waiting = waiting_->entries;
    bool listedNow = false;
    for (;;) {
        if (waiting.empty()) {
            // One listing serves the claims that follow until it is used up; only then is the
            // folder listed (and every request in it read) again.
            if (listedNow) return std::nullopt;
            auto listed = validRequests(queue_.folder("inbox"), now);
            waiting.assign(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
            listedNow = true;
            if (waiting.empty()) return std::nullopt;
        }
        Entry next = std::move(waiting.front());
        waiting.pop_front();
        if (!listedNow) {
            // Listed by an earlier claim: read again now, as a listing would read it.
            auto current = validRequest(next.file, now);
            if (!current) continue;
            next = std::move(*current);
        }
        const fs::path destination = queue_.activeFile(next.request.id);
        try {
            // Plain rename would silently replace a claimed file of the same name.
            HomeFiles::renameNoReplace(next.file, destination);
        } catch (const SystemError& error) {
            if (isAlreadyExists(error)) return std::nullopt;
            // Answered or withdrawn between its reading and the claim.
            if (error.errorNumber() == ENOENT) continue;
            throw;
        }
        VANTLE_CRASH_POINT("claim.afterRename");
        setPrivateFileMode(destination);
        return std::move(next.request);
    }
}

bool AgentRequestStore::isClaimed(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    return entryExists(queue_.activeFile(id));
}

void AgentRequestStore::requestCancellation(std::string_view id) const { queue_.requestCancellation(id); }

bool AgentRequestStore::cancellationRequested(std::string_view id) const { return queue_.cancellationRequested(id); }

bool AgentRequestStore::requestArtifactsRemain(std::string_view id) const { return queue_.requestArtifactsRemain(id); }

void AgentRequestStore::finish(const AgentSecretReceipt& receipt) const {
    receipt.validate();
    prepare();
    queue_.fileReceipt(receipt.id, receipt.encoded(), maximumDocumentBytes, "A different terminal receipt already exists for this request");
}

void AgentRequestStore::recoverPendingReceipt(std::string_view id) const { queue_.recoverPendingReceipt(id); }

std::optional<AgentSecretReceipt> AgentRequestStore::receipt(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    prepare();
    recoverPendingReceipt(id);
    auto bytes = HomeFiles::readIfExists(queue_.receiptFile(id), maximumDocumentBytes);
    if (!bytes) return std::nullopt;
    return readReceiptFile(*bytes, id);
}

void AgentRequestStore::removeReceipt(std::string_view id) const { queue_.removeReceipt(id); }

void AgentRequestStore::acknowledgeReceipt(std::string_view id) const {
    if (!receipt(id)) throw AgentBridgeError::invalid("The agent receipt does not exist");
    queue_.removeRequestArtifacts(id);
    VANTLE_CRASH_POINT("acknowledge.afterRequestFilesRemoved");
    removeFile(queue_.receiptFile(id));
    VANTLE_CRASH_POINT("acknowledge.afterReceiptRemoved");
    removeFile(queue_.pendingReceiptFile(id));
}

}  // namespace vantle
