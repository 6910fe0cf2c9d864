#include "Vantle/Assist/AssistTunnelProcessTable.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "VantlePlatform/BootClock.h"
#include "VantlePlatform/DeadlineRead.h"
#include "VantlePlatform/FileStatus.h"
#include "VantlePlatform/NoSignalWrite.h"
#include "VantlePlatform/TestHooks.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/ProcessIdentity.h"
#include "VantlePlatform/ThreadName.h"
#include "VantlePlatform/Unicode.h"
#include "VantlePlatform/UserFolders.h"
#include "VantlePlatform/Uuid.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <tuple>

namespace vantle {

namespace {

constexpr std::string_view childPath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr std::string_view sshProgram = "/usr/bin/ssh";
constexpr std::string_view agentProgram = "/usr/bin/ssh-agent";
constexpr std::string_view addProgram = "/usr/bin/ssh-add";
// A Unix socket path must fit sun_path with its terminating NUL.
constexpr std::size_t socketPathLimit = 108;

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

}  // namespace

struct AssistTunnelProcessTable::Agent {
    ChildProcess process;
    std::filesystem::path folder;
    std::filesystem::path socket;
};

AssistTunnelProcessTable& AssistTunnelProcessTable::shared() {
    static AssistTunnelProcessTable* const instance = new AssistTunnelProcessTable(Configuration{});
    return *instance;
}

AssistTunnelProcessTable::AssistTunnelProcessTable(Configuration configuration) : configuration_(std::move(configuration)) {
    if (!configuration_.keychain) configuration_.keychain = AssistKeychain::defaultStore();
    if (!configuration_.now) configuration_.now = [] { return std::chrono::system_clock::now(); };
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
    std::stable_sort(result.begin(), result.end(), [](const StoredAssistGrant& a, const StoredAssistGrant& b) { return a.requestId < b.requestId; });
    return result;
}

bool AssistTunnelProcessTable::isSafeEndpoint(const StoredAssistGrant& grant) noexcept {
    const auto safeName = [](std::string_view text, bool allowUnderscore) {
        if (text.empty() || text.size() > 253 || text.front() == '-') return false;
        return std::all_of(text.begin(), text.end(), [&](char c) { return isNameCharacter(c) || (allowUnderscore && c == '_'); });
    };
    return safeName(grant.user, true) && safeName(grant.host, false) && grant.port >= 1 && grant.port <= 65535;
}

std::vector<std::string> AssistTunnelProcessTable::sshArguments(const StoredAssistGrant& grant, int assistPort,
                                                                const std::filesystem::path& publicKeyFile,
                                                                const std::filesystem::path& agentSocket) {
    std::vector<std::string> arguments;
#if defined(VANTLE_TEST_HOOKS)
    if (const auto config = TestHooks::sshConfigOverride()) arguments = {"-F", config->string()};
#endif
    arguments.insert(arguments.end(), {"-N",
            "-o", "BatchMode=yes",
            "-o", "ExitOnForwardFailure=yes",
            "-o", "StrictHostKeyChecking=accept-new",
            "-o", "ServerAliveInterval=15",
            "-o", "ServerAliveCountMax=3",
            "-o", "ConnectTimeout=10",
            "-o", "IdentitiesOnly=yes",
            "-o", "IdentityAgent=" + agentSocket.string(),
            // The person's own ssh configuration may make a connection a shared master that
            // lingers (ControlMaster, ControlPersist) or send ssh to the background once logged
            // in (ForkAfterAuthentication): either tunnel would leave the process this table
            // holds and outlive its cut, its expiry and the stand-down.
            "-o", "ControlMaster=no",
            "-o", "ControlPath=none",
            "-o", "ForkAfterAuthentication=no",
            "-i", publicKeyFile.string(),
            "-R", "127.0.0.1:" + std::to_string(grant.port) + ":127.0.0.1:" + std::to_string(assistPort),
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
    stopAgentWhenIdleLocked();
}

void AssistTunnelProcessTable::startLocked(const StoredAssistGrant& grant, int assistPort) {
    if (!isSafeEndpoint(grant) || assistPort < 1 || assistPort > 65535) return;
    const std::filesystem::path publicKey = directory() / std::string(AssistTunnel::publicKeyFileName);
    if (!FileStatus::ofEntry(publicKey)) return;
    if (!ensureAgentLocked()) return;

    ChildProcessOptions options;
    options.executable = std::string(sshProgram);
    options.arguments = sshArguments(grant, assistPort, publicKey, agent_->socket);
    options.environment = environment();
    options.standardInput = ChildStream::inherit();
    options.standardOutput = ChildStream::null();
    options.standardError = ChildStream::pipe();
    ChildProcess child = ChildProcess::spawn(options);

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
}

bool AssistTunnelProcessTable::ensureAgentLocked() {
    if (agent_ && agent_->process.isRunning()) return true;
    stopAgentLocked();
    const std::optional<SecretBytes> key = AssistTunnel::privateKeyText(*configuration_.keychain);
    if (!key) return false;

    // The person's runtime folder when it is theirs and private, else the assist store.
    const uid_t uid = ProcessIdentity::realUser();
    const std::filesystem::path runtime = configuration_.runtimeFolder ? *configuration_.runtimeFolder
                                                                       : std::filesystem::path("/run/user") / std::to_string(uid);
    std::filesystem::path base = directory();
    if (const auto status = FileStatus::ofEntry(runtime); status && status->isDirectory() && status->owner == uid && (status->permissions & 077) == 0)
        base = runtime;
    else
        (void)AssistStoreFolder::secure(base);
    const std::filesystem::path folder = base / ("vt-assist-agent-" + Uuid::random().substr(0, 8));
    const std::filesystem::path socket = folder / "agent.sock";
    if (socket.string().size() >= socketPathLimit) return false;
    PrivateFiles::ensureDirectory(folder);

    ChildProcessOptions options;
    options.executable = std::string(agentProgram);
    options.arguments = {"-D", "-a", socket.string()};
    options.environment = environment();
    auto agent = std::make_unique<Agent>(Agent{ChildProcess::spawn(options), folder, socket});
    agent_ = std::move(agent);

    const std::int64_t deadline = bootClockMilliseconds() + 3000;
    while (!FileStatus::ofEntry(socket)) {
        if (!agent_->process.isRunning() || bootClockMilliseconds() >= deadline) {
            stopAgentLocked();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The key goes to the agent through a pipe, never a file.
    ChildProcessOptions add;
    add.executable = std::string(addProgram);
    add.arguments = {"-q", "-"};
    add.environment = environment();
    add.environment.push_back("SSH_AUTH_SOCK=" + socket.string());
    const ChildProcess::Result added = ChildProcess::run(add, key->exposedView(), std::chrono::milliseconds(10000), 64 * 1024);
    if (!added.status.exited || added.status.code != 0) {
        stopAgentLocked();
        return false;
    }
    return true;
}

void AssistTunnelProcessTable::stopAgentLocked() noexcept {
    if (!agent_) return;
    ending(agent_->process);
    std::error_code ignored;
    std::filesystem::remove(agent_->socket, ignored);
    std::filesystem::remove(agent_->folder, ignored);
    agent_.reset();
}

void AssistTunnelProcessTable::stopAgentWhenIdleLocked() noexcept {
    if (processes_.empty()) stopAgentLocked();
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
    stopAgentWhenIdleLocked();
}

void AssistTunnelProcessTable::terminateAll() noexcept {
    std::lock_guard guard(lock_);
    for (auto& [grantId, process] : processes_)
        if (process.isRunning()) process.terminate();
    for (auto& [grantId, process] : processes_) ending(process);
    processes_.clear();
    tunnelTargets_.clear();
    stopAgentLocked();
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
    stopAgentWhenIdleLocked();
}

std::optional<pid_t> AssistTunnelProcessTable::tunnelProcessId(const std::string& grantId) const {
    std::lock_guard guard(lock_);
    auto found = processes_.find(grantId);
    if (found == processes_.end()) return std::nullopt;
    return found->second.pid();
}

std::optional<pid_t> AssistTunnelProcessTable::agentProcessId() const {
    std::lock_guard guard(lock_);
    if (!agent_) return std::nullopt;
    return agent_->process.pid();
}

std::optional<std::filesystem::path> AssistTunnelProcessTable::agentSocket() const {
    std::lock_guard guard(lock_);
    if (!agent_) return std::nullopt;
    return agent_->socket;
}

}  // namespace vantle
