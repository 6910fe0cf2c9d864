#pragma once

// The reverse tunnels of the tunnel daemon: at most one /usr/bin/ssh per grant, each forwarding
// 127.0.0.1:<rendezvous port> on the rendezvous connector to the embedded server's loopback port
// here, remembered with that port. The daemon's pass keeps the right tunnels running, stops those
// of cut or expired grants and reaps the rest; a tunnel that ended is started again on the next
// pass. A reader per tunnel copies ssh's error output to the daemon's log and records the fault
// it shows (AssistTunnelFaultReceipt).
//
// The tunnels reach the tunnel key through an ssh-agent of their own, which the table starts with
// its first tunnel and stops with its last: the key is handed to it through a pipe (ssh-add -),
// so it never lies in a file, and each ssh names only the public file and the agent's socket.
// While a tunnel runs, a program of the same user can connect to that socket (a 0700 folder of
// the user's) and have the agent sign with the key, that is log in at the connector as this
// computer's tunnel, or remove or lock the key; the agent protocol gives it no way to read the
// key out. Once the last tunnel ends, the agent and its socket are gone.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/ChildProcess.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantle {

class AssistTunnelProcessTable {
public:
    struct Configuration {
        // The assist store folder (tunnel_key.pub, the fault receipt); the default one when absent.
        std::optional<std::filesystem::path> directory;
        // Holds the tunnel key; AssistKeychain::defaultStore() when absent.
        std::shared_ptr<KeychainStore> keychain;
        // HOME and USER of the children; the user database's when absent.
        std::optional<std::filesystem::path> home;
        std::optional<std::string> user;
        // Where the agent's socket folder goes when it is sound: /run/user/<uid> when absent.
        std::optional<std::filesystem::path> runtimeFolder;
        // Where ssh's error output is copied: the daemon's standard error (its log).
        int logDescriptor = 2;
        std::function<BridgeDate()> now;
    };

    // The daemon's one table, with the default configuration. Never destroyed.
    static AssistTunnelProcessTable& shared();

    explicit AssistTunnelProcessTable(Configuration configuration);
    // Terminates every tunnel and the agent, and waits for the readers.
    ~AssistTunnelProcessTable();
    AssistTunnelProcessTable(const AssistTunnelProcessTable&) = delete;
    AssistTunnelProcessTable& operator=(const AssistTunnelProcessTable&) = delete;

    // One grant per rendezvous endpoint (host ":" port): the one that expires last, on equal
    // expiry the greater request id; sorted by request id.
    static std::vector<StoredAssistGrant> tunnelBearingGrants(const std::vector<StoredAssistGrant>& grants);
    // The arguments of a grant's ssh (without the program).
    static std::vector<std::string> sshArguments(const StoredAssistGrant& grant, int assistPort, const std::filesystem::path& publicKeyFile,
                                                 const std::filesystem::path& agentSocket);
    // Whether the grant's user, host and port can be handed to ssh as they are: a user of
    // letters, digits, ".", "_" and "-" and a host name or IPv4 address of letters, digits, "."
    // and "-", neither beginning with "-" (so neither can read as an option), and a port 1...65535.
    static bool isSafeEndpoint(const StoredAssistGrant& grant) noexcept;

    // A tunnel for the grant towards assistPort runs afterwards, unless its start failed (no key,
    // an endpoint that is not safe, ssh or the agent not starting). Never throws.
    void ensureRunning(const StoredAssistGrant& grant, int assistPort) noexcept;
    void stop(const std::string& grantId) noexcept;
    void terminateAll() noexcept;
    // Terminates and forgets the tunnels of other grants, then forgets those that ended.
    void reapUnknown(const std::set<std::string>& keeping) noexcept;

    // What the daemon may report of its children.
    std::optional<pid_t> tunnelProcessId(const std::string& grantId) const;
    std::optional<pid_t> agentProcessId() const;
    std::optional<std::filesystem::path> agentSocket() const;

private:
    struct Agent;
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void startLocked(const StoredAssistGrant& grant, int assistPort);
    bool ensureAgentLocked();
    void stopAgentLocked() noexcept;
    void forgetLocked(const std::string& grantId) noexcept;
    void stopAgentWhenIdleLocked() noexcept;
    std::filesystem::path directory() const;
    std::vector<std::string> environment() const;

    Configuration configuration_;
    mutable std::mutex lock_;
    std::map<std::string, ChildProcess> processes_;
    std::map<std::string, int> tunnelTargets_;
    std::unique_ptr<Agent> agent_;
    std::mutex readersLock_;
    std::list<Reader> readers_;
};

}  // namespace vantle
