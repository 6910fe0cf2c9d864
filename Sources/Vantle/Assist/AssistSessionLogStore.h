#pragma once

// The assist session log: every SSH session the embedded server served for a grant, in
// "sessions.json" of the assist store folder, newest first, at most 500 entries, 0600. The tunnel
// daemon writes it from the server's session events; the app's Access window and update checks
// read it. Every read and every read-modify-write holds the store lock ".sessions.lock"
// ("assist session log"); a damaged file is never repaired, so every operation then fails and the
// daemon holds assist down rather than serve sessions it cannot account for.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/DocumentFields.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class AssistSessionKind { command, fileTransfer, interactive };

constexpr auto enumNames(AssistSessionKind) {
    return std::to_array<EnumName<AssistSessionKind>>({
        {AssistSessionKind::command, "command"},
        {AssistSessionKind::fileTransfer, "file-transfer"},
        {AssistSessionKind::interactive, "interactive"},
    });
}

// One session. `id` is "<helper instance id>:<session number>", unique in the log.
struct AssistSessionLogEntry {
    std::string id;
    std::string requesterName;
    BridgeDate openedAt;
    std::optional<BridgeDate> lastActivityAt;
    std::optional<BridgeDate> closedAt;
    std::optional<BridgeDate> interruptedAt;
    // Each kind at most once, ascending by raw text; as their raw names in the file, a name that
    // is no kind refused as corrupted "kinds".
    std::vector<AssistSessionKind> kinds;

    static constexpr auto fields() {
        using DocumentFields::field;
        using E = AssistSessionLogEntry;
        return std::make_tuple(field("id", &E::id), field("requesterName", &E::requesterName), field("openedAt", &E::openedAt),
                               field("lastActivityAt", &E::lastActivityAt), field("closedAt", &E::closedAt),
                               field("interruptedAt", &E::interruptedAt), field("kinds", &E::kinds));
    }

    // A session is open until it is closed or found interrupted.
    bool isOpen() const { return !closedAt && !interruptedAt; }
    friend bool operator==(const AssistSessionLogEntry&, const AssistSessionLogEntry&) = default;
};

class AssistSessionLogStore {
public:
    static constexpr std::string_view fileName = "sessions.json";
    static constexpr std::string_view lockFileName = ".sessions.lock";
    static constexpr std::string_view lockDescription = "assist session log";
    static constexpr std::size_t maximumEntries = 500;

    // The log in `directory`, or in the assist store folder (assistStoreDefaultDirectory()) when
    // none is given. Reads and creates nothing.
    explicit AssistSessionLogStore(std::optional<std::filesystem::path> directory);
    virtual ~AssistSessionLogStore() = default;

    // The folder of the log and of its lock file.
    virtual const std::filesystem::path& directoryPath() const { return directory_; }
    // Creates the folder 0700 when absent and sets it back to 0700; AssistError::io
    // "Assist session-log path is not a directory" when something else is at the path.
    virtual void secureDirectory();
    // The entries, newest first (stable by openedAt). Reads only: the caller holds the store lock.
    // Throws when the log cannot be read or decoded; an absent file reads as no entries.
    virtual std::vector<AssistSessionLogEntry> entries();

    // secureDirectory(), then entries() under the store lock.
    std::vector<AssistSessionLogEntry> readEntries();

    // The writing operations: each secures the folder and runs its change under the store lock;
    // a change rewrites the whole file (sorted newest first, capped at 500), no change writes
    // nothing. Every failure throws, and a damaged file is left as it is.
    //
    // Adds an open entry; false, writing nothing, when any entry has the id.
    bool recordOpened(const std::string& id, const std::string& requesterName, BridgeDate at);
    // Sets lastActivityAt and adds the kind, on the open entry of the id only.
    void recordActivity(const std::string& id, AssistSessionKind kind, BridgeDate at);
    // Closes the open entry of the id (never before its opening).
    void recordClosed(const std::string& id, BridgeDate at);
    // Closes every open entry whose id begins with "<helperInstanceId>:".
    void closeSessions(const std::string& helperInstanceId, BridgeDate at);
    // Marks every open entry interrupted: an earlier daemon left it and its end was never seen.
    void markOrphanedSessionsInterrupted(BridgeDate at);

    static BridgeJSONValue toJSON(const AssistSessionLogEntry& entry) { return DocumentFields::encode(entry); }
    // Throws DocumentError for a missing required key, an unknown kind or a time in
    // another form.
    static AssistSessionLogEntry decode(const nlohmann::json& object) { return DocumentFields::decode<AssistSessionLogEntry>(object); }

protected:
    // For a log that serves its own reads (a test's scripted log).
    AssistSessionLogStore() = default;

private:
    bool mutate(const std::function<bool(std::vector<AssistSessionLogEntry>&)>& change);
    void persistUnlocked(const std::vector<AssistSessionLogEntry>& list);

    std::filesystem::path directory_;
};

}  // namespace vantle
