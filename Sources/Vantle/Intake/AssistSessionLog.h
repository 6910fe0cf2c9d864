#pragma once

// What the vault model reads of the assist session log: the sessions that peers held on this
// machine, as the assist tunnel daemon records them in "sessions.json" of the assist store
// folder, beside the lock file ".sessions.lock". The daemon and its log writer are built with
// the assist tunnel; until then the app's log records no session and reads as empty.

#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

enum class AssistSessionKind { command, fileTransfer, interactive };

// One session, identified by `id`.
struct AssistSessionLogEntry {
    std::string id;
    std::string requesterName;
    BridgeDate openedAt;
    std::optional<BridgeDate> lastActivityAt;
    std::optional<BridgeDate> closedAt;
    std::optional<BridgeDate> interruptedAt;
    std::vector<AssistSessionKind> kinds;

    // A session is open until it is closed or found interrupted.
    bool isOpen() const { return !closedAt && !interruptedAt; }
    friend bool operator==(const AssistSessionLogEntry&, const AssistSessionLogEntry&) = default;
};

// assistStoreDefaultDirectory() is the assist store's own (Vantle/Assist/AssistStoreFolder.h).

class AssistSessionLogStore {
public:
    virtual ~AssistSessionLogStore() = default;
    // The folder of the log and of its lock file.
    virtual const std::filesystem::path& directoryURL() const = 0;
    // Creates the folder owner-only when absent and makes sure it is private; throws when it
    // cannot be created or protected.
    virtual void secureDirectory() = 0;
    // The entries, newest first. Reads only: the caller holds the store lock (".sessions.lock"
    // in directoryURL()). Throws when the log cannot be read or decoded.
    virtual std::vector<AssistSessionLogEntry> entries() = 0;
};

// The log of an installation whose assist tunnel records nothing yet: a real private folder
// (the lock file lives there) and no sessions.
class EmptyAssistSessionLogStore final : public AssistSessionLogStore {
public:
    explicit EmptyAssistSessionLogStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
    const std::filesystem::path& directoryURL() const override { return directory_; }
    void secureDirectory() override;
    std::vector<AssistSessionLogEntry> entries() override { return {}; }

private:
    std::filesystem::path directory_;
};

}  // namespace vantle
