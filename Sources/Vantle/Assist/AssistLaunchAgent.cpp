#include "Vantle/Assist/AssistLaunchAgent.h"

#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTunnelDaemon.h"
#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Assist/AssistError.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/GuardedLockFile.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Session/UserServiceManager.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <sstream>
#include <thread>
#include <utility>

namespace vantle::AssistLaunchAgent {

namespace {

using ProcessSignals::SeenProcess;
using namespace std::chrono_literals;

// Constant-initialized, so it holds its name even for a caller that runs before this file's
// dynamic initializers (a program that plays a role from a static initializer of its own).
constexpr const char* unit = unitName.data();

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A path the unit file carries as it is: no control character, no quote or backslash (which the
// unit syntax reads as quoting), no "%" (specifiers) or "$" (variables).
bool isUnitSafe(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '%' || c == '$') return false;
    return true;
}

std::optional<UserServiceManager::ControlResult> control(std::vector<std::string> arguments) {
    return UserServiceManager::control(arguments);
}

// --- the fallback supervisor's record: "<pid> <start time>\n<generation>\n<executable>\n" ---

struct SupervisorRecord {
    SeenProcess process;
    std::string generation;
    std::string executable;
};

std::optional<SupervisorRecord> readSupervisorRecord() {
    try {
        const std::optional<Bytes> bytes = AssistStoreFolder::readIfExists(assistStoreDefaultDirectory(), supervisorFileName);
        if (!bytes) return std::nullopt;
        std::istringstream in(textOf(*bytes));
        SupervisorRecord record;
        long long pid = 0;
        if (!(in >> pid >> record.process.startTime) || pid <= 0) return std::nullopt;
        record.process.pid = static_cast<pid_t>(pid);
        in.ignore(1);
        if (!std::getline(in, record.generation) || !std::getline(in, record.executable)) return std::nullopt;
        return record;
    } catch (...) {
        return std::nullopt;
    }
}

// The supervisor of the record, when it still runs as that supervisor (so a reused pid is never
// taken for it).
std::optional<SupervisorRecord> runningSupervisor() {
    std::optional<SupervisorRecord> record = readSupervisorRecord();
    if (!record || !ProcessSignals::isAlive(record->process)) return std::nullopt;
    if (ProcessIdentity::owner(record->process.pid) != ProcessIdentity::effectiveUser()) return std::nullopt;
    const auto line = ProcessSignals::commandLine(record->process.pid);
    if (!line || line->size() < 2 || (*line)[1] != supervisorFlag) return std::nullopt;
    return record;
}

void removeSupervisorRecord() noexcept {
    try {
        std::optional<HomeFolder> folder = HomeFolder::openIfExists(assistStoreDefaultDirectory());
        if (!folder) return;
        folder->setOwnNames([](std::string_view name) { return name == supervisorFileName; });
        (void)folder->remove(supervisorFileName);
    } catch (...) {
    }
}

// Ends the supervisor (which stands its daemon down first) and waits for it.
void endSupervisor() noexcept {
    try {
        if (std::optional<SupervisorRecord> record = runningSupervisor()) {
            ProcessSignals::signalIfSame(record->process, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (ProcessSignals::isAlive(record->process) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            ProcessSignals::signalIfSame(record->process, SIGKILL);
        }
    } catch (...) {
    }
    removeSupervisorRecord();
}

// What the supervisor and the daemon start with: the person's home, login name and a fixed PATH.
std::vector<std::string> serviceEnvironment() {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", std::string(lifecycleVariable) + "=" + std::string(lifecycleGeneration)};
    if (auto account = UserFolders::currentAccount()) {
        environment.push_back("HOME=" + account->homeDirectory);
        environment.push_back("USER=" + account->loginName);
    }
#if defined(VANTLE_TEST_HOOKS)
    TestHooks::handOnToChild(environment);
    TestHooks::handOnAssistDaemonSeams(environment);
#endif
    return environment;
}

void startSupervisor(const std::filesystem::path& executable) {
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = {std::string(supervisorFlag)};
    options.environment = serviceEnvironment();
    options.workingDirectory = "/";
    options.newSession = true;
    // Null standard streams and, by default, without the protected group.
    ChildProcess process = ChildProcess::spawn(options);
    const pid_t pid = process.pid();
    process.release();
    std::optional<SeenProcess> seen;
    for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
        seen = ProcessSignals::see(pid);
        if (!seen) std::this_thread::sleep_for(5ms);
    }
    if (!seen) throw AssistError::io("the assist supervisor did not start");
    const HomeFolder folder = AssistStoreFolder::secure(assistStoreDefaultDirectory());
    const std::string record = std::to_string(seen->pid) + " " + std::to_string(seen->startTime) + "\n" + std::string(lifecycleGeneration) +
                               "\n" + executable.string() + "\n";
    AssistStoreFolder::write(folder, supervisorFileName, bytesOf(record));
}

bool supervisorIsCurrent(const SupervisorRecord& record, const std::filesystem::path& installed) {
    return record.generation == lifecycleGeneration && record.executable == installed.string();
}

std::optional<pid_t> loadedProcessIdentifier() {
    auto answer = control({"show", "-p", "MainPID", "--value", unit});
    if (!answer || answer->status != 0) return std::nullopt;
    return processIdentifier(answer->output);
}

// The value after "KEY=" on the unit file's lines, first match.
std::optional<std::string> unitValue(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    return std::nullopt;
}

std::optional<std::string> unitFileText() {
    try {
        const std::filesystem::path path = unitPath();
        const std::optional<Bytes> bytes = HomeFiles::readIfExists(path, 64 * 1024);
        if (!bytes) return std::nullopt;
        return textOf(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

bool ensureLoadedLocked(const std::filesystem::path& installed) {
    if (!usesUserManager()) {
        if (std::optional<SupervisorRecord> record = runningSupervisor()) {
            if (supervisorIsCurrent(*record, installed)) return true;
            endSupervisor();
        }
        (void)AppendLogFile::open(logPath().parent_path(), logFileName);
        startSupervisor(installed);
        return isLoaded();
    }

    // The unit is current only when it is, byte for byte, the one this build writes: any other
    // line (another ExecStartPre, Environment or log) would be the person's programs' to choose.
    if (isLoaded() && unitFileText() == unitText(installed, logPath())) return true;
    if (isLoaded()) {
        std::vector<SeenProcess> helpers;
        if (std::optional<pid_t> pid = loadedProcessIdentifier()) helpers = directAssistHelperPIDs(*pid);
        auto stopped = control({"disable", "--now", unit});
        if (!stopped || stopped->status != 0) throw AssistError::io("could not stop the prior assist agent");
        terminateCapturedAssistHelpers(helpers);
    }
    install(installed);
    (void)control({"daemon-reload"});
    (void)control({"enable", "--now", unit});
    return isLoaded();
}

}  // namespace

std::filesystem::path unitPath() { return UserFolders::home() / ".config/systemd/user" / unit; }

std::filesystem::path logPath() { return UserFolders::vantleSupport() / "Logs" / std::string(logFileName); }

bool usesUserManager() { return UserServiceManager::isAvailable(ProcessIdentity::realUser()); }

std::optional<std::filesystem::path> installedExecutablePath() {
    std::vector<std::filesystem::path> candidates;
    candidates.push_back((std::filesystem::path(Locations::installedApp()) / BundleLayout::appExecutable).lexically_normal());
    if (auto home = UserFolders::homeIfKnown())
        candidates.push_back((std::filesystem::path(Locations::userApp(home->string())) / BundleLayout::appExecutable).lexically_normal());
    const std::optional<std::string> running = ProcessIdentity::executablePath(ProcessIdentity::currentProcess());
    for (const auto& candidate : candidates)
        if (running && std::filesystem::path(*running).lexically_normal() == candidate && FileStatus::mayExecute(candidate))
            return candidate;
    for (const auto& candidate : candidates) {
        const auto status = FileStatus::ofTarget(candidate);
        if (status && status->isRegular() && FileStatus::mayExecute(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string unitText(const std::filesystem::path& executable, const std::filesystem::path& log) {
    return "[Unit]\n"
           "Description=Vantle assist tunnel daemon\n"
           "\n"
           "[Service]\n"
           "ExecStart=\"" +
           executable.string() +
           "\" --assist-tunnel-daemon\n"
           "Restart=always\n"
           "RestartSec=10\n"
           "Environment=" +
           std::string(lifecycleVariable) + "=" + std::string(lifecycleGeneration) +
           "\n"
           "StandardOutput=append:" +
           log.string() +
           "\n"
           "StandardError=append:" +
           log.string() +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

void install(const std::optional<std::filesystem::path>& executable) {
    const std::optional<std::filesystem::path> chosen = executable ? executable : installedExecutablePath();
    if (!chosen) throw AssistError::io("Vantle executable not found for assist systemd user unit");
    const std::filesystem::path log = logPath();
    if (!isUnitSafe(chosen->string()) || !isUnitSafe(log.string()))
        throw AssistError::io("the assist service cannot name this path: " + chosen->string());
    // The log exists 0600 before the manager appends to it (it would make it 0644).
    (void)AppendLogFile::open(log.parent_path(), logFileName);
    const std::filesystem::path path = unitPath();
    const HomeFolder folder = HomeFolder::open(path.parent_path(), mode_t{0700});
    folder.writeAtomically(unit, bytesOf(unitText(*chosen, log)), 0644);
}

bool ensureLoaded() {
    if (recoveryIsolationIsActive()) return false;
    const std::optional<std::filesystem::path> installed = installedExecutablePath();
    if (!installed) return false;
    try {
        const HomeFolder folder = AssistStoreFolder::secure(assistStoreDefaultDirectory());
        const GuardedLockFile lock = GuardedLockFile::lock(folder.path(), lockFileName);
        return ensureLoadedLocked(*installed);
    } catch (const std::exception&) {
        return false;
    }
}

bool isLoaded() noexcept {
    try {
        if (!usesUserManager()) return runningSupervisor().has_value();
        return UserServiceManager::isUnitActive(unitName);
    } catch (...) {
        return false;
    }
}

bool unitPathIsStale() {
    const std::optional<std::string> recorded = recordedExecutablePath();
    const std::optional<std::filesystem::path> installed = installedExecutablePath();
    return recorded && installed && *recorded != installed->string();
}

void uninstall() {
    if (!usesUserManager()) {
        endSupervisor();
    } else {
        (void)control({"disable", "--now", unit});
    }
    try {
        std::optional<HomeFolder> folder = HomeFolder::openIfExists(unitPath().parent_path());
        if (!folder) return;
        folder->setOwnNames([](std::string_view name) { return name == unitName; });
        (void)folder->remove(unit);
        if (usesUserManager()) (void)control({"daemon-reload"});
    } catch (...) {
    }
}

void pauseForRecovery() {
    if (!usesUserManager()) {
        endSupervisor();
        return;
    }
    (void)control({"disable", "--now", unit});
}

std::optional<std::string> recordedExecutablePath() {
    if (!usesUserManager()) {
        auto record = readSupervisorRecord();
        return record ? std::optional(record->executable) : std::nullopt;
    }
    const std::optional<std::string> text = unitFileText();
    if (!text) return std::nullopt;
    const std::optional<std::string> line = unitValue(*text, "ExecStart");
    if (!line || line->empty() || line->front() != '"') return std::nullopt;
    const std::size_t close = line->find('"', 1);
    if (close == std::string::npos) return std::nullopt;
    return line->substr(1, close - 1);
}

std::optional<std::string> recordedLifecycleGeneration() {
    if (!usesUserManager()) {
        auto record = readSupervisorRecord();
        return record ? std::optional(record->generation) : std::nullopt;
    }
    const std::optional<std::string> text = unitFileText();
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    const std::string prefix = std::string(lifecycleVariable) + "=";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Environment=", 0) != 0) continue;
        std::istringstream words(line.substr(12));
        for (std::string word; words >> word;)
            if (word.rfind(prefix, 0) == 0) return word.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<pid_t> processIdentifier(std::string_view showOutput) {
    std::string_view text = showOutput;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty() || text.find('\n') != std::string_view::npos) return std::nullopt;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::vector<SeenProcess> directAssistHelperPIDs(pid_t parent) {
    // By the kernel's short name: a non-dumpable vt-assistd hides /proc/<pid>/exe from its own user.
    return ProcessSignals::childrenNamed(parent, std::string(serverCommandName));
}

void terminateCapturedAssistHelpers(const std::vector<SeenProcess>& helpers) {
    if (helpers.empty()) return;
    for (const SeenProcess& helper : helpers) ProcessSignals::signalIfSame(helper, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    auto anyAlive = [&] {
        for (const SeenProcess& helper : helpers)
            if (ProcessSignals::isAlive(helper)) return true;
        return false;
    };
    while (anyAlive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    for (const SeenProcess& helper : helpers) ProcessSignals::signalIfSame(helper, SIGKILL);
}

int runSupervisor(const std::vector<std::string>&) {
    return superviseDaemon(
        []() -> std::optional<DaemonLaunch> {
            try {
                std::optional<std::filesystem::path> executable = installedExecutablePath();
                if (!executable) {
                    if (auto own = ProcessIdentity::executablePath(ProcessIdentity::currentProcess()))
                        executable = std::filesystem::path(*own);
                }
                if (!executable) return std::nullopt;
                DaemonLaunch launch{{}, AppendLogFile::open(logPath().parent_path(), logFileName)};
                launch.options.executable = *executable;
                launch.options.arguments = {std::string(AssistTunnelDaemonLane::flag)};
                launch.options.environment = serviceEnvironment();
                launch.options.workingDirectory = "/";
                launch.options.standardOutput = ChildStream::fromDescriptor(launch.output.get());
                launch.options.standardError = ChildStream::fromDescriptor(launch.output.get());
                return launch;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        AssistTunnelDaemon::timing().restartDelay);
}

int superviseDaemon(const std::function<std::optional<DaemonLaunch>()>& launch, std::chrono::milliseconds restartDelay) {
    // Made before any thread: SIGTERM, SIGHUP and SIGCHLD are read from a signalfd.
    SignalWatch signals{SIGTERM, SIGHUP, SIGCHLD};
    std::optional<ChildProcess> daemon;

    auto startDaemon = [&] {
        try {
            std::optional<DaemonLaunch> next = launch();
            if (!next) return false;
            next->options.newSession = true;
            daemon.emplace(ChildProcess::spawn(next->options));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    // The daemon has ended, or is told to, but is not reaped yet: its group's id still names
    // only its own group, whose remaining members go now.
    auto endGroupAndReap = [&] {
        (void)ProcessSignals::signalGroup(daemon->pid(), SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!ProcessSignals::liveGroupMembers(daemon->pid()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        (void)ProcessSignals::signalGroup(daemon->pid(), SIGKILL);
        (void)daemon->wait();
        daemon.reset();
    };

    if (!startDaemon()) signals.setAlarm(restartDelay);
    for (;;) {
        const SignalWatch::Events events = signals.wait();
        for (int signal : events.signals) {
            if (signal != SIGTERM) continue;
            if (daemon) {
                // The daemon stands assist down on SIGTERM; 20 s for it, then the group goes.
                daemon->terminate();
                const auto deadline = std::chrono::steady_clock::now() + 20s;
                while (daemon->isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
                endGroupAndReap();
            }
            return 0;
        }
        if (daemon && !daemon->isRunning()) {
            endGroupAndReap();
            signals.setAlarm(restartDelay);
        }
        if (events.alarm && !daemon) {
            if (!startDaemon()) signals.setAlarm(restartDelay);
        }
    }
}

}  // namespace vantle::AssistLaunchAgent
