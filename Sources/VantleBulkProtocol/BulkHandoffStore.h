#pragma once

// The bulk folder tree the command-line tool and the app share: accepted plans with their
// journals, bulk requests, cancellation markers and terminal receipts. No daemon and no lock
// around the requests: a request changes owner by one rename (inbox to active), and a receipt is
// put in place by one rename.
//
//   plans/<stem>.json          a resolved plan, named by its digest's 64 hex digits  (savePlan)
//   journal/<stem>.json        its per-row journal, append-only JSON lines     (savePlan, saveJournal)
//   inbox/<id>.json            a waiting request                              (enqueue)
//   active/<id>.json           the request once the app claimed it            (claimNext)
//   cancellations/<id>.cancel  the requester wants the handoff cancelled      (requestCancellation)
//   receipts/.<id>.pending     a receipt being put in place                   (finish)
//   receipts/<id>.json         the terminal receipt                           (finish)
//
// Every folder is private (0700) and reached from the home by descriptor, never through a link;
// every file is written whole and atomically (0600), except the journal, which grows by appended
// lines under its own lock, each append fsynced.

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
    // A missing root means defaultRootURL(); creates nothing.
    explicit BulkHandoffStore(std::optional<std::filesystem::path> rootURL = std::nullopt);

    // The agent bridge root and "bulk".
    static std::filesystem::path defaultRootURL();
    const std::filesystem::path& rootURL() const noexcept { return queue_.root(); }

    // The root, then "plans", "journal", "inbox", "active", "cancellations", "receipts".
    void prepare() const;

    // Stores a validated plan and a fresh journal; the same plan again keeps its journal; another
    // plan under the same digest is refused.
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
    std::filesystem::path journalFile(std::string_view digest) const;

    std::vector<Entry> validRequests(const std::filesystem::path& folder, BridgeDate now) const;
    void recoverPendingReceipt(std::string_view id) const;
    std::vector<BulkHandoffRowReceipt> rowReceiptsForTerminalOutcome(const BulkHandoffRequest& request, BulkHandoffStatus status) const;

    RequestQueueFolders queue_;
};

}  // namespace vantle
