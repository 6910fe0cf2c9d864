#include "Vantle/Operator/Credentials/OperatorExec.h"

#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantlePlatform/Files/ProgramFile.h"
#include "VantleOperatorProtocol/OperatorExecCommandGuard.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/SignalWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <exception>
#include <system_error>

namespace vantle {

namespace {

constexpr std::string_view readFailurePrefix = "The operator credential could not be read: ";
// How often the wait looks for an interrupt or termination to pass on to the child.

std::filesystem::path canonicalOrSame(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical;
}

// The file at `path`, opened once (ProgramFile), as the guard judges it and the spawner starts it.
std::optional<OperatorExecProgram> openProgram(const std::filesystem::path& path) {
    std::optional<ProgramFile> opened = ProgramFile::open(path);
    if (!opened) return std::nullopt;
    OperatorExecProgram program;
    program.found = path;
    program.file = std::move(opened->file);
    program.fileName = std::move(opened->fileName);
    program.script = opened->script;
    return program;
}

std::int32_t statusOf(const ChildExitStatus& status) { return status.exited ? status.code : 128 + status.signal; }

// The read's refusal as the exec's own, the same name, class and detail carried over.
OperatorExecError execErrorOf(const OperatorReadError& error, std::string_view name) {
    const std::string sentence = error.what();
    switch (error.kind()) {
    case OperatorReadError::Case::unknownCredential: return OperatorExecError::unknownCredential(sentence);
    case OperatorReadError::Case::deliveryPolicyRefused:
        return OperatorExecError::deliveryPolicyRefused(name, OperatorCredentialCatalog::credential(name).deliveryClass.label());
    case OperatorReadError::Case::notStored: return OperatorExecError::notStored(name);
    case OperatorReadError::Case::keychainFailure:
        return OperatorExecError::keychainFailure(sentence.starts_with(readFailurePrefix) ? sentence.substr(readFailurePrefix.size())
                                                                                          : sentence);
    }
    return OperatorExecError::keychainFailure(OperatorTextCut::prefix(sentence, OperatorTextCut::carriedCharacters));
}

OperatorAuditOutcome outcomeOf(OperatorExecError::Case c) {
    switch (c) {
    case OperatorExecError::Case::unknownCredential: return OperatorAuditOutcome::unknownCredential;
    case OperatorExecError::Case::deliveryPolicyRefused: return OperatorAuditOutcome::policyRefused;
    case OperatorExecError::Case::notStored: return OperatorAuditOutcome::notStored;
    case OperatorExecError::Case::keychainFailure: return OperatorAuditOutcome::keychainError;
    default: return OperatorAuditOutcome::policyRefused;
    }
}

}  // namespace

std::optional<OperatorExecProgram> OperatorExecSpawning::open(std::string_view) const { return std::nullopt; }
std::optional<std::string> OperatorExecSpawning::resolvedProgramName(std::string_view) const { return std::nullopt; }

DefaultOperatorExecSpawner::DefaultOperatorExecSpawner(int standardOutput, int standardError, std::optional<UserAccount> account)
    : standardOutput_(standardOutput), standardError_(standardError), account_(std::move(account)) {}

std::optional<UserAccount> DefaultOperatorExecSpawner::account() const {
    std::optional<UserAccount> found = account_ ? account_ : UserFolders::currentAccount();
    if (!found || found->homeDirectory.empty() || found->loginName.empty()) return std::nullopt;
    return found;
}

std::vector<std::string> DefaultOperatorExecSpawner::childEnvironment(const std::string& home, const std::string& user) {
    return {"HOME=" + home, "LC_ALL=en_US.UTF-8", "LOGNAME=" + user, "PATH=" + searchPath(home), "TMPDIR=/tmp", "USER=" + user};
}

std::string DefaultOperatorExecSpawner::searchPath(const std::string& home) {
    return home + "/.local/bin:" + home + "/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

std::filesystem::path DefaultOperatorExecSpawner::resolve(std::string_view executable, std::string_view searchPath) {
    if (std::optional<std::filesystem::path> found = ChildProcess::findProgram(executable, searchPath)) return *found;
    throw OperatorExecError::unresolvableCommand(executable);
}

std::optional<std::string> DefaultOperatorExecSpawner::resolvedProgramName(std::string_view word) const {
    const auto found = account();
    if (!found) return std::nullopt;
    try {
        return canonicalOrSame(resolve(word, searchPath(found->homeDirectory))).filename().string();
    } catch (const OperatorExecError&) {
        return std::nullopt;
    }
}

std::optional<OperatorExecProgram> DefaultOperatorExecSpawner::open(std::string_view word) const {
    const auto found = account();
    if (!found) return std::nullopt;
    try {
        return openProgram(resolve(word, searchPath(found->homeDirectory)));
    } catch (const OperatorExecError&) {
        return std::nullopt;
    }
}

std::int32_t DefaultOperatorExecSpawner::run(const std::vector<std::string>& command, const std::optional<OperatorExecProgram>& opened,
                                             const SecretBytes& value, const std::function<void()>& started) {
    if (command.empty() || command.front().empty()) throw OperatorExecError::noCommand();
    const std::string& program = command.front();
    const auto found = account();
    // Without a home and a login name the child's environment cannot be made: nothing starts.
    if (!found) throw OperatorExecError::launchFailure("'" + program + "' could not be launched");
    if (!opened || !opened->file.isOpen()) throw OperatorExecError::unresolvableCommand(program);

    ChildProcessOptions options;
    // The file the guard judged, by its descriptor, not whatever a link in its place names a
    // moment later; argv[0] stays the path the search found, as a multi-call program expects.
    options.executable = opened->found;
    options.argumentZero = opened->found.string();
    // decision OPR-27: the child is started from the file the guard judged.
    options.executableDescriptor = opened->file.get();
    // A "#!" script is opened again by its interpreter, after the exec, as /proc/self/fd/<n>: that
    // one descriptor stays open in the child alone, so the interpreter reads the judged file too.
    // A compiled program needs nothing after its exec and keeps no descriptor of its own file.
    options.executableDescriptorReachesInterpreter = opened->script;
    options.arguments.assign(command.begin() + 1, command.end());
    options.environment = childEnvironment(found->homeDirectory, found->loginName);
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::fromDescriptor(standardOutput_);
    options.standardError = ChildStream::fromDescriptor(standardError_);

    // While the child runs, an interrupt or termination of this process goes to the child; the
    // watch puts the dispositions back when it ends, a failed launch included.
    SignalWatch forwarding{SIGINT, SIGTERM};
    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(options));
    } catch (const std::exception&) {
        throw OperatorExecError::launchFailure("'" + program + "' could not be launched");
    }

    // The child is the caller's program and may end this process once it has the value: what
    // must be known of the delivery is done before it is made.
    if (started) {
        try {
            started();
        } catch (...) {
        }
    }

    SecretBytes delivery(value.size() + 1);
    std::copy(value.data(), value.data() + value.size(), delivery.data());
    delivery.data()[value.size()] = '\n';
    // A child that reads none of its input, or ends first, is no failure here: its status tells.
    (void)child->writeToStandardInput(ByteView(delivery.data(), delivery.size()));
    child->closeStandardInput();

    return statusOf(child->waitPassingOn(forwarding));
}

OperatorExecOperation::OperatorExecOperation(OperatorCredentialReadOperation readOperation, std::shared_ptr<OperatorExecSpawning> spawner,
                                             Journal journal, const Clock& clock)
    : readOperation_(std::move(readOperation)), spawner_(std::move(spawner)), journal_(std::move(journal)), clock_(clock) {}

std::int32_t OperatorExecOperation::exec(std::string_view name, const std::vector<std::string>& command, const std::string& caller) const {
    const auto record = [&](OperatorAuditOutcome outcome) {
        journal_(OperatorAuditEntry(caller, name, OperatorAuditLane::read, outcome, clock_.now()));
    };
    // The program is found and opened once: the guard judges that file, and that file is started.
    std::optional<OperatorExecProgram> program;
    if (!command.empty() && !command.front().empty()) program = spawner_->open(command.front());
    try {
        OperatorExecCommandGuard::checkResolved(command, [&](std::string_view word) -> std::optional<std::string> {
            if (program && word == command.front()) return program->fileName;
            return spawner_->resolvedProgramName(word);
        });
    } catch (const OperatorExecError&) {
        record(OperatorAuditOutcome::policyRefused);
        throw;
    }

    SecretBytes value;
    try {
        value = readOperation_.read(name);
    } catch (const OperatorReadError& error) {
        OperatorExecError refusal = execErrorOf(error, name);
        record(outcomeOf(refusal.kind()));
        throw refusal;
    } catch (const std::exception& error) {
        record(OperatorAuditOutcome::keychainError);
        throw OperatorExecError::keychainFailure(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }

    // The delivery's line is written once the child runs and before it has the value: the
    // child, the caller's own program, could end this process as soon as it has read it. A
    // failure after that is a second line.
    bool delivering = false;
    const auto started = [&] {
        delivering = true;
        record(OperatorAuditOutcome::success);
    };
    std::int32_t status = 0;
    try {
        status = spawner_->run(command, program, value, started);
    } catch (const OperatorExecError&) {
        record(OperatorAuditOutcome::destinationError);
        throw;
    } catch (...) {
        record(OperatorAuditOutcome::destinationError);
        throw OperatorExecError::deliveryFailure("The command could not receive the credential");
    }
    if (!delivering) record(OperatorAuditOutcome::success);
    return status;
}

}  // namespace vantle
