#include "VantleAgent/AssistSSHCommand.h"

#include "VantleAgent/LaneEnvironment.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <exception>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace vantle::AssistSSHCommand {

namespace {

// The jump configuration is a few lines; anything larger is not the operator's.
constexpr std::size_t maximumVSSHBytes = 64 * 1024;
// ssh-keyscan waits 8 s on the jump host; connecting to the jump host takes its own time.
constexpr std::chrono::seconds scanTimeLimit{60};
constexpr std::size_t maximumScanBytes = 256 * 1024;

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> result;
    std::istringstream stream{std::string(line)};
    std::string word;
    while (stream >> word) result.push_back(word);
    return result;
}

bool isNameCharacter(char c, bool host) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
           (host && c == ':');
}

bool isPlainName(std::string_view name, bool host) {
    if (name.empty() || name.size() > 253 || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [host](char c) { return isNameCharacter(c, host); });
}

bool isPort(std::int64_t port) { return port >= 1 && port <= 65535; }

// While ssh runs, an interrupt or quit typed at the terminal is ssh's to act on (it passes it to
// the remote session); the tool ignores both until ssh ends, as system() does. ChildProcess gives
// the child the default dispositions.
class TerminalSignalsLeftToChild {
public:
    TerminalSignalsLeftToChild() : interrupt_(std::signal(SIGINT, SIG_IGN)), quit_(std::signal(SIGQUIT, SIG_IGN)) {}
    ~TerminalSignalsLeftToChild() {
        if (interrupt_ != SIG_ERR) std::signal(SIGINT, interrupt_);
        if (quit_ != SIG_ERR) std::signal(SIGQUIT, quit_);
    }
    TerminalSignalsLeftToChild(const TerminalSignalsLeftToChild&) = delete;
    TerminalSignalsLeftToChild& operator=(const TerminalSignalsLeftToChild&) = delete;

private:
    using Handler = void (*)(int);
    Handler interrupt_;
    Handler quit_;
};

// ssh's environment: the account's own names, a fixed PATH (the proxy command's "ssh" is then
// /usr/bin/ssh) and shell, and the terminal's and the operator's agent's variables.
std::vector<std::string> sshEnvironment(const std::filesystem::path& home) {
    const auto account = LaneEnvironment::currentAccount();
    const std::string user = account ? account->userName : std::string();
    std::vector<std::string> environment = {"HOME=" + home.string(), "USER=" + user, "LOGNAME=" + user, "PATH=/usr/bin:/bin",
                                            "SHELL=/bin/sh"};
    for (const char* name : {"TERM", "COLORTERM", "LANG", "LC_ALL", "LC_CTYPE", "SSH_AUTH_SOCK"}) {
        if (const char* value = std::getenv(name); value != nullptr) environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

std::int32_t statusOf(const ChildExitStatus& status) {
    if (status.exited) return status.code;
    return 128 + status.signal;
}

std::int32_t runSSH(const AssistSSH::Recipe& recipe, const std::vector<std::string>& remoteCommand, const std::filesystem::path& home) {
    ChildProcessOptions options;
    options.executable = std::string(sshProgram);
    options.arguments = AssistSSH::sshArguments(recipe, remoteCommand);
    options.environment = sshEnvironment(home);
    options.standardInput = ChildStream::inherit();
    options.standardOutput = ChildStream::inherit();
    options.standardError = ChildStream::inherit();
    TerminalSignalsLeftToChild signals;
    try {
        ChildProcess child = ChildProcess::spawn(options);
        return statusOf(child.wait());
    } catch (const std::exception&) {
        VantleAgentCommand::writeStandardError("assist ssh: failed to spawn ssh\n");
        return 1;
    }
}

std::optional<std::string> scanLiveHostKey(const AssistSSH::Recipe& recipe, const std::filesystem::path& home) {
    ChildProcessOptions options;
    options.executable = std::string(sshProgram);
    options.arguments = scanArguments(recipe);
    options.environment = sshEnvironment(home);
    try {
        const auto result = ChildProcess::run(options, {}, scanTimeLimit, maximumScanBytes);
        if (!result.status.exited || result.status.code != 0) return std::nullopt;
        return parseScan(std::string_view(reinterpret_cast<const char*>(result.standardOutput.data()), result.standardOutput.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void prepareKnownHosts(const std::filesystem::path& file, const AssistSSH::Grant& grant) {
    const HomeFolder folder = HomeFolder::open(file.parent_path(), PrivateFiles::directoryMode);
    folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    const std::string name = file.filename().string();
    folder.writeAtomically(name, viewOf(knownHostsContent(grant)), PrivateFiles::fileMode);
    folder.setFileMode(name, PrivateFiles::fileMode);
}

std::optional<Bytes> readVSSHConfig(const std::filesystem::path& home) {
    try {
        return HomeFiles::readIfExists(home / ".vssh" / "config.json", maximumVSSHBytes);
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable counts as absent
    }
}

}  // namespace

PrintReceipt PrintReceipt::of(const AssistSSH::Recipe& recipe) {
    PrintReceipt receipt;
    receipt.peer = recipe.grant.responderDisplayName;
    receipt.localUser = recipe.grant.localUser;
    receipt.sshHost = recipe.grant.sshHost;
    receipt.sshPort = recipe.grant.sshPort;
    receipt.jumpUser = recipe.jump.user;
    receipt.requestId = recipe.grant.requestId;
    receipt.expiresAt = recipe.grant.expiresAt;
    receipt.hostKeySource = recipe.hostKeySource;
    receipt.hostPublicKeyPresent = recipe.hostKeySource != AssistSSH::HostKeySource::missing;
    return receipt;
}

std::optional<std::string> pinnedHostKey(const AssistSSH::Grant& grant) {
    if (!grant.hostPublicKey || grant.hostPublicKey->empty()) return std::nullopt;
    if (!AssistSSH::knownHostsLine(grant.sshPort, *grant.hostPublicKey)) return std::nullopt;
    return grant.hostPublicKey;
}

std::string knownHostsContent(const AssistSSH::Grant& grant) {
    const auto key = pinnedHostKey(grant);
    if (!key) return {};
    return *AssistSSH::knownHostsLine(grant.sshPort, *key) + "\n";
}

void requirePlainNames(const AssistSSH::Recipe& recipe) {
    const bool plain = isPlainName(recipe.jump.user, false) && isPlainName(recipe.jump.host, true) &&
                       isPlainName(recipe.grant.sshHost, true) && isPlainName(recipe.grant.localUser, false) && isPort(recipe.jump.port) &&
                       isPort(recipe.grant.sshPort);
    if (!plain) {
        throw UnsafeRecipeError("The grant for " + recipe.grant.responderDisplayName +
                                " or the jump configuration names a host, account or port that is not a plain name or number; "
                                "refusing to run ssh with it.");
    }
}

std::vector<std::string> scanArguments(const AssistSSH::Recipe& recipe) {
    std::vector<std::string> arguments = {"-o", "BatchMode=yes",  "-o", "IdentitiesOnly=yes",
                                          "-o", "LogLevel=ERROR", "-p", std::to_string(recipe.jump.port)};
    if (recipe.jump.identityFile) {
        arguments.push_back("-i");
        arguments.push_back(*recipe.jump.identityFile);
    }
    arguments.push_back(recipe.jump.user + "@" + recipe.jump.host);
    arguments.push_back("ssh-keyscan -T 8 -p " + std::to_string(recipe.grant.sshPort) + " -t ed25519 127.0.0.1");
    return arguments;
}

std::optional<std::string> parseScan(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const auto line = words(output.substr(start, end - start));
        if (line.size() >= 3 && line[1] == "ssh-ed25519") return "ssh-ed25519 " + line[2];
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> fingerprint(std::string_view keyLine) {
    if (keyLine.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return std::nullopt;
    const auto parts = words(keyLine);
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const auto blob = Base64::decode(parts[1]);
    if (!blob || blob->empty()) return std::nullopt;
    const Sha256Digest digest = Sha256::hash(ByteView(*blob));
    std::string encoded = Base64::encode(ByteView(digest.data(), digest.size()));
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

bool sameKey(std::string_view a, std::string_view b) {
    const auto left = words(a);
    const auto right = words(b);
    return left.size() >= 2 && right.size() >= 2 && left[0] == right[0] && left[1] == right[1];
}

Outcome afterUnreachable(const AssistSSH::Recipe& recipe, const std::vector<AssistSSH::Grant>& grants,
                         const std::optional<std::string>& liveKey) {
    const AssistSSH::Grant& grant = recipe.grant;
    const auto pinned = pinnedHostKey(grant);
    if (!pinned) return {exitUnreachable, {}};
    if (!liveKey) {
        return {exitUnreachable,
                "assist ssh: " + grant.responderDisplayName +
                    "'s computer did not answer through the tunnel.\n  ssh exited 255 and a live host-key scan on the rendezvous port got "
                    "no reply, so the pinned host key was never actually checked.\n  The grant is valid until " +
                    BridgeJSON::formatDate(grant.expiresAt) +
                    ". This is almost always the peer's computer being asleep, off, or its tunnel agent not running \xE2\x80\x94 not a "
                    "stale grant.\n  Ask them to wake the machine and retry. Do NOT request a new grant for this.\n"};
    }
    if (sameKey(*liveKey, *pinned)) return {exitUnreachable, {}};

    std::string text =
        "assist ssh: the live host key on rendezvous port " + std::to_string(grant.sshPort) + " differs from the one " +
        grant.responderDisplayName + "'s grant pinned; nothing was run there.\n  Pinned: " + fingerprint(*pinned).value_or("(unreadable)") +
        "\n  Live:   " + fingerprint(*liveKey).value_or("(unreadable)") + "\n  Whoever answers on that port is not proven to be " +
        grant.responderDisplayName + "'s computer. Ask the peer to approve a new grant if their computer was set up again.\n";
    std::vector<std::string> others;
    for (const auto& other : grants) {
        if (other.sshHost == grant.sshHost && other.sshPort == grant.sshPort && other.responderDisplayName != grant.responderDisplayName)
            others.push_back(other.responderDisplayName);
    }
    if (!others.empty()) {
        std::string names;
        for (std::size_t i = 0; i < others.size(); ++i) names += (i == 0 ? "" : ", ") + others[i];
        text += "  Port " + std::to_string(grant.sshPort) + " is also granted to " + names + "; that tunnel answered, not " +
                grant.responderDisplayName + "'s.\n  Run `vantle assist status`: rendezvousCollisions names the exact re-grant and cut.\n";
    }
    return {exitHostKeyMismatch, std::move(text)};
}

namespace {

// What takeStoredGrants read: the file's bytes or nothing, or the failure to read them.
struct TakenGrants {
    std::optional<Bytes> bytes;
    std::exception_ptr failure;
};
std::optional<TakenGrants> takenGrants;

}  // namespace

void takeStoredGrants() {
    TakenGrants taken;
    try {
        taken.bytes = AssistSSH::readStoredGrants();
    } catch (...) {
        taken.failure = std::current_exception();
    }
    takenGrants = std::move(taken);
}

std::int32_t execute(const std::string& query, bool printOnly, const std::vector<std::string>& remoteCommand) {
    // The grants come from the protected folder, read while the group could still be raised;
    // then the group goes for good before any home file or child.
    if (!takenGrants) takeStoredGrants();
    const TakenGrants taken = std::move(*takenGrants);
    takenGrants.reset();
    ProtectedGroup::renounce();
    if (taken.failure) std::rethrow_exception(taken.failure);
    const std::filesystem::path home = UserFolders::home();

    const std::vector<AssistSSH::Grant> grants = AssistSSH::loadGrants(taken.bytes, Clock::system().now());
    const AssistSSH::Grant grant = AssistSSH::pick(query, grants);
    const auto identity = AssistSSH::operatorIdentityFile(home);
    if (!identity) throw AssistSSH::SelectionError::missingOperatorIdentity();

    AssistSSH::Recipe recipe;
    recipe.grant = grant;
    recipe.jump = AssistSSH::jump(grant, readVSSHConfig(home), AssistSSH::defaultJumpUser);
    recipe.operatorIdentityFile = *identity;
    recipe.knownHostsFile = AssistSSH::knownHostsPath(grant, home).string();
    recipe.controlPath = AssistSSH::controlPath(home);
    recipe.hostKeySource = pinnedHostKey(grant) ? AssistSSH::HostKeySource::grant : AssistSSH::HostKeySource::missing;
    requirePlainNames(recipe);

    prepareKnownHosts(recipe.knownHostsFile, grant);
    if (printOnly) {
        Bytes bytes;
        try {
            bytes = BridgeJSON::encode(PrintReceipt::of(recipe).bridgeJSON());
        } catch (const std::exception&) {
            return 0;  // nothing is written when the receipt cannot be encoded
        }
        bytes.push_back('\n');
        ProtectedPipeWrite::writeResult(ByteView(bytes), standardOutputDescriptor);
        return 0;
    }

    const HomeFolder controlFolder = HomeFolder::open(std::filesystem::path(recipe.controlPath).parent_path(), PrivateFiles::directoryMode);
    controlFolder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);

    const std::int32_t status = runSSH(recipe, remoteCommand, home);
    if (status != exitUnreachable || recipe.hostKeySource != AssistSSH::HostKeySource::grant) return status;
    const Outcome outcome = afterUnreachable(recipe, grants, scanLiveHostKey(recipe, home));
    if (!outcome.standardError.empty()) VantleAgentCommand::writeStandardError(outcome.standardError);
    return outcome.status;
}

}  // namespace vantle::AssistSSHCommand
