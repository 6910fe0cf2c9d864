#include "Vantle/Assist/AssistTunnelProcessTable.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Net/DeadlineRead.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Net/SshIdentityPipe.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Process/ThreadName.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <tuple>

namespace vantle {

namespace {

constexpr std::string_view childPath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr std::string_view sshProgram = "/usr/bin/ssh";
// How long a starting ssh may take to read the public line of its key: its connect time-out
// (10 s) and the key exchange, with room to spare.
constexpr std::chrono::milliseconds keyHandOverLimit{30000};
// A known-hosts file larger than this is not one the tunnels wrote.
constexpr std::size_t knownHostsLimit = 64 * 1024;

bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Asks the child to end, gives it a moment, and leaves the rest to its destructor (SIGKILL and
// reaping), so no ended tunnel stays a zombie.
void ending(ChildProcess& child) noexcept {
    if (!child.isRunning()) return;
    child.terminate();
    try {
        (void)child.waitFor(std::chrono::milliseconds(1000));
    } catch (...) {
    }
}

// The public line ssh reads first, derived from the private key itself (never from the public
// file of the home, which the person's programs could replace).
std::optional<std::string> tunnelPublicLine(const SecretBytes& privateKeyText) {
    const std::optional<Bytes> blob = SshKeyEncoding::publicKeyBlobOfPrivateKeyText(privateKeyText.exposedView());
    if (!blob) return std::nullopt;
    const std::optional<std::string> type = SshKeyEncoding::keyTypeOfBlob(*blob);
    if (!type) return std::nullopt;
    return *type + " " + Base64::encode(*blob);
}

// Whether a known-hosts text holds a key line (anything but blanks and comments).
bool holdsHostKey(const Bytes& text) {
    std::string_view rest(reinterpret_cast<const char*>(text.data()), text.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') return true;
    }
    return false;
}

}  // namespace

AssistTunnelProcessTable& AssistTunnelProcessTable::shared() {
    static AssistTunnelProcessTable* const instance = new AssistTunnelProcessTable(Configuration{});
    return *instance;
}

AssistTunnelProcessTable::AssistTunnelProcessTable(Configuration configuration) : configuration_(std::move(configuration)) {
    if (!configuration_.keychain) configuration_.keychain = AssistKeychain::defaultStore();
    if (!configuration_.now) configuration_.now = [] { return Clock::system().now(); };
    if (!configuration_.home || !configuration_.user) {
        const std::optional<UserAccount> account = UserFolders::currentAccount();
        if (!configuration_.home) configuration_.home = account ? std::filesystem::path(account->homeDirectory) : std::filesystem::path();
        if (!configuration_.user) configuration_.user = account ? account->loginName : std::string();
    }
}

AssistTunnelProcessTable::~AssistTunnelProcessTable() {
    terminateAll();
    std::lock_guard guard(readersLock_);
    for (Reader& reader : readers_)
        if (reader.thread.joinable()) reader.thread.join();
}

std::filesystem::path AssistTunnelProcessTable::directory() const {
    return configuration_.directory ? *configuration_.directory : assistStoreDefaultDirectory();
}

std::vector<std::string> AssistTunnelProcessTable::environment() const {
    return {"HOME=" + configuration_.home->string(), "USER=" + *configuration_.user, "PATH=" + std::string(childPath)};
}

std::vector<StoredAssistGrant> AssistTunnelProcessTable::tunnelBearingGrants(const std::vector<StoredAssistGrant>& grants) {
    std::map<std::string, StoredAssistGrant> kept;
    for (const StoredAssistGrant& grant : grants) {
        const std::string endpoint = grant.host + ":" + std::to_string(grant.port);
        auto found = kept.find(endpoint);
        if (found == kept.end()) {
            kept.emplace(endpoint, grant);
        } else if (std::tie(grant.expiresAt, grant.requestId) > std::tie(found->second.expiresAt, found->second.requestId)) {
            found->second = grant;
        }
    }
    std::vector<StoredAssistGrant> result;
    for (auto& [endpoint, grant] : kept) result.push_back(std::move(grant));
    std::stable_sort(result.begin(), result.end(),
                     [](const StoredAssistGrant& a, const StoredAssistGrant& b) { return a.requestId < b.requestId; });
    return result;
}

bool AssistTunnelProcessTable::isSafeEndpoint(const StoredAssistGrant& grant) noexcept {
    const auto safeName = [](std::string_view text, bool allowUnderscore) {
        if (text.empty() || text.size() > 253 || text.front() == '-') return false;
        return std::all_of(text.begin(), text.end(), [&](char c) { return isNameCharacter(c) || (allowUnderscore && c == '_'); });
    };
    return safeName(grant.user, true) && safeName(grant.host, false) && grant.port >= 1 && grant.port <= 65535;
}

std::string AssistTunnelProcessTable::knownHostsFileName(const std::string& host) { return "known_hosts-" + host; }

std::vector<std::string> AssistTunnelProcessTable::sshArguments(const StoredAssistGrant& grant, int assistPort,
                                                                const std::filesystem::path& knownHostsFile, bool hostKeyPinned) {
    // No configuration of the person's or of the system: nothing of theirs may name a command,
    // another identity, an agent, another known-hosts file or a shared connection for the tunnel.
    std::vector<std::string> arguments = {"-F", "none"};
#if defined(VANTLE_TEST_HOOKS)
    if (const auto config = TestHooks::sshConfigOverride()) arguments = {"-F", config->string()};
#endif
    arguments.insert(arguments.end(), {"-N", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-o",
                                       std::string("StrictHostKeyChecking=") + (hostKeyPinned ? "yes" : "accept-new"), "-o",
                                       "UserKnownHostsFile=" + knownHostsFile.string(), "-o", "GlobalKnownHostsFile=none", "-o",
                                       "UpdateHostKeys=no", "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3", "-o",
                                       "ConnectTimeout=10", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none",
                                       // A shared master that lingers or an ssh sent to the background once logged in would
                                       // leave the process this table holds and outlive its cut, its expiry and the
                                       // stand-down.
                                       "-o", "ControlMaster=no", "-o", "ControlPath=none", "-o", "ForkAfterAuthentication=no", "-i",
                                       std::string(SshIdentityPipe::identityFile), "-R",
                                       "127.0.0.1:" + std::to_string(grant.port) + ":127.0.0.1:" + std::to_string(assistPort),
                                       grant.user + "@" + grant.host});
    return arguments;
}

void AssistTunnelProcessTable::ensureRunning(const StoredAssistGrant& grant, int assistPort) noexcept {
    std::lock_guard guard(lock_);
    auto process = processes_.find(grant.requestId);
    if (process != processes_.end() && process->second.isRunning()) {
        auto target = tunnelTargets_.find(grant.requestId);
        if (target != tunnelTargets_.end() && target->second == assistPort) return;
    }
    forgetLocked(grant.requestId);
    try {
        startLocked(grant, assistPort);
    } catch (...) {
        // The next pass tries again.
        forgetLocked(grant.requestId);
    }
}

void AssistTunnelProcessTable::startLocked(const StoredAssistGrant& grant, int assistPort) {
    if (!isSafeEndpoint(grant) || assistPort < 1 || assistPort > 65535) return;
    std::optional<SecretBytes> key = AssistTunnel::privateKeyText(*configuration_.keychain);
    if (!key) return;
    const std::optional<std::string> publicLine = tunnelPublicLine(*key);
    if (!publicLine) return;

    // The pinned host key of the connector: the protected folder is reached inside the group's
    // scope, and ssh, which keeps the group, reads the file by its path.
    const ProtectedFolder pins = ProtectedFolder::open(std::string(knownHostsFolder));
    const std::string pinName = knownHostsFileName(grant.host);
    std::optional<Bytes> pinned = pins.readOwnPrivateIfExists(pinName, knownHostsLimit);
    if (!pinned) pins.writeAtomically(pinName, ByteView());
    const bool hostKeyPinned = pinned && holdsHostKey(*pinned);

    ChildProcessOptions options;
    options.executable = std::string(sshProgram);
    options.arguments = sshArguments(grant, assistPort, pins.path() / pinName, hostKeyPinned);
    options.environment = environment();
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::null();
    options.standardError = ChildStream::pipe();
    // Holding the group through its exec makes the kernel mark ssh non-dumpable, so the key it
    // reads stays out of reach of the person's programs.
    options.startsUndumpable = true;
    ChildProcess child = ChildProcess::spawn(options);

    FileDescriptor keyInput = DeadlineRead::duplicate(child.standardInput());
    child.closeStandardInput();
    FileDescriptor errorOutput = DeadlineRead::duplicate(child.standardError());
    child.closeStandardError();
    processes_.emplace(grant.requestId, std::move(child));
    tunnelTargets_[grant.requestId] = assistPort;

    // The reader takes no lock of the table: it only logs and records the fault receipt.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard readers(readersLock_);
    readers_.remove_if([](Reader& reader) {
        if (!reader.done->load()) return false;
        reader.thread.join();
        return true;
    });
    readers_.push_back(Reader{std::thread([output = std::move(errorOutput), grantId = grant.requestId, directory = directory(),
                                           log = configuration_.logDescriptor, now = configuration_.now, done]() mutable {
                                  ThreadName::setForCurrentThread("ssh tunnel log");
                                  std::uint8_t chunk[4096];
                                  for (;;) {
                                      const ssize_t got = output.readSome(chunk, sizeof chunk);
                                      if (got <= 0) break;
                                      const ByteView bytes(chunk, static_cast<std::size_t>(got));
                                      if (log >= 0) (void)writeAllNoSignal(log, bytes);
                                      const std::string_view text(reinterpret_cast<const char*>(chunk), bytes.size());
                                      if (!Unicode::isValidUTF8(text)) continue;
                                      if (const auto fault = AssistTunnelDiagnosis::classify(text))
                                          AssistTunnelFaultReceipt::record(*fault, grantId, now(), directory);
                                  }
                                  output.close();
                                  done->store(true);
                              }),
                              done});
    // ssh reads its key only once it has reached the connector, which may take up to its connect
    // time-out: the hand-over waits on a thread of its own, and ends when ssh does.
    auto handed = std::make_shared<std::atomic<bool>>(false);
    readers_.push_back(Reader{std::thread([input = std::move(keyInput), key = std::move(*key), line = *publicLine, handed]() mutable {
                                  ThreadName::setForCurrentThread("ssh tunnel key");
                                  (void)SshIdentityPipe::handOver(input.get(), line, key.exposedView(), keyHandOverLimit);
                                  input.close();
                                  handed->store(true);
                              }),
                              handed});
}

void AssistTunnelProcessTable::forgetLocked(const std::string& grantId) noexcept {
    if (auto found = processes_.find(grantId); found != processes_.end()) {
        ending(found->second);
        processes_.erase(found);
    }
    tunnelTargets_.erase(grantId);
}

void AssistTunnelProcessTable::stop(const std::string& grantId) noexcept {
    std::lock_guard guard(lock_);
    forgetLocked(grantId);
}

void AssistTunnelProcessTable::terminateAll() noexcept {
    std::lock_guard guard(lock_);
    for (auto& [grantId, process] : processes_)
        if (process.isRunning()) process.terminate();
    for (auto& [grantId, process] : processes_) ending(process);
    processes_.clear();
    tunnelTargets_.clear();
}

void AssistTunnelProcessTable::reapUnknown(const std::set<std::string>& keeping) noexcept {
    std::lock_guard guard(lock_);
    std::vector<std::string> unknown;
    for (const auto& [grantId, process] : processes_)
        if (!keeping.contains(grantId)) unknown.push_back(grantId);
    for (const auto& [grantId, port] : tunnelTargets_)
        if (!keeping.contains(grantId)) unknown.push_back(grantId);
    for (const std::string& grantId : unknown) forgetLocked(grantId);
    std::erase_if(processes_, [](auto& entry) { return !entry.second.isRunning(); });
}

std::optional<pid_t> AssistTunnelProcessTable::tunnelProcessId(const std::string& grantId) const {
    std::lock_guard guard(lock_);
    auto found = processes_.find(grantId);
    if (found == processes_.end()) return std::nullopt;
    return found->second.pid();
}

}  // namespace vantle
