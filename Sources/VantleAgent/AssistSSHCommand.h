#pragma once

// `vantle assist ssh <name> [--print] [--] [remote command...]`: the operator's way into a peer's
// computer through the rendezvous connector, on an approved outbound grant.
//
// The command runs in the tool alone. It reads the outbound grants from the protected folder
// first (takeStoredGrants, at the tool's entry), and then puts the protected group down for good
// (real, effective and saved) before it touches the home folder or starts ssh. It picks the grant, writes the grant's per-grant known-hosts
// file (the pinned host key, or nothing), and runs /usr/bin/ssh through the jump host with strict host-key checking.
//
// The pin is the only proof of whom the session reaches: whatever answers on the rendezvous port
// can print any account name, so a live key that differs from the pinned one is never trusted.
// When ssh ends with 255, the live key is scanned through the jump host only to tell the operator
// why: no answer (the peer's computer is asleep or its tunnel is down, 255), the pinned key itself
// (ssh's own failure, 255), or another key (someone else answers on that port, 17). Nothing is
// run on a server whose key differs, and the known-hosts file keeps the grant's key.

#include "VantleAssistProtocol/AssistSSH.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistSSHCommand {

inline constexpr std::int32_t exitHostKeyMismatch = 17;
inline constexpr std::int32_t exitUnreachable = 255;
inline constexpr std::string_view sshProgram = "/usr/bin/ssh";
inline constexpr std::string_view note =
    "This command is the operator path. Do not reconstruct ProxyJump. grant.sshUser is the peer tunnel account, never the "
    "jump user.";

// The document `--print` writes.
struct PrintReceipt {
    std::string status = "ok";
    std::string command = "assist-ssh";
    std::string peer;
    std::string localUser;
    std::string sshHost;
    std::int64_t sshPort = 0;
    std::string jumpUser;
    std::string requestId;
    BridgeDate expiresAt{};
    AssistSSH::HostKeySource hostKeySource = AssistSSH::HostKeySource::missing;
    bool hostPublicKeyPresent = false;
    std::string note{AssistSSHCommand::note};

    static PrintReceipt of(const AssistSSH::Recipe& recipe);
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &PrintReceipt::status), field("command", &PrintReceipt::command),
                               field("peer", &PrintReceipt::peer), field("localUser", &PrintReceipt::localUser),
                               field("sshHost", &PrintReceipt::sshHost), field("sshPort", &PrintReceipt::sshPort),
                               field("jumpUser", &PrintReceipt::jumpUser), field("requestId", &PrintReceipt::requestId),
                               field("expiresAt", &PrintReceipt::expiresAt), field("hostKeySource", &PrintReceipt::hostKeySource),
                               field("hostPublicKeyPresent", &PrintReceipt::hostPublicKeyPresent), field("note", &PrintReceipt::note));
    }
    BridgeJSONValue bridgeJSON() const { return DocumentFields::encode(*this); }
};

// A grant or jump configuration whose names would reach ssh as something other than a name.
class UnsafeRecipeError : public Error {
public:
    using Error::Error;
};

// The grant's pinned host key, when it carries one that can be written as exactly one
// known-hosts line; a key holding a line feed, a carriage return or a NUL counts as none.
std::optional<std::string> pinnedHostKey(const AssistSSH::Grant& grant);
// The per-grant known-hosts file's content: the pinned key's line and a line feed, or nothing.
std::string knownHostsContent(const AssistSSH::Grant& grant);

// Refuses (UnsafeRecipeError) a recipe whose jump user, jump host or account is not a plain
// name (ASCII letters, digits, ".", "_", "-", and ":" in a host; never a leading "-"), or whose
// ports are not 1 to 65535: such words would reach ssh, or the shell that runs its proxy command,
// as options or syntax rather than as names.
void requirePlainNames(const AssistSSH::Recipe& recipe);

// The arguments of the live key scan through the jump host (without the program name).
std::vector<std::string> scanArguments(const AssistSSH::Recipe& recipe);
// "ssh-ed25519 <body>" from the first line of ssh-keyscan's output with at least three words
// whose second is "ssh-ed25519"; nothing otherwise.
std::optional<std::string> parseScan(std::string_view output);
// OpenSSH's fingerprint of a key line, "SHA256:" and the unpadded base64 of the SHA-256 of the
// decoded key blob; nothing for a line that is not "<type> <base64 body> [comment]".
std::optional<std::string> fingerprint(std::string_view keyLine);
// Whether two key lines hold the same key: the same type and body, whatever their comments.
bool sameKey(std::string_view a, std::string_view b);

// What the operator is told and the status, once ssh has ended with 255 against a pinned key
// and the scan answered `liveKey` (nothing: no answer). `grants` are all live grants loaded,
// for the hint of a port that another peer's grant shares.
struct Outcome {
    std::int32_t status = exitUnreachable;
    std::string standardError;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
Outcome afterUnreachable(const AssistSSH::Recipe& recipe, const std::vector<AssistSSH::Grant>& grants,
                         const std::optional<std::string>& liveKey);

// Reads the outbound grant file from the protected folder and keeps its bytes (or the failure)
// for execute. The tool's entry calls it once, before it renounces the protected group.
void takeStoredGrants();

// Runs the command and gives the exit status. Throws AssistSSH::SelectionError for a grant that
// cannot be chosen and other errors (files, unsafe names) as they come.
std::int32_t execute(const std::string& query, bool printOnly, const std::vector<std::string>& remoteCommand);

}  // namespace vantle::AssistSSHCommand
