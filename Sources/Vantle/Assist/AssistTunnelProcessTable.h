#pragma once

// The reverse tunnels of the tunnel daemon: at most one /usr/bin/ssh per grant, each forwarding
// 127.0.0.1:<rendezvous port> on the rendezvous connector to the embedded server's loopback port
// here, remembered with that port. The daemon's pass keeps the right tunnels running, stops those
// of cut or expired grants and reaps the rest; a tunnel that ended is started again on the next
// pass. A reader per tunnel copies ssh's error output to the daemon's log and records the fault
// it shows (AssistTunnelFaultReceipt).
//
// The tunnel key never leaves a protected process. Each ssh is started keeping the protected group
// as its effective group, so the kernel makes it non-dumpable at its exec: the person's other
// programs cannot trace it or read its memory or its descriptors. The daemon, itself not
// dumpable, reads the key from the item store and hands it to that ssh on its standard input
// (SshIdentityPipe); no agent, no agent socket and no key file exist at any moment.
//
// The person's ssh configuration is never read ("-F none"): every option a tunnel depends on is
// on its command line. The connector's host key is pinned in a known-hosts file of the daemon's
// own in the protected state folder, one per connector host, which the person's programs cannot
// reach: the first tunnel to a host records the key it is shown there (as ssh's own first
// connection always has), and every later one requires exactly that key.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Process/ChildProcess.h"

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
#include <string_view>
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
        // Where ssh's error output is copied: the daemon's standard error (its log).
        int logDescriptor = 2;
        std::function<BridgeDate()> now;
    };

    // The daemon's one table, with the default configuration. Never destroyed.
    static AssistTunnelProcessTable& shared();

    explicit AssistTunnelProcessTable(Configuration configuration);
    // Terminates every tunnel and waits for the readers.
    ~AssistTunnelProcessTable();
    AssistTunnelProcessTable(const AssistTunnelProcessTable&) = delete;
    AssistTunnelProcessTable& operator=(const AssistTunnelProcessTable&) = delete;

    // One grant per rendezvous endpoint (host ":" port): the one that expires last, on equal
    // expiry the greater request id; sorted by request id.
    static std::vector<StoredAssistGrant> tunnelBearingGrants(const std::vector<StoredAssistGrant>& grants);
    // The folder of the pinned connector host keys, below the user's protected state folder, and
    // the file of one connector host in it ("known_hosts-<host>"; the host is a safe endpoint's).
    static constexpr std::string_view knownHostsFolder = "AssistTunnel/v1";
    static std::string knownHostsFileName(const std::string& host);
    // The arguments of a grant's ssh (without the program): the key on standard input, the host
    // key from `knownHostsFile`, required to be the one there when `hostKeyPinned`, else recorded
    // there on this first connection.
    static std::vector<std::string> sshArguments(const StoredAssistGrant& grant, int assistPort,
                                                 const std::filesystem::path& knownHostsFile, bool hostKeyPinned);
    // Whether the grant's user, host and port can be handed to ssh as they are: a user of
    // letters, digits, ".", "_" and "-" and a host name or IPv4 address of letters, digits, "."
    // and "-", neither beginning with "-" (so neither can read as an option), and a port 1...65535.
    static bool isSafeEndpoint(const StoredAssistGrant& grant) noexcept;

    // A tunnel for the grant towards assistPort runs afterwards, unless its start failed (no key,
    // an endpoint that is not safe, no protected state folder for the pin, ssh not starting or not
    // taking the key). Never throws.
    void ensureRunning(const StoredAssistGrant& grant, int assistPort) noexcept;
    void stop(const std::string& grantId) noexcept;
    void terminateAll() noexcept;
    // Terminates and forgets the tunnels of other grants, then forgets those that ended.
    void reapUnknown(const std::set<std::string>& keeping) noexcept;

    // What the daemon may report of its children.
    std::optional<pid_t> tunnelProcessId(const std::string& grantId) const;

private:
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void startLocked(const StoredAssistGrant& grant, int assistPort);
    void forgetLocked(const std::string& grantId) noexcept;
    std::filesystem::path directory() const;
    std::vector<std::string> environment() const;

    Configuration configuration_;
    mutable std::mutex lock_;
    std::map<std::string, ChildProcess> processes_;
    std::map<std::string, int> tunnelTargets_;
    std::mutex readersLock_;
    std::list<Reader> readers_;
};

}  // namespace vantle
