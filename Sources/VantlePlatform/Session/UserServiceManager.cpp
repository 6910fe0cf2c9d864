/*
 * Finds the systemd user manager of the real user and runs systemd-run or systemctl against it.
 * Requests for a running manager pass through managerRun, which looks the manager up afresh and
 * returns child options with the program, environment and working folder set; the caller then adds
 * its arguments. Nothing is cached between calls, so a manager that appears or goes away is
 * noticed at the next one. The two service-starting functions report failure by throwing, while
 * the querying functions turn theirs into an empty result or false.
 */
#include "VantlePlatform/Session/UserServiceManager.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <exception>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace {

constexpr std::string_view runtimeRoot = "/run/user";
// The system's own copy, in a root-owned folder: never looked up on a search path.
constexpr std::string_view serviceStarter = "/usr/bin/systemd-run";
constexpr std::string_view serviceControl = "/usr/bin/systemctl";
// Kept relative because joining a path that begins with "/" to the runtime folder would replace
// the folder instead of extending it.
constexpr std::string_view managerSocket = "systemd/private";
// Two hex digits a byte: with the longest allowed prefix, a unit name has 64 + 1 + 16 = 81
// characters.
constexpr std::size_t unitSuffixBytes = 8;

std::string sentenceFor(UserServiceManagerError::Case c) {
    switch (c) {
    case UserServiceManagerError::Case::unavailable: return "No systemd user manager runs for this user";
    case UserServiceManagerError::Case::invalidRequest: return "The program cannot be started as a user service";
    case UserServiceManagerError::Case::notStarted: return "The systemd user manager did not start the program";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new case has no sentence.
    return "The systemd user manager did not start the program";
}

std::filesystem::path runtimeRootPath() {
#if defined(VANTLE_TEST_HOOKS)
    // The override exists only in builds with the test hooks compiled in; elsewhere the constant
    // is the sole answer.
    if (auto root = TestHooks::userRuntimeRootOverride()) return *root;
#endif
    return std::filesystem::path(runtimeRoot);
}

std::filesystem::path serviceStarterPath() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto program = TestHooks::serviceStarterOverride()) return *program;
#endif
    return std::filesystem::path(serviceStarter);
}

std::filesystem::path serviceControlPath() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto program = TestHooks::serviceControlOverride()) return *program;
#endif
    return std::filesystem::path(serviceControl);
}

// A manager's environment is a few dozen short lines; anything longer is not one.
constexpr std::size_t maximumManagerEnvironmentBytes = 256 * 1024;

// The manager runs the command line of a transient service through its own expansion of "$"
// variables; "%" is refused with it so that no version's specifiers can apply either.
bool isStartablePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    // The bytes are read as unsigned: with a signed char, the bytes of a UTF-8 letter would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '$' || c == '%') return false;
    return true;
}

// An argument or environment entry the manager takes literally.
bool isLiteral(const std::string& text) {
    // Unlike a program path, an empty text passes, since an empty argument is a legitimate one. A
    // line break is below 0x20 and is refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '$' || c == '%') return false;
    return true;
}

bool isUnitPrefix(std::string_view prefix) {
    // The emptiness test matters because the loop below would accept an empty prefix, giving a
    // unit name that starts with "-".
    if (prefix.empty() || prefix.size() > 64) return false;
    for (char c : prefix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

UserServiceManagerError::UserServiceManagerError(Case c) : CaseError(c, sentenceFor(c)) {}

namespace UserServiceManager {

std::optional<std::filesystem::path> runtimeFolder(uid_t uid) {
    std::filesystem::path folder = runtimeRootPath() / std::to_string(uid);
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link shows up as a link and fails the folder
    // test below, even when its target would pass.
    if (::lstat(folder.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode) || status.st_uid != uid) return std::nullopt;
    // Another user able to write here could put a manager of their own in its place.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
    return folder;
}

bool isAvailable(uid_t uid) {
    auto folder = runtimeFolder(uid);
    if (!folder) return false;
    struct stat status {};
    // The folder is checked first because the socket's own owner says little if others could swap
    // entries in the folder around it.
    std::filesystem::path socket = *folder / managerSocket;
    return ::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == uid;
}

std::vector<std::string> starterEnvironment(const std::filesystem::path& runtimeFolder) {
    return {
        "PATH=/usr/bin:/bin",
        "XDG_RUNTIME_DIR=" + runtimeFolder.string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtimeFolder / "bus").string(),
    };
}

std::vector<std::string> starterArguments(std::string_view unitName, const std::filesystem::path& program) {
    return {
        "--user",
        "--unit=" + std::string(unitName),
        "--collect",
        "--quiet",
        "--no-ask-password",
        // Reported started only once the program has been executed, so a program that cannot run
        // is a failed start rather than a silent one.
        "--service-type=exec",
        "--",
        program.string(),
    };
}

std::vector<std::string> attachedStarterArguments(std::string_view unitName, const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // Options for systemd-run must all come before "--". For program /opt/x with argument "-v" and
    // entry "A=1", the list ends in "--setenv=A=1", "--", "/opt/x", "-v", so "-v" reaches the
    // program and is not read as an option of systemd-run.
    std::vector<std::string> result{
        "--user", "--unit=" + std::string(unitName), "--collect", "--quiet", "--no-ask-password", "--service-type=exec", "--pipe",
        "--wait"};
    for (const std::string& entry : environment) result.push_back("--setenv=" + entry);
    result.emplace_back("--");
    result.push_back(program.string());
    result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
}

std::vector<std::string> environmentQueryArguments() { return {"--user", "--no-pager", "show-environment"}; }

namespace {

// A run of `program` (the manager's control or its starter) by the real user's manager: the
// manager of whoever runs this, whatever ids a setgid start added. Its environment reaches only
// that manager, its working folder is "/", and it stays dumpable (startsUndumpable false): the
// manager needs nothing of the group. Nothing without a manager or an executable program.
std::optional<ChildProcessOptions> managerRun(const std::filesystem::path& program) {
    const uid_t uid = realUserId();
    auto folder = runtimeFolder(uid);
    // isAvailable repeats the folder check and adds the socket; the folder itself is still needed
    // below to build the environment.
    if (!folder || !isAvailable(uid)) return std::nullopt;
    // A program that cannot be executed gives the same empty result as a missing manager, which is
    // why start() and attachedRun() report both as unavailable.
    if (!ChildProcess::canExecute(program)) return std::nullopt;
    ChildProcessOptions options;
    options.executable = program;
    options.environment = starterEnvironment(*folder);
    options.workingDirectory = "/";
    return options;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sessionVariablesIn(std::string_view managerEnvironment, uid_t uid) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // "A=1\nB=2\n" gives "A=1" from 0 to 3 and "B=2" from 4 to 7; start is then 8, the size, so
    // the final line break adds no empty entry.
    while (start < managerEnvironment.size()) {
        std::size_t end = managerEnvironment.find('\n', start);
        // A last line without a line break runs to the end of the text; start then becomes size +
        // 1 and the loop stops.
        if (end == std::string_view::npos) end = managerEnvironment.size();
        entries.emplace_back(managerEnvironment.substr(start, end - start));
        start = end + 1;
    }
    return SessionEnvironment::sessionVariables(entries, uid);
}

std::vector<std::pair<std::string, std::string>> sessionVariables() {
    auto options = managerRun(serviceControlPath());
    if (!options) return {};
    options->arguments = environmentQueryArguments();
    try {
        ChildProcess::Result result = ChildProcess::run(*options, {}, startTimeout, maximumManagerEnvironmentBytes);
        // Output of a failed or killed systemctl is dropped whole, since it may be cut short.
        if (!result.status.exited || result.status.code != 0) return {};
        const std::string text = stringOf(result.standardOutput);
        return sessionVariablesIn(text, realUserId());
    } catch (const ChildProcessError&) {
        return {};
    } catch (const SystemError&) {
        return {};
    }
}

// A systemctl that ran and failed still yields a result with its status and output; an empty
// optional means there is no answer to read. Callers must therefore check both.
std::optional<ControlResult> control(const std::vector<std::string>& arguments) {
    auto options = managerRun(serviceControlPath());
    if (!options) return std::nullopt;
    options->arguments = {"--user"};
    options->arguments.insert(options->arguments.end(), arguments.begin(), arguments.end());
    try {
        ChildProcess::Result result = ChildProcess::run(*options, {}, startTimeout, maximumManagerEnvironmentBytes);
        ControlResult answer;
        // An exit code of 3 is passed on as 3, while an end by a signal has no exit code and
        // becomes 1, so it can't be taken for success.
        answer.status = result.status.exited ? result.status.code : 1;
        answer.output = stringOf(result.standardOutput);
        return answer;
    } catch (const ChildProcessError&) {
        return std::nullopt;
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

bool isUnitActive(std::string_view unitName) noexcept {
    // A leading "-" would make systemctl read the name as an option, and front() needs a name that
    // is not empty.
    if (unitName.empty() || unitName.front() == '-') return false;
    // Leaving out "*", "?" and "[" matters here because systemctl treats those as patterns, and
    // one name could then match several units.
    for (char c : unitName) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '@';
        if (!plain) return false;
    }
    // The function is noexcept, so an exception leaving it would end the process; even a failed
    // allocation in here has to become false.
    try {
        auto options = managerRun(serviceControlPath());
        if (!options) return false;
        options->arguments = {"--user", "--quiet", "is-active", std::string(unitName)};
        ChildProcess process = ChildProcess::spawn(*options);
        const ChildExitStatus status = process.waitOrForceEnd(startTimeout);
        return status.exited && status.code == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void start(const std::filesystem::path& program, std::string_view unitPrefix) {
    using Case = UserServiceManagerError::Case;
    // Both inputs are checked before the manager is looked up, so a bad request is reported as
    // invalid even where no manager runs.
    if (!isStartablePath(program.string()) || !isUnitPrefix(unitPrefix)) throw UserServiceManagerError(Case::invalidRequest);

    auto options = managerRun(serviceStarterPath());
    if (!options) throw UserServiceManagerError(Case::unavailable);
    const std::string unitName = std::string(unitPrefix) + "-" + Hex::encode(SecureRandom::bytes(unitSuffixBytes));
    options->arguments = starterArguments(unitName, program);
    // The three streams are those of systemd-run itself; a detached start has nothing to read or
    // show, and its result is the exit status alone.
    options->standardInput = ChildStream::null();
    options->standardOutput = ChildStream::null();
    options->standardError = ChildStream::null();

    try {
        ChildProcess process = ChildProcess::spawn(*options);
        // With the exec service type, systemd-run ends once the program has been executed, so this
        // wait covers the start and not the program's whole run.
        ChildExitStatus status = process.waitOrForceEnd(startTimeout);
        if (!status.exited || status.code != 0) throw UserServiceManagerError(Case::notStarted);
    } catch (const ChildProcessError&) {
        throw UserServiceManagerError(Case::notStarted);
    } catch (const SystemError&) {
        throw UserServiceManagerError(Case::notStarted);
    }
}

ChildProcessOptions attachedRun(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                std::string_view unitPrefix, const std::vector<std::string>& environment) {
    using Case = UserServiceManagerError::Case;
    if (!isStartablePath(program.string()) || !isUnitPrefix(unitPrefix)) throw UserServiceManagerError(Case::invalidRequest);
    for (const std::string& argument : arguments)
        if (!isLiteral(argument)) throw UserServiceManagerError(Case::invalidRequest);
    // The order of the tests matters: an empty entry passes isLiteral but has no "=", so it is
    // refused before front() could be called on it. "NAME=" is accepted as an empty value; "=x" is
    // refused for its missing name.
    for (const std::string& entry : environment)
        if (!isLiteral(entry) || entry.find('=') == std::string::npos || entry.front() == '=')
            throw UserServiceManagerError(Case::invalidRequest);

    auto options = managerRun(serviceStarterPath());
    if (!options) throw UserServiceManagerError(Case::unavailable);
    const std::string unitName = std::string(unitPrefix) + "-" + Hex::encode(SecureRandom::bytes(unitSuffixBytes));
    // The standard streams are left as managerRun set them, because --pipe hands them on to the
    // service and the choice belongs to whoever spawns the child.
    options->arguments = attachedStarterArguments(unitName, program, arguments, environment);
    return *options;
}

}  // namespace UserServiceManager

}  // namespace vantle
