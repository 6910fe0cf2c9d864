#pragma once

// The supervisor of the embedded SSH server inside the tunnel daemon: starts vt-assistd with the
// live grants, checks its start-up receipt (port, pinned host key, sftp backend) and that SSH
// answers on the port, turns its event lines into session events for a handler on a reader
// thread of its own, and stops it (closing its standard input, then SIGTERM, then SIGKILL).
// AssistEmbeddedServerProbe reads the banner a loopback port sends first.

#include "Vantle/Assist/AssistEmbeddedServer.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantle {

struct AssistEmbeddedServerEvent {
    enum class Case { opened, activity, closed, helperStopped };
    Case kind = Case::closed;
    std::string id;                                              // opened, activity, closed: "<helper instance id>:<n>"
    std::string grantId;                                         // opened
    AssistSessionKind sessionKind = AssistSessionKind::command;  // activity
    std::string helperInstanceId;                                // helperStopped

    static AssistEmbeddedServerEvent opened(std::string id, std::string grantId) {
        return {Case::opened, std::move(id), std::move(grantId), {}, {}};
    }
    static AssistEmbeddedServerEvent activity(std::string id, AssistSessionKind kind) {
        return {Case::activity, std::move(id), {}, kind, {}};
    }
    static AssistEmbeddedServerEvent closed(std::string id) { return {Case::closed, std::move(id), {}, {}, {}}; }
    static AssistEmbeddedServerEvent helperStopped(std::string instance) { return {Case::helperStopped, {}, {}, {}, std::move(instance)}; }
    friend bool operator==(const AssistEmbeddedServerEvent&, const AssistEmbeddedServerEvent&) = default;
};

namespace AssistEmbeddedServerProbe {
// What the listener on 127.0.0.1:<port> sends first, at most 64 bytes as text (invalid UTF-8
// repaired); nothing when nothing arrives within the time-out. Nothing is ever sent.
std::optional<std::string> banner(int port, std::chrono::milliseconds timeout);
}  // namespace AssistEmbeddedServerProbe

class AssistEmbeddedServerProcess {
public:
    using EventHandler = std::function<void(const AssistEmbeddedServerEvent&)>;

    struct Configuration {
        // The server executable; AssistEmbeddedServer::executablePath() when absent.
        std::function<std::optional<std::filesystem::path>()> executable;
        // Holds the host-key seed; AssistKeychain::defaultStore() when absent.
        std::shared_ptr<KeychainStore> keychain;
        // HOME and USER of the server; the user database's when absent.
        std::optional<std::filesystem::path> home;
        std::optional<std::string> user;
    };

    static constexpr std::chrono::milliseconds receiptTimeout{5000};
    static constexpr std::chrono::milliseconds bannerTimeout{1500};

    // The daemon's one supervisor, with the default configuration. Never destroyed.
    static AssistEmbeddedServerProcess& shared();

    explicit AssistEmbeddedServerProcess(Configuration configuration);
    // Stops the server and waits for its reader to deliver helperStopped.
    ~AssistEmbeddedServerProcess();
    AssistEmbeddedServerProcess(const AssistEmbeddedServerProcess&) = delete;
    AssistEmbeddedServerProcess& operator=(const AssistEmbeddedServerProcess&) = delete;

    // The port (1025...65535) of a server that serves exactly these grants: the running one when
    // it still runs with the same set, else a new one. Throws AssistEmbeddedServerError,
    // ChildProcessError when the server cannot be launched, or the item store's error.
    int ensureRunning(const std::vector<AssistEmbeddedAuthorizedGrant>& grants, EventHandler handler);
    void stop();
    std::optional<int> listeningPort() const;
    // The running server's process id, for what the daemon reports of its children.
    std::optional<pid_t> serverProcessId() const;
    // The event reader threads kept: the running server's, and any of an ended server that a
    // later start has not joined yet.
    std::size_t eventReaderCount() const;

    // The receipt read from the server's output until it holds "sftp ", the deadline passes or the
    // output ends; nothing when no byte came.
    static std::optional<std::string> readReceipt(int fd, std::chrono::milliseconds timeout);
    static std::optional<std::string> value(std::string_view key, std::string_view receipt);
    static std::optional<int> port(std::string_view receipt);
    static std::optional<AssistEmbeddedServerEvent> parseEvent(std::string_view line, std::string_view helperInstanceId);
    // Reads the server's output to its end, handing each event line's event to the handler, then
    // helperStopped once. Owns (and closes) the descriptor.
    static void monitorEvents(FileDescriptor output, const std::string& helperInstanceId, const EventHandler& handler);

private:
    void stopLocked();
    std::string expectedSftpBackend() const;

    Configuration configuration_;
    mutable std::mutex lock_;
    std::optional<ChildProcess> process_;
    std::set<AssistEmbeddedAuthorizedGrant> servedGrants_;
    std::optional<int> listeningPort_;
    std::optional<std::string> hostPublicLine_;
    std::optional<std::string> sftpBackend_;
    // The event reader of each server started: the running one's, and those of servers that have
    // ended until the next start joins them.
    struct Monitor {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex monitorsLock_;
    std::list<Monitor> monitors_;
};

}  // namespace vantle
