#pragma once

// The operator's way into a peer's computer: the live outbound grants this computer holds, the
// one the operator names, and the one strict ssh command that jumps through the connector host
// to the grant's rendezvous port and lands on the peer's account.
//
// Everything is a pure computation on values apart from two reads: readStoredGrants reads the
// grant file from the protected folder (by descriptor, no link followed, size-limited), and
// operatorIdentityFile tests three files for readability with the real user's rights. The tool
// reads the grants first and then puts the protected group down for good before it touches
// home paths.
//
// Texts compare by their Unicode canonical forms; lower-casing is Unicode's default,
// independent of locale.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistSSH {

inline constexpr std::string_view defaultJumpUser = "root";
inline constexpr std::string_view controlPersist = "10m";
// The grant file holds a few records per peer; anything larger is not the app's.
inline constexpr std::size_t maximumStoreBytes = 4 * 1024 * 1024;

// A live grant that can land a session.
struct Grant {
    std::string requestId;
    std::string responderDisplayName;
    std::string groupDisplayName;
    std::optional<std::string> project;
    BridgeDate expiresAt{};
    std::string sshHost;
    std::int64_t sshPort = 0;
    std::string localUser;
    std::optional<std::string> hostPublicKey;

    bool isActive(BridgeDate now) const noexcept { return now < expiresAt; }
    // sshHost ":" sshPort ":" localUser: the same account through the same connector port.
    std::string endpoint() const;
    friend bool operator==(const Grant&, const Grant&) = default;
};

struct Jump {
    std::string user;
    std::string host;
    std::int64_t port = 22;
    std::optional<std::string> identityFile;
    friend bool operator==(const Jump&, const Jump&) = default;
};

enum class HostKeySource { grant, liveProven, missing };
constexpr auto enumNames(HostKeySource) {
    return std::to_array<EnumName<HostKeySource>>({
        {HostKeySource::grant, "grant"},
        {HostKeySource::liveProven, "liveProven"},
        {HostKeySource::missing, "missing"},
    });
}

struct Recipe {
    Grant grant;
    Jump jump;
    std::string operatorIdentityFile;
    std::string knownHostsFile;
    std::string controlPath;
    HostKeySource hostKeySource = HostKeySource::missing;
    friend bool operator==(const Recipe&, const Recipe&) = default;
};

// The failures of loading and choosing a grant; what() is the sentence.
class SelectionError : public Error {
public:
    enum class Case { unknownPeer, ambiguousPeer, missingLocalUser, noStore, emptyStore, noActiveGrant, missingOperatorIdentity };

    static SelectionError unknownPeer(std::string query, std::vector<std::string> candidates);
    static SelectionError ambiguousPeer(std::string query, std::vector<std::string> candidates);
    static SelectionError missingLocalUser(std::string displayName);
    static SelectionError noStore();
    static SelectionError emptyStore();
    static SelectionError noActiveGrant();
    static SelectionError missingOperatorIdentity();

    Case kind() const noexcept { return kind_; }
    const std::string& query() const noexcept { return query_; }
    const std::vector<std::string>& candidates() const noexcept { return candidates_; }
    const std::string& displayName() const noexcept { return displayName_; }

    friend bool operator==(const SelectionError& a, const SelectionError& b) {
        return a.kind_ == b.kind_ && a.query_ == b.query_ && a.candidates_ == b.candidates_ && a.displayName_ == b.displayName_;
    }

private:
    SelectionError(Case c, std::string text, std::string query, std::vector<std::string> candidates, std::string displayName);
    Case kind_;
    std::string query_;
    std::vector<std::string> candidates_;
    std::string displayName_;
};

// Where the app keeps the outbound grants: the protected folder "Assist/v1", file
// "outbound-grants.json". A grant decides the host and host key a session goes to, so it is
// never read from the home, where any program of the person could write one.
inline constexpr std::string_view storeFolder = "Assist/v1";
inline constexpr std::string_view storeFileName = "outbound-grants.json";

// The grant file's bytes from the protected folder (ProtectedFolder::open, which raises the
// protected group: call it before the group is renounced); nothing when there is no file. The
// refusals of the protected state and the read errors pass through.
std::optional<Bytes> readStoredGrants();

// From the grant file's bytes (nothing: no file): noStore when nothing is there; decoding errors
// (DocumentError) pass through; emptyStore for an empty array; expired elements
// skipped whatever they hold; a live element without localUser fails the whole load
// (missingLocalUser); noActiveGrant when none is left. The live grants, collapsed.
std::vector<Grant> loadGrants(const std::optional<Bytes>& file, BridgeDate now);

// One grant per endpoint (the latest expiry wins; on equal expiry the earlier stays), sorted by
// display name, equal names by requestId.
std::vector<Grant> collapse(const std::vector<Grant>& grants);
// The candidates whose host and port no other peer's grant shares; all of them when every one is
// shared (or there are none).
std::vector<Grant> preferringUnsharedPorts(const std::vector<Grant>& candidates, const std::vector<Grant>& all);
// Exact display name, exact account, display-name prefix, then substring of either; the first
// stage that finds anything decides. Throws SelectionError.
Grant pick(std::string_view query, const std::vector<Grant>& grants);

// The configured jump host when it is the grant's host, else defaultUser@sshHost:22.
Jump jump(const Grant& grant, const std::optional<Bytes>& vsshConfig, std::string_view defaultUser);
// {"host" (required, non-empty), "user" (default "root"), "port" (exact integer, default 22),
// "keyPath"}; nothing for bytes that are not such an object.
std::optional<Jump> parseVSSH(ByteView bytes);

// The first of ~/.ssh/id_ed25519, id_rsa, id_ecdsa that is a regular file the real user may read
// (no link followed on the way); nothing otherwise.
std::optional<std::string> operatorIdentityFile(const std::filesystem::path& home);

// home/.ssh/vt-assist/known_hosts-<port>-<account>, the account with every character but ASCII
// letters, digits, ".", "_" and "-" written as "_": always one name directly in that folder.
std::filesystem::path knownHostsPath(const Grant& grant, const std::filesystem::path& home);
// "[localhost]:<port> <key line>". Nothing for a key line holding a line feed, a carriage return
// or a NUL: such a key would write more lines, that is more trusted host keys, into the file; the
// caller then treats the host key as missing.
std::optional<std::string> knownHostsLine(std::int64_t port, std::string_view publicKey);
// home/.ssh/controlmasters/vt-assist-%C ("%C" left for ssh).
std::string controlPath(const std::filesystem::path& home);

// The argument list for /usr/bin/ssh, without the program name: thirty elements, then the remote
// command's words unchanged.
std::vector<std::string> sshArguments(const Recipe& recipe, const std::vector<std::string>& remoteCommand);
// "ssh -J <jumpUser or root>@<host> -p <port> <account>@localhost", for display only.
std::string connectHint(std::string_view host, std::int64_t port, std::string_view localUser, const std::optional<std::string>& jumpUser);

}  // namespace vantle::AssistSSH
