#pragma once

// The bulk folder tree the command-line tool and the app share: accepted plans, bulk requests,
// cancellation markers and terminal receipts; and, in the protected state, the plans' journals.
// No daemon and no lock around the requests: a request changes owner by one rename (inbox to
// active), and a receipt is put in place by one rename.
//
//   plans/<stem>.json          a resolved plan, named by its digest's 64 hex digits  (savePlan)
//   inbox/<id>.json            a waiting request                              (enqueue)
//   active/<id>.json           the request once the app claimed it            (claimNext)
//   cancellations/<id>.cancel  the requester wants the handoff cancelled      (requestCancellation)
//   receipts/.<id>.pending     a receipt being put in place                   (finish)
//   receipts/<id>.json         the terminal receipt                           (finish)
//   <protected>/AgentBridge/v1/bulk/journal/<stem>.json
//                              the plan's per-row journal, append-only JSON lines (savePlan, saveJournal)
//
// The journal says which rows production already got, so it never lies where the person's other
// programs (agents among them) can write: it is in a folder of the user's protected state folder
// (ProtectedFolder.h), reached only by the app, and the tool asks the app's lane for it
// (BulkHandoffJournalLane). A journal an older version left in the home is moved in once at the
// app's start (TrustRecordAdoption) and never read again.
//
// Every home folder is private (0700) and reached from the home by descriptor, never through a
// link; every file is written whole and atomically (0600), except the journal, which grows by
// appended lines under its own lock, each append fsynced.

#include "VantleBulkProtocol/BulkHandoffJournal.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"
#include "VantleAgentProtocol/RequestQueueFolders.h"
#include "VantleBulkProtocol/BulkHandoffReceipt.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class BulkHandoffStore {
public:
    // decision BLK-02
    static constexpr std::string_view defaultJournalFolder = "AgentBridge/v1/bulk/journal";

    // A missing root means defaultRootPath(); the journals are in `journalFolder` of the protected
    // state folder (tests name their own). Creates nothing.
    explicit BulkHandoffStore(std::optional<std::filesystem::path> rootPath = std::nullopt,
                              std::filesystem::path journalFolder = std::filesystem::path(defaultJournalFolder));

    // The agent bridge root and "bulk".
    static std::filesystem::path defaultRootPath();
    const std::filesystem::path& rootPath() const noexcept { return queue_.root(); }
    // Where older versions kept the journals: defaultRootPath() and "journal". Read only by the
    // one-time move at the app's start.
    static std::filesystem::path legacyHomeJournalDirectory();
    // Whether a name in that folder is a journal's ("<64 hex>.json").
    static bool isJournalName(std::string_view name);
    // Whether the bytes are a journal file: every whole line a journal line of the file's digest
    // (a last line a crash cut short passed over). For the one-time move.
    static bool decodesAsJournal(std::string_view name, ByteView bytes);
    static constexpr std::size_t maximumJournalBytes = 64 * 1024 * 1024;
    // <state root>/<uid>/<journal folder>: for reports and tests; never opened by this path.
    std::filesystem::path journalDirectoryPath() const;

    // The root, then "plans", "inbox", "active", "cancellations", "receipts".
    void prepare() const;

    // Stores a validated plan and a fresh journal; the same plan again keeps its journal; another
    // plan under the same digest is refused. The journal's calls throw the protected folder's
    // refusals (ProtectedStateError where the system is not installed with its protected state).
    void savePlan(const ResolvedBulkHandoffPlan& plan, BridgeDate now) const;
    std::optional<ResolvedBulkHandoffPlan> plan(std::string_view digest) const;
    // The journal folded from its lines; not validated against the plan.
    std::optional<BulkHandoffJournal> journal(std::string_view digest) const;
    // Journals every entry that has moved on since the file's last line for its row (more
    // attempts), one line each, each fsynced; an entry already journaled is not written again.
    // Writes the whole journal when there is no journal file.
    void saveJournal(const BulkHandoffJournal& journal) const;
    void removePlan(std::string_view digest) const;
    std::vector<std::string> planDigests() const;

    void enqueue(const BulkHandoffRequest& request, BridgeDate now) const;
    bool hasWaitingRequest() const noexcept;
    std::optional<BulkHandoffRequest> claimNext(BridgeDate now) const;
    void requestCancellation(std::string_view id) const;
    bool cancellationRequested(std::string_view id) const;
    bool requestArtifactsRemain(std::string_view id) const;
    void finish(const BulkHandoffReceipt& receipt) const;
    std::optional<BulkHandoffReceipt> receipt(std::string_view id) const;
    void removeReceipt(std::string_view id) const;
    void acknowledgeReceipt(std::string_view id) const;

private:
    struct Entry {
        BulkHandoffRequest request;
        std::filesystem::path file;
    };

    std::filesystem::path planFile(std::string_view digest) const;
    static std::string journalName(std::string_view digest);

    std::vector<Entry> validRequests(const std::filesystem::path& folder, BridgeDate now) const;
    void recoverPendingReceipt(std::string_view id) const;
    std::vector<BulkHandoffRowReceipt> rowReceiptsForTerminalOutcome(const BulkHandoffRequest& request, BulkHandoffStatus status) const;

    RequestQueueFolders queue_;
    std::filesystem::path journalFolder_;
};

}  // namespace vantle
