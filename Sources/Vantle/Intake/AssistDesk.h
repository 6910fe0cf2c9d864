#pragma once

// The desk of assist: the live grants the person gave to requesters (shown one summary per
// requester) and the history of assist sessions, read under the log's store lock. A history that
// cannot be read is shown as none, with the reason, never as a partial or stale list.

#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/PendingRequests.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The properties of the AssistDesk that its windows follow.
enum class AssistDeskProperty { activeAssistGrants, assistSessionLog, assistSessionLogIssue };

constexpr auto enumNames(AssistDeskProperty) {
    return std::to_array<EnumName<AssistDeskProperty>>({
        {AssistDeskProperty::activeAssistGrants, "activeAssistGrants"},
        {AssistDeskProperty::assistSessionLog, "assistSessionLog"},
        {AssistDeskProperty::assistSessionLogIssue, "assistSessionLogIssue"},
    });
}

class AssistDesk : public Observable<AssistDeskProperty> {
public:
    using Property = AssistDeskProperty;

    // `store` is the session log; the one in the assist store folder when absent. `grantsFolder`
    // holds grants.json in a test; the protected folder's when absent.
    AssistDesk(DeskHost& host, std::shared_ptr<AssistSessionLogStore> store,
               std::optional<std::filesystem::path> grantsFolder = std::nullopt);

    // The live grants (expiring after now), one summary per requester, by requester name.
    std::vector<AssistGrantSummary> grantSummaries() const;
    void setGrants(std::vector<StoredAssistGrant> grants);
    // Reloads the live grants from grants.json, read without the store lock (a reader sees the
    // file just before or after a write), then the session history; a missing, unreadable or
    // undecodable file shows no live grant.
    void reloadGrants(BridgeDate now);
    // Reads the session history afresh, under the log's store lock.
    void refreshSessionLog();
    const std::vector<AssistSessionLogEntry>& sessionLog() const { return sessionLog_; }
    const std::optional<std::string>& sessionLogIssue() const { return sessionLogIssue_; }

private:
    DeskHost& host_;
    std::shared_ptr<AssistSessionLogStore> store_;
    std::optional<std::filesystem::path> grantsFolder_;
    std::vector<StoredAssistGrant> grants_;
    std::vector<AssistSessionLogEntry> sessionLog_;
    std::optional<std::string> sessionLogIssue_;
};

}  // namespace vantle
