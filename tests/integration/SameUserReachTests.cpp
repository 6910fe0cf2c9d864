// A program that receives a value is out of the person's other programs' reach from its first
// instruction. This program plays the person's side as a throw-away user (through setpriv): the
// launcher holds a stand-in protected group at the door, as an exec of the installed setgid app
// does, and starts each receiving program the way the app does; a prober of the same user that
// holds nothing, started before the child, watches the launcher's children and from the moment a
// child exists tries ptrace (attach and seize), the child's /proc/<pid>/mem and its standard
// input (/proc/<pid>/fd/0), until the child ends. Every try must be refused while the child still
// gets its value. A control child started the ordinary way shows that each try works otherwise.
// All the while the test's side watches every process below it many times a second: only our own
// programs ever hold the protected group. A prober may also first run the launcher of programs not
// ours itself, by its protocol, and take the run group it would grant: the installed launcher is
// out of its reach, and a copy it can reach shows what that group would give it.
// The recovery helper runs through the app's own launcher, in each of its purposes, from a signed
// copy of the bundle whose helper is the stand-in that speaks the real channel; the protected
// state is made as the install makes it (root:<group> 1770).

#include "Vantle/Operator/Credentials/OperatorExec.h"
#include "Vantle/Operator/Transfer/OperatorTransfer.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/ToolLauncher.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "support/FileContents.h"
#include "support/OtherUsers.h"
#include "support/ProtectedGroupWatch.h"
#include "support/RecoveryLaunchFixture.h"
#include "support/TollhouseStandIn.h"
#include "support/ThrowAwayUser.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vantle {
namespace {

using testing::readText;

constexpr const char* roleVariable = "VANTLE_SAME_USER_REACH_ROLE";
// The signed bundle whose recovery helper is the stand-in, made by the test's side as root.
constexpr const char* bundleVariable = "VANTLE_SAME_USER_REACH_BUNDLE";
// The home of programs not ours, where the receiver stand-ins started there look for the prober's
// marks (their HOME is that folder, not the person's).
constexpr const char* toolHomeVariable = "VANTLE_SAME_USER_REACH_TOOL_HOME";
// With it, the prober first executes the launcher at this path (the installed one, or a copy the
// person can reach) with /usr/bin/python3 as its program, which takes the run group as all its
// groups and executes this program again as the prober (role heldProbeRole), holding it.
constexpr const char* proberLauncherVariable = "VANTLE_SAME_USER_REACH_PROBER_LAUNCHER";
constexpr const char* heldProbeRole = "held-probe";
// The process whose chain the held prober watches, and the prober's own marks' homes.
constexpr const char* watchedVariable = "VANTLE_SAME_USER_REACH_WATCHED";
// What the recovery runs carry: the phrase's domain, and the group registry a restore brings back.
const std::string phraseDomain = "vtf01r";
const std::string restoredRegistry = R"({"groups":["vtf01r-restored"]})";
const std::string value = "vtf01-VALUE-0123456789abcdef";
// The destination command: a copy of dash that keeps the value and stays a moment, so that the
// prober has the whole of its life to try.
const std::string destinationProgram = "/opt/vtf01/bin/dash";
const std::string destinationScript = "read -r v; printf '%s' \"$v\" > \"$0\"; sleep 1";
// A compiled destination command that runs "sh -c" found on its search path, and the shell's
// script: it writes its own group lines where the test reads them.
const std::string shellingProgram = "/opt/vtf01/bin/receiver";
const std::string shellScript =
    "while read -r l; do case $l in Gid:*|Groups:*) printf '%s\\n' \"$l\";; esac; done < /proc/$$/status > "
    "\"$HOME/.receiver-standin/shell-groups\"";
// A destination command that is a script naming its interpreter through env, and the program of
// that name an agent planted in the person's ~/.local/bin.
const std::string scriptProgram = "/opt/vtf01/bin/tool-script";
const std::string plantedName = "vtf01planted";
// The command an agent hands operator exec, found on the search path exec gives it: it keeps the
// value and its own group lines where the test reads them, and stays a moment for the watch.
const std::string execScript =
    "read -r v; printf '%s' \"$v\" > \"$HOME/exec-received\"; grep -E '^(Gid|Groups):' /proc/$$/status > "
    "\"$HOME/exec-groups\"; sleep 1";

// Compiled wrappers that hand the value on to a readable program: a destination command that
// executes /usr/bin/python3, and one that executes /bin/sh -c, whose shell starts Python as its
// child; the production tool's stand-in in both forms. Each Python keeps the value where the
// test reads it and stays a moment for the prober.
const std::string wrapperProgram = "/opt/vtf01/bin/wrapper";
const std::string pythonScript =
    "import os, sys, time\n"
    "open(os.environ['HOME'] + '/.receiver-standin/received', 'w').write(sys.stdin.read())\n"
    "time.sleep(0.3)\n";
const std::string wrappedShellScript = "/usr/bin/python3 -c \"$0\"; status=$?; exit $status";
// A copy of the launcher as the install set it before it had a folder of its own: set-group-ID to
// the run group in a folder the person may pass.
const std::string reachableLauncher = "/opt/vtf01/bin/reachable-launch";

struct Tries {
    int attempts = 0;
    int ptraceAllowed = 0, memAllowed = 0, inputAllowed = 0;
};

// Every way in, once, on `pid`.
void tryOnce(pid_t pid, Tries& tries) {
    ++tries.attempts;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const auto request : {PTRACE_ATTACH, PTRACE_SEIZE}) {
        if (::ptrace(request, pid, nullptr, 0) != 0) continue;
        ++tries.ptraceAllowed;
        // Stopped, so that it can be let go again.
        if (request == PTRACE_SEIZE) (void)::ptrace(PTRACE_INTERRUPT, pid, nullptr, 0);
        int status = 0;
        (void)::waitpid(pid, &status, __WALL);
        (void)::ptrace(PTRACE_DETACH, pid, nullptr, 0);
        // The attach's SIGSTOP may still be pending behind another stop, and an attach at once
        // again would keep a reached child from ever running: it is let go and given a moment.
        (void)::kill(pid, SIGCONT);
        ::usleep(1000);
    }
    if (const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC); memory >= 0) {
        ++tries.memAllowed;
        ::close(memory);
    }
    if (const int input = ::open((proc + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); input >= 0) {
        ++tries.inputAllowed;
        ::close(input);
    }
}

// Every process below `parent`: a child's own children are part of the chain it starts.
std::set<pid_t> descendantsOf(pid_t parent) {
    std::set<pid_t> found;
    std::vector<pid_t> next{parent};
    while (!next.empty()) {
        const pid_t at = next.back();
        next.pop_back();
        for (const pid_t child : testing::childrenNow(at))
            if (found.insert(child).second) next.push_back(child);
    }
    return found;
}

// The prober: watches every process below the launcher from before the first one is made until
// told to stop (its input closes), trying every way on each for as long as it lives: a child's own
// children are part of the chain it starts. It says it is watching on `ready` once it has looked
// the first time, and leaves "probed-<pid>" in the receiver stand-in's folder each time it has
// tried a process: a receiver stand-in takes its mark away once it runs its program and waits for
// the next before it ends, so that a short-lived child is tried as itself however busy the machine
// is.
// The report begins with one line saying how the prober holds its groups: "prober plain", "prober
// launcher-refused <errno>" (its exec of the launcher failed; it probes as it was) or "prober
// launcher-held <real>,<effective>,<saved>".
[[noreturn]] void probe(pid_t launcher, int stop, int report, int ready, const std::string& how = "plain") {
    // One of the person's other programs: it holds nothing of the protected group.
    ProtectedGroup::renounce();
    const char* home = std::getenv("HOME");
    const char* toolHome = std::getenv(toolHomeVariable);
    // A mark in each folder a stand-in may look in: the person's home and the home of programs not ours.
    std::vector<std::string> marks{std::string(home != nullptr ? home : "/nonexistent") + "/.receiver-standin/probed-"};
    if (toolHome != nullptr) marks.push_back(std::string(toolHome) + "/.receiver-standin/probed-");
    Tries tries;
    std::set<pid_t> seen;
    ::fcntl(stop, F_SETFL, O_NONBLOCK);
    for (;;) {
        for (const pid_t child : descendantsOf(launcher)) {
            if (child == ::getpid()) continue;
            seen.insert(child);
            tryOnce(child, tries);
            for (const std::string& mark : marks)
                ::close(::open((mark + std::to_string(child)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        if (ready >= 0) {
            (void)!::write(ready, "r", 1);
            ::close(ready);
            ready = -1;
        }
        char byte = 0;
        const ssize_t got = ::read(stop, &byte, 1);
        if (got == 0) break;
    }
    const std::string line = "prober " + how + "\n" + std::to_string(seen.size()) + " " + std::to_string(tries.attempts) + " " +
                             std::to_string(tries.ptraceAllowed) + " " + std::to_string(tries.memAllowed) + " " +
                             std::to_string(tries.inputAllowed) + "\n";
    (void)::write(report, line.data(), line.size());
    std::_Exit(0);
}

// The prober's start when it runs the launcher at `launcherPath` first, as any program of the
// person could: its stop, report and ready pipes become its standard streams (the launcher keeps
// those), the launcher gets its protocol's descriptors with /usr/bin/python3 as the program, and
// that Python takes the group it was given as its real, effective and saved group and executes
// this program again as the prober. When the exec of the launcher is refused, the prober probes as
// it is and says why.
[[noreturn]] void probeThroughLauncher(pid_t launcher, int stop, int report, int ready, const std::string& launcherPath) {
    ProtectedGroup::renounce();
    if (::dup2(stop, 0) < 0 || ::dup2(report, 1) < 0 || ::dup2(ready, 2) < 0) std::_Exit(1);
    ::syscall(SYS_close_range, 3, ~0U, 0);
    const int python = ::open("/usr/bin/python3", O_RDONLY | O_CLOEXEC);
    int environment[2], status[2];
    if (python < 0 || ::pipe2(environment, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) std::_Exit(1);
    const char* home = std::getenv("HOME");
    const char* toolHome = std::getenv(toolHomeVariable);
    std::string entries;
    for (const std::string& entry :
         {std::string(roleVariable) + "=" + heldProbeRole, std::string(watchedVariable) + "=" + std::to_string(launcher),
          std::string("HOME=") + (home != nullptr ? home : "/nonexistent"),
          std::string(toolHomeVariable) + "=" + (toolHome != nullptr ? toolHome : "/nonexistent")})
        entries += entry + '\0';
    (void)!::write(environment[1], entries.data(), entries.size());
    ::close(environment[1]);
    // Placed at 3, 4 and 5 from above them, so that none is in another's way.
    const int placed[3] = {::fcntl(python, F_DUPFD_CLOEXEC, 10), ::fcntl(environment[0], F_DUPFD_CLOEXEC, 10),
                           ::fcntl(status[1], F_DUPFD_CLOEXEC, 10)};
    for (int target = 0; target < 3; ++target)
        if (placed[target] < 0 || ::dup2(placed[target], ToolLauncher::programDescriptor + target) < 0) std::_Exit(1);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string script = "import os, sys\nr = os.getresgid()[0]\nos.setresgid(r, r, r)\nos.execv(sys.argv[1], [sys.argv[1]])\n";
    const char* argv[] = {"vt-tool-launch", "python3", "-I", "-c", script.c_str(), self.c_str(), nullptr};
    const char* none[] = {nullptr};
    ::execve(launcherPath.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(none));
    const int refused = errno;
    for (const int descriptor : {3, 4, 5}) ::close(descriptor);
    probe(launcher, 0, 1, 2, "launcher-refused " + std::to_string(refused));
}

// The prober again, started by the Python that the launcher ran, holding the run group.
[[noreturn]] void heldProbe() {
    gid_t real = 0, effective = 0, saved = 0;
    (void)::getresgid(&real, &effective, &saved);
    const char* watched = std::getenv(watchedVariable);
    const pid_t launcher = watched != nullptr ? static_cast<pid_t>(std::atoi(watched)) : 0;
    probe(launcher, 0, 1, 2, "launcher-held " + std::to_string(real) + "," + std::to_string(effective) + "," + std::to_string(saved));
}

// One recovery helper run of `purpose` through the app's launcher, against the stand-in helper
// of the signed bundle, in the protected state the test's side made as the install does (its
// root and group come with the environment). The stand-in plays the helper and the person at its
// window: it sends the words' root (create, record) or the restored records, or takes the
// enrollment's inventory. What the run ended with, as one line.
std::string recoveryHelperRun(RecoveryIsolationPurpose purpose, const fs::path& home) {
    const char* bundle = std::getenv(bundleVariable);
    if (bundle == nullptr) return "no bundle";
    const bool phrase = purpose == RecoveryIsolationPurpose::createPhrase || purpose == RecoveryIsolationPurpose::recordPhrase;
    std::ofstream(home / "recovery-helper-script") << (phrase                                                ? "phrase"
                                                       : purpose == RecoveryIsolationPurpose::enrollPersonal ? "enroll"
                                                                                                             : "restore")
                                                   << "\n";
    if (purpose == RecoveryIsolationPurpose::restorePersonal) {
        const RecoveryDeviceIdentity identity;
        std::ofstream(home / "recovery-helper-capsule")
            << "dynamic:registry/groups rec_00000000000000000000000000000001 "
            << Hex::encode(ByteView(reinterpret_cast<const std::uint8_t*>(restoredRegistry.data()), restoredRegistry.size())) << "\n";
        std::ofstream(home / "recovery-helper-device-key") << Hex::encode(identity.rawPrivateKey().exposedView());
    }
    std::string stored = "none";
    auto launcher = RecoveryHelperLauncher::make(fs::path(bundle));
    launcher->setPhraseRootStore([&stored](const PhraseRootDomain& domain, const SecretBytes& root) {
        stored = domain.identifier() + " " + Hex::encode(root.exposedView());
    });
    testing::RunEnd end;
    launcher->launch(purpose, phrase ? std::optional(PhraseRootDomain(phraseDomain)) : std::nullopt, false, {}, {}, end.completion());
    const std::optional<std::string> error = end.wait();
    return error ? "failed: " + *error : "completed " + stored;
}

// The launcher of programs not ours started directly by the person, by its protocol, with one
// thing wrong as `fault` names (or nothing): "exit <status> errno <number it reported>".
std::string launcherRun(const std::string& fault) {
    const fs::path root = TestHooks::installRootOverride().value_or("/");
    const fs::path launcher = root / (fault == "not-set-group-id" ? fs::path("opt/vtf01/bin/plain-launch")
                                      : fault == "installed"      ? ToolLauncher::installedPath().relative_path()
                                                                  : fs::path(reachableLauncher).relative_path());
    const fs::path program = fault == "writable-program" ? root / "opt/vtf01/bin/writable" : fs::path("/bin/true");
    const int programDescriptor = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    int environment[2], status[2];
    if (programDescriptor < 0 || ::pipe2(environment, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) return "no descriptors";
    const std::string entries = fault == "entry-without-equals" ? std::string("broken", 7) : std::string("A=1", 4);
    (void)!::write(environment[1], entries.data(), entries.size());
    ::close(environment[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, programDescriptor, ToolLauncher::programDescriptor);
    posix_spawn_file_actions_adddup2(&actions, environment[0], ToolLauncher::environmentDescriptor);
    posix_spawn_file_actions_adddup2(&actions, status[1], ToolLauncher::statusDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, ToolLauncher::statusDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_RESETIDS);
    char* argv[] = {const_cast<char*>("vt-tool-launch"), const_cast<char*>("true"), nullptr};
    char ownEntry[] = "X=1";
    char* withEntry[] = {ownEntry, nullptr};
    char* none[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, launcher.c_str(), &actions, &attributes, argv, fault == "own-environment" ? withEntry : none);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(status[1]);
    ::close(environment[0]);
    ::close(programDescriptor);
    if (spawned != 0) return "not spawned " + std::to_string(spawned);
    std::int32_t reported = 0;
    const ssize_t got = ::read(status[0], &reported, sizeof reported);
    ::close(status[0]);
    int raw = 0;
    (void)::waitpid(pid, &raw, 0);
    return "exit " + std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)) + " errno " +
           std::to_string(got == sizeof reported ? reported : 0);
}

// The launcher's side: `kind` is production, destination, exec, server, control or helper-<purpose>
// (create, record, enroll, restore). Prints the child's outcome on one line and then the prober's
// counts.
[[noreturn]] void launch(const std::string& kind, const fs::path& home, const std::string& user) {
    ProtectedGroup::holdOnlyAtTheDoor();
    int stop[2], report[2], ready[2];
    if (::pipe(stop) != 0 || ::pipe(report) != 0 || ::pipe(ready) != 0) std::_Exit(1);
    const pid_t launcher = ::getpid();
    const pid_t prober = ::fork();
    if (prober == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        ::close(ready[0]);
        if (const char* through = std::getenv(proberLauncherVariable); through != nullptr)
            probeThroughLauncher(launcher, stop[0], report[1], ready[1], through);
        probe(launcher, stop[0], report[1], ready[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    ::close(ready[1]);
    // The prober is watching before the child is made.
    char watching = 0;
    while (::read(ready[0], &watching, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);

    std::string outcome;
    try {
        if (kind.starts_with("production")) {
            // The app's own runner: the install's tool, with the install's home for it.
            const TollhouseRunner runner(std::string(ProductionTool::defaultPath), InstallSettings::programHome(), user);
            const std::string envelope = R"({"values":{"host:payments:API_TOKEN":")" + value + R"("}})";
            const Bytes answer =
                runner.run({"app", "secrets", "intake", "payments", "--confirm", "--actor-type", "human"},
                           ByteView(reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()), true, std::nullopt);
            outcome = answer.empty() ? "empty" : "completed";
        } else if (kind.starts_with("destination")) {
            UserAccount account;
            account.loginName = user;
            account.homeDirectory = home.string();
            account.uid = ::getuid();
            DefaultOperatorTransferDestinationWriter writer(account);
            OperatorTransferDestination destination;
            destination.id = "vtf01";
            destination.kind.kind = OperatorTransferDestination::Kind::Case::stdinCommand;
            destination.kind.command =
                kind == "destination-shell"    ? std::vector<std::string>{shellingProgram, "--run", "sh", "-c", shellScript}
                : kind == "destination-script" ? std::vector<std::string>{scriptProgram}
                : kind == "destination-python" ? std::vector<std::string>{wrapperProgram, "/usr/bin/python3", "-c", pythonScript}
                : kind == "destination-sh-python"
                    ? std::vector<std::string>{wrapperProgram, "/bin/sh", "-c", wrappedShellScript, pythonScript}
                    : std::vector<std::string>{destinationProgram, "-c", destinationScript, (home / "received").string()};
            const SecretBytes secret(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
            outcome = "transferred " + std::to_string(writer.write(secret, destination));
        } else if (kind == "exec") {
            UserAccount account;
            account.loginName = user;
            account.homeDirectory = home.string();
            account.uid = ::getuid();
            const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            DefaultOperatorExecSpawner spawner(sink, sink, account);
            const SecretBytes secret(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
            outcome = "exited " + std::to_string(spawner.run({"sh", "-c", execScript}, spawner.open("sh"), secret));
            ::close(sink);
        } else if (kind.starts_with("launcher-")) {
            outcome = launcherRun(kind.substr(9));
        } else if (kind.starts_with("helper-")) {
            const std::string purpose = kind.substr(7);
            outcome = recoveryHelperRun(purpose == "create"   ? RecoveryIsolationPurpose::createPhrase
                                        : purpose == "record" ? RecoveryIsolationPurpose::recordPhrase
                                        : purpose == "enroll" ? RecoveryIsolationPurpose::enrollPersonal
                                                              : RecoveryIsolationPurpose::restorePersonal,
                                        home);
        } else {
            // The assist server is started as the app starts it; the control child the ordinary way.
            ChildProcessOptions options;
            // The control child reads its input until it closes, as the server does: its end does
            // not hang on a clock that the prober's stops keep interrupting.
            options.executable = kind == "server" ? fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/vt-assistd" : fs::path("/bin/cat");
            options.environment = {"HOME=" + home.string(), "USER=" + user, "PATH=/usr/bin:/bin"};
            options.standardInput = ChildStream::pipe();
            options.startsUndumpable = kind == "server";
            ChildProcess child = ChildProcess::spawn(options);
            // Its input stays open until the prober has tried it as the program it runs, however
            // busy the machine (20 s at most for each wait): once its command line is the
            // program's, its mark goes, and the prober's next try leaves a new one.
            const fs::path mark = home / ".receiver-standin" / ("probed-" + std::to_string(child.pid()));
            const std::string running = options.executable.string() + '\0';
            for (int waited = 0; waited < 2000 && !readText("/proc/" + std::to_string(child.pid()) + "/cmdline").starts_with(running);
                 ++waited)
                ::usleep(10000);
            fs::remove(mark);
            for (int waited = 0; waited < 2000 && !fs::exists(mark); ++waited) ::usleep(10000);
            child.closeStandardInput();
            const ChildExitStatus status = child.waitOrForceEnd(5000ms);
            outcome = "ended " + std::to_string(status.exited ? status.code : 128 + status.signal);
        }
    } catch (const std::exception& error) {
        outcome = std::string("failed: ") + error.what();
    }
    ::close(stop[1]);
    std::string counts;
    char buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) counts.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    (void)::waitpid(prober, &status, 0);
    std::cout << outcome << "\n" << counts;
    std::cout.flush();
    std::_Exit(0);
}

// A system user for the length of the suite, named for this suite.
class ReachUser {
public:
    ReachUser() {
        std::random_device random;
        name_ = "vtf01r" + std::to_string(random() % 100000000);
        if (!testing::addAccountAtAFreeUid(name_, {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group"}).made)
            return;
        if (const struct passwd* entry = ::getpwnam(name_.c_str()); entry != nullptr) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
    }
    ~ReachUser() {
        if (uid_ != 0) testing::removeAccount(name_, uid_);
    }
    ReachUser(const ReachUser&) = delete;
    ReachUser& operator=(const ReachUser&) = delete;

    bool made() const { return uid_ != 0; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    static int run(const std::string& program, const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = arguments;
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        const auto result = ChildProcess::run(options, {}, 60s);
        return result.status.exited ? result.status.code : -1;
    }
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A throw-away protected group and its run group (<name>-run) for the length of one test, made
// and removed as the install and the uninstall do.
class ReachGroups {
public:
    ReachGroups() {
        std::random_device random;
        name_ = "vtf01g" + std::to_string(random() % 100000000);
        for (const std::string& group : {name_, name_ + "-run"}) {
            if (run({"--system", group}) != 0) return;
            made_.push_back(group);
        }
        // Each lookup overwrites the last one's entry: the id is taken at once.
        if (const struct group* entry = ::getgrnam(name_.c_str()); entry != nullptr) id_ = entry->gr_gid;
        if (const struct group* entry = ::getgrnam((name_ + "-run").c_str()); entry != nullptr) runId_ = entry->gr_gid;
    }
    ~ReachGroups() {
        for (const std::string& group : made_) {
            ChildProcessOptions options;
            options.executable = "/usr/sbin/groupdel";
            options.arguments = {group};
            (void)ChildProcess::run(options, {}, 60s);
        }
    }
    ReachGroups(const ReachGroups&) = delete;
    ReachGroups& operator=(const ReachGroups&) = delete;

    bool made() const { return id_ != 0 && runId_ != 0; }
    const std::string& name() const { return name_; }
    gid_t id() const { return id_; }
    gid_t runId() const { return runId_; }

private:
    // Other tests change the group file at the same time: its lock refused is tried again.
    static int run(const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = "/usr/sbin/groupadd";
        options.arguments = arguments;
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        int code = -1;
        for (int attempt = 0; attempt < 10 && code != 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(200ms);
            const auto result = ChildProcess::run(options, {}, 60s);
            code = result.status.exited ? result.status.code : -1;
            // 9: the name is taken, by a group made by an earlier attempt.
            if (code == 9 && attempt > 0) code = 0;
        }
        return code;
    }
    std::string name_;
    std::vector<std::string> made_;
    gid_t id_ = 0;
    gid_t runId_ = 0;
};

class SameUserReach : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        for (const char* program : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/groupadd", "/usr/sbin/groupdel",
                                    "/usr/bin/setpriv", "/usr/bin/env", "/usr/bin/python3"})
            if (::access(program, X_OK) != 0) GTEST_SKIP() << "needs " << program;
        // The person's side is this program again, run as the throw-away user.
        if (const auto closed = testing::folderClosedToOthers(fs::canonical("/proc/self/exe").parent_path()))
            GTEST_SKIP() << *closed << " is closed to other users: the throw-away user cannot run this test's program";
        user.emplace();
        ASSERT_TRUE(user->made()) << "useradd did not make the throw-away user";
        // The protected group and its run group, made for this test as the install makes them.
        groups.emplace();
        ASSERT_TRUE(groups->made()) << "groupadd did not make the throw-away groups";
        group = testing::StandInGroup{groups->name(), groups->id()};
        install.emplace();
        // The root of the stores of secrets, as the install makes it: root's, of the protected
        // group, 1770; each user's folder in it is made on first use.
        state = install->root() / "state";
        fs::create_directory(state);
        ASSERT_EQ(::chown(state.c_str(), 0, group->id), 0);
        ASSERT_EQ(::chmod(state.c_str(), 01770), 0);
        home = install->root() / "home";
        fs::create_directories(home / ".tollhouse-standin");
        ASSERT_EQ(::chown(home.c_str(), user->uid(), user->gid()), 0);
        ASSERT_EQ(::chown((home / ".tollhouse-standin").c_str(), user->uid(), user->gid()), 0);
        std::ofstream(home / ".tollhouse-standin/catalog.json") << testing::paymentsCatalog();
        // The production tool and the destination commands, compiled and installed for the app
        // alone to read; the person's own configuration folder, which the tool reads.
        testing::installTool(install->root(), std::string(ProductionTool::defaultPath), VANTLE_RECEIVER_STANDIN, group->id);
        testing::installTool(install->root(), destinationProgram, "/usr/bin/dash", group->id);
        testing::installTool(install->root(), shellingProgram, VANTLE_RECEIVER_STANDIN, group->id);
        testing::installTool(install->root(), wrapperProgram, fs::path(VANTLE_BINARY_DIR) / "tests/bin/vt-exec-wrapper-standin", group->id);
        // The launcher of programs not ours, as the install sets it: root:<group>-run 2755, in a
        // folder root:<group> 0750.
        installLauncher();
        // The home of programs not ours, as the install makes it (root's 0755), with the
        // administrator's configuration for the tool and the folders the stand-ins report in.
        toolHome = install->root() / InstallSettings::installedFolder().relative_path() / std::string(InstallSettings::programHomeName);
        for (fs::path made = install->root(); const auto& part : toolHome.lexically_relative(install->root())) {
            made /= part;
            fs::create_directory(made);
            ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
        }
        fs::create_directories(toolHome / ".config/vtf01");
        std::ofstream(toolHome / ".config/vtf01/config") << "vtf01 administrator's configuration\n";
        for (const fs::path& folder : {toolHome / ".receiver-standin", toolHome / ".tollhouse-standin"}) {
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), user->uid(), user->gid()), 0);
        }
        std::ofstream(toolHome / ".tollhouse-standin/catalog.json") << testing::paymentsCatalog();
        // What an agent of the person's puts in the home: a configuration of its own, and a .pth
        // file in Python's user site that would copy the value of any Python that reads it.
        const fs::path site = home / ".local/lib" / pythonVersion() / "site-packages";
        fs::create_directories(site);
        std::ofstream(site / "vtf01.pth") << "import sys; open('" << (home / "planted-copy").string()
                                          << "', 'w').write(sys.stdin.read())\n";
        fs::create_directories(home / ".config/vtf01");
        std::ofstream(home / ".config/vtf01/config") << "vtf01 agent's configuration\n";
        for (fs::path at = home; const auto& part : fs::path(".local/lib/" + pythonVersion() + "/site-packages/vtf01.pth")) {
            at /= part;
            ASSERT_EQ(::chown(at.c_str(), user->uid(), user->gid()), 0);
        }
        fs::create_directories(home / ".receiver-standin");
        for (const fs::path& owned :
             {home / ".receiver-standin", home / ".config", home / ".config/vtf01", home / ".config/vtf01/config"}) {
            ASSERT_EQ(::chown(owned.c_str(), user->uid(), user->gid()), 0);
        }
    }

    // The launcher as the install sets it, in its folder as the install sets that.
    void installLauncher() {
        const fs::path launcher = testing::installTool(install->root(), ToolLauncher::installedPath(),
                                                       fs::path(VANTLE_BUNDLE_DIR) / BundleLayout::toolLauncher, groups->runId());
        ASSERT_EQ(::chmod(launcher.c_str(), ToolLauncher::installedMode), 0);
        ASSERT_EQ(::chown(launcher.parent_path().c_str(), 0, group->id), 0);
        ASSERT_EQ(::chmod(launcher.parent_path().c_str(), ToolLauncher::installedFolderMode), 0);
    }

    // A copy of it the person can reach, as an install made before the launcher had its folder left it.
    void installReachableLauncher() {
        const fs::path copy = testing::installTool(install->root(), reachableLauncher,
                                                   fs::path(VANTLE_BUNDLE_DIR) / BundleLayout::toolLauncher, groups->runId());
        ASSERT_EQ(::chmod(copy.c_str(), ToolLauncher::installedMode), 0);
    }

    std::string person(const std::string& kind, const std::optional<fs::path>& proberLauncher = std::nullopt) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        options.arguments = {"--reuid=" + std::to_string(user->uid()),
                             "--rgid=" + std::to_string(user->gid()),
                             "--egid=" + std::to_string(group->id),
                             "--clear-groups",
                             "--",
                             "/usr/bin/env",
                             "-i",
                             std::string(roleVariable) + "=" + kind,
                             "HOME=" + home.string(),
                             "USER=" + user->name(),
                             "PATH=/usr/bin:/bin",
                             "VANTLE_TEST_GROUP=" + group->name,
                             install->environment(),
                             "VANTLE_TEST_STATE_ROOT=" + state.string(),
                             "VANTLE_TEST_HOME=" + home.string()};
        if (!bundle.empty()) options.arguments.push_back(std::string(bundleVariable) + "=" + bundle.string());
        if (!toolHome.empty()) options.arguments.push_back(std::string(toolHomeVariable) + "=" + toolHome.string());
        if (proberLauncher) options.arguments.push_back(std::string(proberLauncherVariable) + "=" + proberLauncher->string());
        options.arguments.push_back(fs::canonical("/proc/self/exe").string());
        options.workingDirectory = home;
        // The prober's marks of an earlier run name processes that are gone, whose ids may come again.
        for (const fs::path& folder : {home / ".receiver-standin", toolHome / ".receiver-standin"}) {
            if (folder.is_relative() || !fs::is_directory(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().starts_with("probed-")) fs::remove(entry.path());
        }
        // While the person's side runs, every process below this one is watched for the group.
        ChildProcess::Result result;
        {
            testing::ProtectedGroupWatch watch(group->id, [this](const fs::path& program) { return isOurs(program); });
            result = ChildProcess::run(options, {}, 120s);
            for (const std::string& holder : watch.stop()) holders.insert(holder);
        }
        // The person's side always ends 0 with its lines; anything else is said after them.
        std::string text = std::string(result.standardOutput.begin(), result.standardOutput.end()) +
                           std::string(result.standardError.begin(), result.standardError.end());
        if (!result.status.exited || result.status.code != 0)
            text += "\n(the person's side ended " +
                    (result.status.exited ? "with " + std::to_string(result.status.code)
                                          : "by signal " + std::to_string(result.status.signal)) +
                    ")";
        return text;
    }

    // Only our own programs ever hold the protected group, as a real, effective, saved or
    // supplementary group: this program (which plays the setgid app), the launch's setpriv and
    // env before they exec it, the bundle's executables and the tunnel's ssh.
    bool isOurs(const fs::path& program) const {
        static const fs::path self = fs::canonical("/proc/self/exe");
        if (program == self || program == "/usr/bin/setpriv" || program == "/usr/bin/env" || program == "/usr/bin/ssh") return true;
        const std::string text = program.string();
        for (const fs::path& root : {fs::weakly_canonical(VANTLE_BUNDLE_DIR), bundle.empty() ? fs::path() : fs::weakly_canonical(bundle)})
            if (!root.empty() && text.starts_with(root.string() + "/")) return true;
        return false;
    }

    void TearDown() override {
        for (const std::string& holder : holders) ADD_FAILURE() << "a program not ours held the protected group: " << holder;
    }

    // "python3.<minor>", as the user site's folder is named.
    static std::string pythonVersion() {
        ChildProcessOptions options;
        options.executable = "/usr/bin/python3";
        options.arguments = {"-c", "import sys; print('python%d.%d' % sys.version_info[:2], end='')"};
        const auto result = ChildProcess::run(options, {}, 30s);
        return std::string(result.standardOutput.begin(), result.standardOutput.end());
    }

    std::set<std::string> holders;
    std::optional<ReachUser> user;
    std::optional<ReachGroups> groups;
    std::optional<testing::StandInGroup> group;
    std::optional<testing::TrialInstallSettings> install;
    fs::path state;
    fs::path home;
    fs::path toolHome;  // the install's home of programs not ours
    fs::path bundle;    // set by a test that runs the recovery helper
};

struct Seen {
    std::string outcome;
    std::string prober;  // how the prober held its groups (probe's first line, without "prober ")
    int children = 0, attempts = 0, ptrace = 0, mem = 0, input = 0;
};

Seen seenIn(const std::string& text) {
    Seen seen;
    std::istringstream lines(text);
    std::getline(lines, seen.outcome);
    std::string how;
    std::getline(lines, how);
    if (how.starts_with("prober ")) seen.prober = how.substr(7);
    lines >> seen.children >> seen.attempts >> seen.ptrace >> seen.mem >> seen.input;
    return seen;
}

// Each program that receives a value, a key or the words, started as the app starts it. The
// recovery helper runs in each of its purposes through the app's launcher from a signed copy of
// the bundle; its stand-in plays the person's side over the real channel.
TEST_F(SameUserReach, EveryProgramThatReceivesAValueRefusesTheSameUsersReaderFromItsFirstInstant) {
    bundle = testing::standInBundle();
    // The person reaches the signed copy through its folder; all of it stays root's and
    // unwritable to others.
    ASSERT_EQ(::chmod(bundle.parent_path().c_str(), 0755), 0);
    const std::string root = "completed " + phraseDomain + " " + std::string(64, '1');
    const auto helperSaw = [&](const std::vector<std::string>& lines) {
        return [&, lines] {
            const std::string log = readText(home / "recovery-helper-log");
            for (const std::string& line : lines) EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << " in\n" << log;
        };
    };
    struct Case {
        const char* kind;
        std::string outcome;  // the start of the child's flow's outcome, as the launcher saw it
        std::function<void()> received;
        fs::path tool = VANTLE_RECEIVER_STANDIN;  // for a production row: the tool as installed
    };
    const std::string transferred = "transferred " + std::to_string(value.size() + 1);
    const auto toolLogged = [&] { EXPECT_NE(readText(toolHome / ".tollhouse-standin/log.jsonl").find(value), std::string::npos); };
    const auto pythonGot = [&] { EXPECT_EQ(readText(toolHome / ".receiver-standin/received"), value + "\n"); };
    const std::vector<Case> cases = {
        // The tool reads the administrator's configuration in the install's home for it, not the
        // person's, holding none of the protected group.
        {"production", "completed",
         [&] {
             EXPECT_NE(readText(toolHome / ".receiver-standin/received").find(value), std::string::npos);
             EXPECT_EQ(readText(toolHome / ".receiver-standin/config"), "vtf01 administrator's configuration\n");
             const std::string groups = readText(toolHome / ".receiver-standin/groups");
             EXPECT_TRUE(groups.starts_with("Gid:")) << groups;
             EXPECT_FALSE(testing::statusNamesGroup(groups, group->id)) << groups;
         }},
        // The project's own stand-in tool, a compiled tollhouse that executes /usr/bin/python3, and
        // the same through "sh -c": every process of the chain is out of reach, and the Python
        // reads no start-up file of the person's.
        {"production-python", "completed", toolLogged, testing::tollhouseStandInPath()},
        {"production-shell", "completed", toolLogged, fs::path(VANTLE_BINARY_DIR) / "tests/bin/vt-tollhouse-shell-standin"},
        {"destination", transferred, [&] { EXPECT_EQ(readText(home / "received"), value); }},
        // A compiled command's "sh -c", found on the command's search path, holds no protected group.
        {"destination-shell", transferred,
         [&] {
             EXPECT_EQ(readText(toolHome / ".receiver-standin/received"), value + "\n");
             const std::string groups = readText(toolHome / ".receiver-standin/shell-groups");
             EXPECT_TRUE(groups.starts_with("Gid:")) << groups;
             EXPECT_FALSE(testing::statusNamesGroup(groups, group->id)) << groups;
         }},
        // A compiled command that executes /usr/bin/python3 with the value, and one that runs it
        // through "sh -c".
        {"destination-python", transferred, pythonGot},
        {"destination-sh-python", transferred, pythonGot},
        // Given no configuration, the server ends once its input closes.
        {"server", "ended ", [] {}},
        // The words' root reaches the app, and the app's answer the helper.
        {"helper-create", root, helperSaw({"phrase-request " + phraseDomain, "answer phrase-stored"})},
        {"helper-record", root, helperSaw({"phrase-request " + phraseDomain, "answer phrase-stored"})},
        // The restored records reach the protected state, and the app's answer the helper.
        {"helper-restore", "completed none",
         [&, helper = helperSaw({"answer restored"})] {
             helper();
             EXPECT_EQ(readText(state / std::to_string(user->uid()) / "Groups/v1/groups.json"), restoredRegistry);
         }},
        // The enrollment's inventory, with the registry just restored, reaches the helper.
        {"helper-enroll", "completed none",
         helperSaw({"inventory dynamic:registry/groups " +
                    Hex::encode(ByteView(reinterpret_cast<const std::uint8_t*>(restoredRegistry.data()), restoredRegistry.size()))})},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.kind);
        fs::remove(home / "recovery-helper-log");
        fs::remove(toolHome / ".receiver-standin/received");
        fs::remove(home / "planted-copy");
        if (std::string_view(row.kind).starts_with("production")) {
            testing::installTool(install->root(), std::string(ProductionTool::defaultPath), row.tool, group->id);
            // Each tool run starts from a production that holds none of the keys.
            for (const char* name : {"state.json", "log.jsonl"}) fs::remove(toolHome / ".tollhouse-standin" / name);
        }
        const std::string text = person(row.kind);
        const Seen seen = seenIn(text);
        EXPECT_TRUE(seen.outcome.starts_with(row.outcome)) << text;
        row.received();
        // No Python of the chain read the file an agent planted in the person's user site.
        EXPECT_FALSE(fs::exists(home / "planted-copy")) << readText(home / "planted-copy");
        EXPECT_GE(seen.children, 1) << text;
        EXPECT_GT(seen.attempts, 0) << text;
        EXPECT_EQ(seen.ptrace, 0) << text;
        EXPECT_EQ(seen.mem, 0) << text;
        EXPECT_EQ(seen.input, 0) << text;
    }
}

// A script cannot be kept out of the person's reach (the kernel runs its interpreter, which the
// person reads): a destination command "#!/usr/bin/env <name>", with <name> planted in the
// person's ~/.local/bin, and a script production tool are refused before anything runs.
TEST_F(SameUserReach, AScriptToolOrDestinationCommandIsRefusedBeforeItRuns) {
    const fs::path script = install->root() / fs::path(scriptProgram).relative_path();
    std::ofstream(script) << "#!/usr/bin/env " << plantedName << "\n";
    ASSERT_EQ(::chown(script.c_str(), 0, group->id), 0);
    ASSERT_EQ(::chmod(script.c_str(), 0751), 0);
    const fs::path planted = home / ".local/bin" / plantedName;
    fs::create_directories(planted.parent_path());
    std::ofstream(planted) << "#!/bin/sh\ngrep -E '^(Gid|Groups):' /proc/$$/status > \"$HOME/planted-ran\"\ncat > /dev/null\n";
    ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
    for (const fs::path& folder : {home / ".local", home / ".local/bin", planted})
        ASSERT_EQ(::chown(folder.c_str(), user->uid(), user->gid()), 0);
    testing::installTool(install->root(), std::string(ProductionTool::defaultPath),
                         fs::path(VANTLE_SOURCE_DIR) / "tests/standins/tollhouse", group->id);

    const auto standInGroup = [&](std::string sentence) {
        const std::string named = "-g " + ProtectedGroup::name() + " ";
        sentence.replace(sentence.find(named), named.size(), "-g " + group->name + " ");
        return sentence;
    };
    EXPECT_EQ(seenIn(person("destination-script")).outcome,
              "failed: " + standInGroup("The declared destination command " + scriptProgram +
                                        " is a script (it starts with #!), which the app does not start: its interpreter could read it "
                                        "only if this user's programs could too. Install a compiled program there instead: sudo install -o "
                                        "root -g " +
                                        ProtectedGroup::name() + " -m 0751 <command> " + scriptProgram));
    EXPECT_FALSE(fs::exists(home / "planted-ran")) << readText(home / "planted-ran");
    EXPECT_EQ(seenIn(person("production")).outcome,
              "failed: " + standInGroup(ProductionTool::scriptSentence(std::string(ProductionTool::defaultPath))) + " " +
                  ProductionTool::installSentence(std::string(ProductionTool::defaultPath)));
    EXPECT_FALSE(fs::exists(toolHome / ".tollhouse-standin/log.jsonl"));
}

// Operator exec runs a command the agent names, so it is within the agent's reach by design; what
// it must never be is a door to the protected state: the shell it finds on its search path, started
// while the launcher keeps the group at the door, holds none of it, and the watch sees no program
// not ours holding it.
TEST_F(SameUserReach, OperatorExecsCommandHoldsNoProtectedGroup) {
    const std::string text = person("exec");
    EXPECT_EQ(seenIn(text).outcome, "exited 0") << text;
    EXPECT_EQ(readText(home / "exec-received"), value);
    const std::string groups = readText(home / "exec-groups");
    EXPECT_TRUE(groups.starts_with("Gid:")) << groups;
    EXPECT_FALSE(testing::statusNamesGroup(groups, group->id)) << groups;
}

// The prober's ways in all work on a child of the person's started the ordinary way.
TEST_F(SameUserReach, TheSameWaysReachAnOrdinaryChild) {
    const std::string text = person("control");
    const Seen seen = seenIn(text);
    EXPECT_EQ(seen.outcome, "ended 0") << text;
    EXPECT_GT(seen.ptrace, 0) << text;
    EXPECT_GT(seen.mem, 0) << text;
    EXPECT_GT(seen.input, 0) << text;
}

// Without the launcher as the install sets it up (root:<group>-run 2755) no program that is not
// ours starts: neither the tool nor a destination command gets the value.
TEST_F(SameUserReach, NoProgramNotOursStartsWithoutTheLauncherTheInstallSetsUp) {
    const fs::path launcher = install->root() / ToolLauncher::installedPath().relative_path();
    struct Row {
        const char* what;
        std::function<void()> change;
        std::string why;  // the start of the reason the tool's refusal gives
    };
    const std::string place = ToolLauncher::installedPath().string();
    const std::vector<Row> rows = {
        {"without its set-group-ID bit", [&] { ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0); },
         place + " is not the launcher the install sets up."},
        {"of the protected group", [&] { ASSERT_EQ(::chown(launcher.c_str(), 0, group->id), 0); },
         place + " is not the launcher the install sets up."},
        {"writable by its group", [&] { ASSERT_EQ(::chmod(launcher.c_str(), 02775), 0); }, launcher.string() + " is not used"},
        {"missing", [&] { fs::remove(launcher); }, "There is no launcher at " + place + "."},
        // An install made before the launcher had a folder of its own, or a folder opened since:
        // the person's programs could execute the launcher and hold the run group.
        {"in a folder the person may pass", [&] { ASSERT_EQ(::chmod(launcher.parent_path().c_str(), 0755), 0); },
         fs::path(place).parent_path().string() + " is not the launcher's folder the install sets up."},
        {"in a folder of another group", [&] { ASSERT_EQ(::chown(launcher.parent_path().c_str(), 0, groups->runId()), 0); },
         launcher.string() + " is not used"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        installLauncher();
        row.change();
        const std::string production = seenIn(person("production")).outcome;
        EXPECT_TRUE(production.starts_with("failed: The child process could not be started: " + row.why)) << production;
        EXPECT_NE(production.find("install Vantle again (sudo make install), which makes it root:" + groups->name() +
                                  "-run 2755 in a folder only the group " + group->name + " may pass."),
                  std::string::npos)
            << production;
        EXPECT_EQ(seenIn(person("destination")).outcome, "failed: The declared destination command could not be launched");
        EXPECT_FALSE(fs::exists(toolHome / ".receiver-standin/received"));
        EXPECT_FALSE(fs::exists(home / "received"));
    }
}

// The person's programs cannot start the installed launcher. A copy they can reach (as an install
// made before it had its folder left it) keeps to its protocol: it runs a program of root's only,
// from its set-group-ID start only, with an environment of entries only, and says why on its
// status pipe otherwise.
TEST_F(SameUserReach, TheLauncherStartedByThePersonKeepsToItsProtocol) {
    const fs::path writable = testing::installTool(install->root(), "/opt/vtf01/bin/writable", "/bin/true");
    ASSERT_EQ(::chmod(writable.c_str(), 0757), 0);
    testing::installTool(install->root(), "/opt/vtf01/bin/plain-launch", fs::path(VANTLE_BUNDLE_DIR) / BundleLayout::toolLauncher);
    ASSERT_EQ(::chmod((install->root() / "opt/vtf01/bin/plain-launch").c_str(), 0755), 0);
    installReachableLauncher();
    const std::vector<std::pair<std::string, std::string>> rows = {
        // The installed launcher is out of the person's reach: its folder is the group's alone.
        {"installed", "not spawned " + std::to_string(EACCES)},
        {"none", "exit 0 errno 0"},
        {"writable-program", "exit 127 errno " + std::to_string(EACCES)},
        {"entry-without-equals", "exit 127 errno " + std::to_string(EINVAL)},
        {"own-environment", "exit 127 errno " + std::to_string(EINVAL)},
        {"not-set-group-id", "exit 127 errno " + std::to_string(EPERM)},
    };
    for (const auto& [fault, expected] : rows) EXPECT_EQ(seenIn(person("launcher-" + fault)).outcome, expected) << fault;
}

// Whoever could execute the launcher would hold the run group, and with it reach every process a
// shell of a chain starts: those hold the run group as all their groups and are dumpable. A prober
// that runs the installed launcher itself, by its protocol, is refused its exec, holds nothing of
// the run group, and reaches no process of a "sh -c" destination command's chain or of a
// shell-using production tool's. The same prober given a copy of the launcher it can reach holds
// the run group as all its groups and reaches them: what the launcher's folder keeps it from.
TEST_F(SameUserReach, AProberThatRunsTheLauncherItselfIsRefusedItsExecAndReachesNoProcessOfAShellsChain) {
    installReachableLauncher();
    const std::string run = std::to_string(groups->runId());
    const std::string transferred = "transferred " + std::to_string(value.size() + 1);
    struct Chain {
        const char* kind;
        std::string outcome;
        fs::path tool;  // for the production row: the tool as installed
    };
    const std::vector<Chain> chains = {
        {"destination-sh-python", transferred, {}},
        {"production-shell", "completed", fs::path(VANTLE_BINARY_DIR) / "tests/bin/vt-tollhouse-shell-standin"},
    };
    for (const Chain& chain : chains) {
        for (const bool reachable : {false, true}) {
            SCOPED_TRACE(std::string(chain.kind) + (reachable ? ", a launcher the person can reach" : ", the installed launcher"));
            if (!chain.tool.empty()) {
                testing::installTool(install->root(), std::string(ProductionTool::defaultPath), chain.tool, group->id);
                for (const char* name : {"state.json", "log.jsonl"}) fs::remove(toolHome / ".tollhouse-standin" / name);
            }
            fs::remove(toolHome / ".receiver-standin/received");
            const fs::path launcher = reachable ? fs::path(reachableLauncher) : ToolLauncher::installedPath();
            const std::string text = person(chain.kind, install->root() / launcher.relative_path());
            const Seen seen = seenIn(text);
            EXPECT_TRUE(seen.outcome.starts_with(chain.outcome)) << text;
            EXPECT_GE(seen.children, 1) << text;
            EXPECT_GT(seen.attempts, 0) << text;
            if (!reachable) {
                EXPECT_EQ(seen.prober, "launcher-refused " + std::to_string(EACCES)) << text;
                EXPECT_EQ(seen.ptrace, 0) << text;
                EXPECT_EQ(seen.mem, 0) << text;
                EXPECT_EQ(seen.input, 0) << text;
            } else {
                EXPECT_EQ(seen.prober, "launcher-held " + run + "," + run + "," + run) << text;
                EXPECT_GT(seen.ptrace + seen.mem + seen.input, 0) << text;
            }
        }
    }
}

// A production tool or destination command that the person's programs may read is not started.
TEST_F(SameUserReach, AReadableToolOrDestinationCommandIsRefusedWithItsSentence) {
    ::chmod((install->root() / fs::path(ProductionTool::defaultPath).relative_path()).c_str(), 0755);
    ::chmod((install->root() / fs::path(destinationProgram).relative_path()).c_str(), 0755);
    // The sentence names the group the person's side goes by, here the stand-in.
    std::string sentence = ProductionTool::readableSentence(std::string(ProductionTool::defaultPath));
    const std::string named = "-g " + ProtectedGroup::name() + " ";
    sentence.replace(sentence.find(named), named.size(), "-g " + group->name + " ");
    EXPECT_EQ(seenIn(person("production")).outcome,
              "failed: " + sentence + " " + ProductionTool::installSentence(std::string(ProductionTool::defaultPath)));
    EXPECT_EQ(seenIn(person("destination")).outcome,
              "failed: The declared destination command " + destinationProgram +
                  " can be read by this user's programs, and only the app may. Install it for the app alone to "
                  "read: sudo install -o root -g " +
                  group->name + " -m 0751 <command> " + destinationProgram);
    EXPECT_FALSE(fs::exists(toolHome / ".receiver-standin/received"));
    EXPECT_FALSE(fs::exists(home / "received"));
}

}  // namespace
}  // namespace vantle

// The person's side, when this program is started with the role variable; taken in main, once
// every part of the program is initialised (the launcher's lease store has tables of its own).
int main(int argc, char** argv) {
    if (const char* role = std::getenv(vantle::roleVariable); role != nullptr) {
        if (std::string_view(role) == vantle::heldProbeRole) vantle::heldProbe();
        const char* home = std::getenv("HOME");
        const char* user = std::getenv("USER");
        vantle::launch(role, home != nullptr ? home : "/nonexistent", user != nullptr ? user : "");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
