/*
 * Holds the assist grants and the session history for display, and signals its observers when
 * either is replaced. reloadGrants swaps in the unexpired grants and then refreshes the history,
 * even when the grants could not be read. grantSummaries filters by the host's clock again at each
 * call, because a grant may expire between two reloads.
 */
#include "Vantle/Intake/AssistDesk.h"

#include "Vantle/Assist/AssistGrantStore.h"

#include "VantleDocuments/StoreFileLock.h"

#include <algorithm>

namespace vantle {

namespace {

constexpr std::string_view sessionHistoryUnreadable = "Session history could not be read. Assist access is unavailable.";

}  // namespace

AssistDesk::AssistDesk(DeskHost& host, std::shared_ptr<AssistSessionLogStore> store, std::optional<std::filesystem::path> grantsFolder)
    : host_(host), store_(std::move(store)), grantsFolder_(std::move(grantsFolder)) {
    if (store_) return;
    try {
        store_ = std::make_shared<AssistSessionLogStore>(std::nullopt);
    } catch (const std::exception&) {
        // No home folder: there is no log to read, and each refresh says so.
    }
}

void AssistDesk::reloadGrants(BridgeDate now) {
    std::vector<StoredAssistGrant> grants;
    try {
        grants = (grantsFolder_ ? AssistGrantStore(*grantsFolder_) : AssistGrantStore()).loadWithoutLock();
    } catch (const std::exception&) {
        // A grant list that cannot be read shows none rather than a stale one.
        grants.clear();
    }
    std::erase_if(grants, [now](const StoredAssistGrant& grant) { return grant.expiresAt <= now; });
    setGrants(std::move(grants));
    refreshSessionLog();
}

// With now at 50, grants of one requester ending at 40, 100 and 200 give one summary that ends at
// 200 and lists the request ids of the last two. Requesters are told apart by name alone, so two
// with the same name share a summary.
std::vector<AssistGrantSummary> AssistDesk::grantSummaries() const {
    const BridgeDate current = host_.now();
    std::vector<AssistGrantSummary> summaries;
    for (const StoredAssistGrant& grant : grants_) {
        if (grant.expiresAt <= current) continue;
        auto found = std::find_if(summaries.begin(), summaries.end(),
                                  [&](const AssistGrantSummary& s) { return s.requesterName == grant.requesterName; });
        if (found == summaries.end()) {
            summaries.push_back(AssistGrantSummary{grant.requesterName, grant.expiresAt, {grant.requestId}});
        } else {
            found->expiresAt = std::max(found->expiresAt, grant.expiresAt);
            found->requestIds.push_back(grant.requestId);
        }
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const AssistGrantSummary& a, const AssistGrantSummary& b) { return a.requesterName < b.requesterName; });
    return summaries;
}

// Signals a change even when the new list equals the old one, unlike the session log below.
void AssistDesk::setGrants(std::vector<StoredAssistGrant> grants) {
    grants_ = std::move(grants);
    changed(Property::activeAssistGrants);
}

void AssistDesk::refreshSessionLog() {
    std::optional<std::vector<AssistSessionLogEntry>> read;
    if (auto store = store_) {
        try {
            // Comes before the lock, whose file lies in this same directory.
            store->secureDirectory();
            read = StoreFileLock::withExclusiveLock(store->directoryPath(), ".sessions.lock", "assist session log",
                                                    [&] { return store->entries(); });
        } catch (...) {
            read.reset();
        }
    }
    // A partial or stale history would mislead: an unreadable one shows none, and says why.
    std::vector<AssistSessionLogEntry> log = read ? std::move(*read) : std::vector<AssistSessionLogEntry>{};
    // An empty history and an unreadable one both give an empty log; only this text tells them
    // apart, which is why the comparison below covers both fields.
    std::optional<std::string> issue = read ? std::nullopt : std::optional<std::string>(sessionHistoryUnreadable);
    // The runtime reads it every 5 s: an unchanged log wakes no view.
    if (log == sessionLog_ && issue == sessionLogIssue_) return;
    sessionLog_ = std::move(log);
    sessionLogIssue_ = std::move(issue);
    // Both fields are already set when the first change is signalled, so an observer that reads
    // them then sees a matching pair.
    changed(Property::assistSessionLog);
    changed(Property::assistSessionLogIssue);
}

}  // namespace vantle
