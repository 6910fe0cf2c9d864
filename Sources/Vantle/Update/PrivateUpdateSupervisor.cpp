// The update supervisor's run: its request and the privileged step's ports, the install of a
// candidate with its launch-health watch and rollback, and the interrupted update's recovery.
//
// Where it would split: at parseLegacy. What follows it (the older install's first update, with
// its Keychain migration bridge, the administrator's install and installAndSuperviseLegacy) is a
// lane of its own, PrivateLegacyUpdateSupervisor.cpp; the two would share the work-folder reads
// and the receipt writing of the anonymous namespace above it through a private header.

#include "Vantle/Update/PrivateUpdateSupervisor.h"

#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapPolicy.h"
#include "Vantle/CodeIdentity/PrivateMigrationBridgeAdmission.h"
#include "Vantle/Update/AppUpdater.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Base/BootClockSleep.h"
#include "VantlePlatform/Base/UptimeClock.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FolderExchange.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Net/DeadlineRead.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"
#include "VantleUpdateProtocol/ReferenceDate.h"
#include "VantleUpdateInstall/UpdateInstallStep.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

namespace vantle::PrivateUpdateSupervisor {

namespace {

using SupervisorCase = PrivateUpdateSupervisorError::Case;

constexpr std::size_t maximumAcknowledgementBytes = 4096;
// The prefix that candidateFailureCode expects takes 25 bytes and the line feed one, which leaves
// at most 102 bytes for the code itself.
constexpr std::size_t maximumFailureReceiptBytes = 128;
constexpr auto pollInterval = std::chrono::milliseconds(50);
// The polkit action under which pkexec runs the step (the install writes its policy file).
constexpr std::string_view installAction = VANTLE_POLKIT_ACTION;

// Control characters are refused on top of the path rules. The loop variable is unsigned so that
// bytes from 0x80 up, as in UTF-8 names, pass; as negative signed values they would fall below
// 0x20 and be refused.
bool isCanonicalAbsolute(const std::string& text) {
    if (!PathText::isNormalizedAbsolute(text)) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Best effort: a parent that cannot be opened or a failed removal is not reported. A marked folder
// left behind this way is tried again by finishInterruptedUpdates once its supervisor has gone.
void removeWork(const std::filesystem::path& work) noexcept {
    if (auto parent = FolderHandle::open(work.parent_path())) parent->removeTree(work.filename().string());
}

// A new private file of the work folder (0600) holding `text`, written whole and synchronised;
// any failure is the fixed process's.
void writeNewWorkFile(const std::filesystem::path& work, std::string_view name, std::string_view text) {
    auto folder = FolderHandle::open(work);
    FileDescriptor file = folder ? folder->createFile(std::string(name), 0600) : FileDescriptor();
    if (!file.isOpen()) throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    try {
        PrivateFiles::writeAll(file.get(), viewOf(text), std::string(name));
    } catch (...) {
        // Whatever the write threw is replaced, so callers see one kind of error for creation,
        // writing and synchronising alike.
        throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    }
    if (!file.synchronise()) throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
}

// A private file of the work folder read whole: a regular file of the real user, exactly 0600,
// one link, 1 to `limit` bytes, and nothing after them.
std::optional<Bytes> readPrivateWorkFile(const std::filesystem::path& file, std::size_t limit) {
    // The status is taken from the open descriptor and not from the path, so the file that is
    // checked is the file that is read, even if the name is given to another file in between.
    FileDescriptor descriptor = FolderHandle::openForReading(file);
    const auto status = descriptor.isOpen() ? FileStatus::ofDescriptor(descriptor.get()) : std::nullopt;
    if (!status || !status->isRegular() || status->owner != ProcessIdentity::realUser() || (status->permissions & 07777) != 0600 ||
        status->linkCount != 1 || status->size < 1 || static_cast<std::size_t>(status->size) > limit)
        return std::nullopt;
    // One byte more than the reported size is asked for, to notice growth. For a size of 10 the
    // buffer holds 11: a file that grew fills all 11 and a shortened one stops early, and either
    // way the total differs from 10 and the read is refused.
    Bytes bytes(static_cast<std::size_t>(status->size) + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t got = descriptor.readSome(bytes.data() + total, bytes.size() - total);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    if (total != static_cast<std::size_t>(status->size)) return std::nullopt;
    bytes.resize(total);
    return bytes;
}

// The key stays beside the process it was sent to, because waitForHealthyAcknowledgement needs it
// to compute the answer that this one launch must give.
struct LaunchedCandidate {
    ChildProcess process;
    SecretBytes authenticationKey;
};

// The candidate's challenge: its 32-byte authentication key and, on the legacy path, the
// migration key, the wire's 4-byte big-endian length and the sealed wire.
LaunchedCandidate launchCandidate(const std::filesystem::path& bundle, const UpdateLaunchHealthRequest& health, const Ports& ports,
                                  const SecretBytes* migrationKey = nullptr, const Bytes* wire = nullptr) {
    // Key and wire come together or not at all. The size bound also keeps the length within the
    // four bytes written below.
    if ((migrationKey == nullptr) != (wire == nullptr) || (migrationKey != nullptr && migrationKey->size() != 32) ||
        (wire != nullptr && wire->size() > largestMigrationWire))
        throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    SecretBytes key = SecureRandom::secretBytes(32);
    // An ordinary launch sends just the 32-byte key. With a wire of 100 bytes the challenge is 32
    // + 32 + 4 + 100 = 168 bytes, in the order authentication key, migration key, length, wire.
    SecretBytes challenge(key.size() + (wire != nullptr ? 32 + 4 + wire->size() : 0));
    std::copy(key.data(), key.data() + key.size(), challenge.data());
    if (wire != nullptr) {
        std::uint8_t* at = challenge.data() + key.size();
        at = std::copy(migrationKey->data(), migrationKey->data() + migrationKey->size(), at);
        // The highest byte goes first: a wire of 300 bytes is announced as 00 00 01 2C, the same
        // form that completeMigrationBridge reads from the bridge.
        for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(wire->size() >> shift);
        std::copy(wire->begin(), wire->end(), at);
    }
    ChildProcessOptions options;
    options.executable = ports.candidateExecutable(bundle);
    options.arguments = health.launchArguments();
    options.environment = sessionEnvironment();
    options.workingDirectory = "/";
    // The secrets travel through a pipe, since arguments can be seen by other processes for as
    // long as the candidate runs.
    options.standardInput = ChildStream::pipe();
    ChildProcess process = ChildProcess::spawn(options);
    // A candidate that did not get its whole challenge could never acknowledge correctly, so it is
    // ended at once instead of being left to run until the health deadline.
    if (!process.writeToStandardInput(challenge.exposedView())) {
        process.waitOrForceEnd(std::chrono::milliseconds(0));
        throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    }
    // Closing the pipe gives the candidate an end of input after the challenge, so it can tell
    // that nothing more follows.
    process.closeStandardInput();
    return LaunchedCandidate{std::move(process), std::move(key)};
}

// Works in three stages: poll until the acknowledgement file exists, compare its content with the
// value computed from this launch's key, then watch the process for a further moment. Each failure
// throws, and the caller ends the candidate and rolls back.
void waitForHealthyAcknowledgement(const UpdateLaunchHealthRequest& health, LaunchedCandidate& candidate, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds stillRunning = std::chrono::milliseconds(1000)) {
    const auto deadline = UptimeClock::now() + limit;
    while (true) {
        if (UptimeClock::now() >= deadline) throw PrivateUpdateSupervisorError(SupervisorCase::launchHealthTimedOut);
        // An exit is noticed within about one poll interval, so a crashed candidate is reported as
        // candidateExited without waiting for the deadline.
        if (!candidate.process.isRunning()) throw PrivateUpdateSupervisorError(SupervisorCase::candidateExited);
        // Only the existence of the entry is polled. The content is read once afterwards and not
        // retried, so the file has to be complete when it appears under this name; a partial one
        // counts as a mismatch.
        if (FileStatus::ofEntry(std::filesystem::path(health.acknowledgementPath))) break;
        std::this_thread::sleep_for(pollInterval);
    }
    const Bytes acknowledgement = readExclusiveAcknowledgement(health.acknowledgementPath);
    // The expected bytes depend on the key sent over standard input, so a file left by another
    // launch does not match. The process is checked again because it may have ended between the
    // poll and the read.
    if (acknowledgement != health.authenticatedAcknowledgement(candidate.authenticationKey) || !candidate.process.isRunning())
        throw PrivateUpdateSupervisorError(SupervisorCase::launchHealthMismatch);
    // Still running a moment after its acknowledgement: a build that acknowledges and dies is no
    // healthy app.
    if (candidate.process.waitFor(stillRunning)) throw PrivateUpdateSupervisorError(SupervisorCase::launchHealthMismatch);
}

// Everything that identifies the transaction is copied from the health request. The previous
// version is passed in because the bundle at the target may already be the new one. A failed write
// throws, and the caller decides whether that matters.
void record(const Request& request, const Ports& ports, PrivateUpdateTransactionReceipt::Result result, const std::string& previousVersion,
            std::optional<std::string> failure) {
    PrivateUpdateTransactionReceipt receipt;
    receipt.transactionId = request.health.transactionId;
    receipt.result = result;
    receipt.previousVersion = previousVersion;
    receipt.candidateVersion = request.health.version;
    receipt.artifactSHA256 = request.health.artifactSHA256;
    receipt.targetPathSHA256 = request.health.targetPathSHA256;
    receipt.failureCode = std::move(failure);
    receipt.recordedAt = ReferenceDate::of(ports.now());
    PrivateUpdateReceiptStore{ports.receiptsFolder, PrivateUpdateReceiptStore::defaultLimit}.write(receipt);
}

}  // namespace

// The list is built from nothing rather than by filtering the inherited environment, and PATH is a
// constant. USER is present but empty when the account cannot be looked up. The privileged step
// and pkcheck get this list without the session variables.
std::vector<std::string> safeEnvironment() {
    std::vector<std::string> environment;
    const auto account = UserFolders::currentAccount();
    environment.push_back("HOME=" + UserFolders::home().string());
    environment.push_back("USER=" + (account ? account->loginName : std::string()));
    environment.emplace_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    return environment;
}

// Used for the app, the bridge and the supervisor, which run within the person's session; the base
// list is extended, not replaced.
std::vector<std::string> sessionEnvironment() {
    std::vector<std::string> environment = safeEnvironment();
    SessionEnvironment::handOnSessionVariables(environment);
#if defined(VANTLE_TEST_HOOKS)
    // The supervisor and the app it starts live in the same test world as the app that asked.
    TestHooks::handOnToChild(environment);
#endif
    return environment;
}

namespace {

// The first ten values, under either flag.
Request parseCommon(const std::vector<std::string>& values, pid_t parentProcess) {
    // Built once and thrown from each test, so a refused request does not say which rule it broke.
    const PrivateUpdateSupervisorError invalid(SupervisorCase::invalidArguments);
    std::int32_t pid = 0;
    const auto& pidText = values[1];
    const auto parsed = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    // The whole text must be a number, so "123x" fails because parsing stops before the end. The
    // pid must also equal the actual parent, which ties the request to the process that started
    // this one.
    if (parsed.ec != std::errc() || parsed.ptr != pidText.data() + pidText.size() || pid < 2 || pid == ProcessIdentity::currentProcess() ||
        pid != parentProcess)
        throw invalid;
    // These are the target, the new app and the work folder, in that order.
    for (std::size_t i = 2; i <= 4; ++i)
        if (!isCanonicalAbsolute(values[i])) throw invalid;
    Request request{pid, values[2], values[3], values[4],
                    UpdateLaunchHealthRequest::make(values[5], values[6], values[7], values[8], values[9])};
    // The prefix is required because this folder is removed with all its content later on; a
    // request naming some other folder ends here.
    if (!request.work.filename().string().starts_with("vt-update-")) throw invalid;
    // Both must lie directly in the work folder: for a folder W, "W/new.app" passes and
    // "W/sub/new.app" does not. Deleting the work folder therefore takes both of them along.
    if (request.newApp.parent_path() != request.work ||
        std::filesystem::path(request.health.acknowledgementPath).parent_path() != request.work)
        throw invalid;
    // The digest recorded in receipts and the path that is acted on must agree, or a receipt would
    // describe another installation.
    if (UpdateLaunchHealthRequest::pathDigest(request.target) != request.health.targetPathSHA256) throw invalid;
    // The slash added to the work path limits the last test to real descendants: with a work
    // folder "/a/w", a target "/a/w/x.app" is refused, while "/a/w2.app" is not taken for a
    // descendant.
    if (request.target.extension() != ".app" || request.newApp.extension() != ".app" || request.target == request.newApp ||
        values[2].starts_with(values[4] + "/"))
        throw invalid;
    return request;
}

}  // namespace

Request parse(const std::vector<std::string>& values, pid_t parentProcess) {
    // The count is checked first because parseCommon indexes the values up to 9 without further
    // tests.
    if (values.size() != 10 || values[0] != flag) throw PrivateUpdateSupervisorError(SupervisorCase::invalidArguments);
    return parseCommon(values, parentProcess);
}

// The positions are the contract with parse: flag, pid, three paths, then the five health values.
// An order changed here has to be changed in parseCommon too, and the legacy form appends its
// values after these ten.
std::vector<std::string> arguments(const Request& request) {
    return {std::string(flag),
            std::to_string(request.parentPID),
            request.target.string(),
            request.newApp.string(),
            request.work.string(),
            request.health.transactionId,
            request.health.version,
            request.health.artifactSHA256,
            request.health.targetPathSHA256,
            request.health.acknowledgementPath};
}

// The three operations share one runner that starts the step, compares its answer and turns
// anything else into a stage error. The bundle path is captured by value because the ports outlive
// this call.
InstallStep privilegedStep(const std::filesystem::path& bundle) {
    auto runStep = [bundle](std::vector<std::string> stepArguments, const std::string& expected, bool askAgain) {
        ChildProcessOptions options;
        const std::string step = BundleLayout::pathIn(bundle.string(), BundleLayout::updateInstallStep);
        // The person's supervisor asks through pkexec; one that runs as root already (an
        // administrator's own run) starts the step itself.
        if (ProcessIdentity::effectiveUser() == 0) {
            options.executable = step;
        } else {
            options.executable = "/usr/bin/pkexec";
            // pkexec takes the program as its first argument, so the step's path comes before the
            // operation and its values are appended.
            options.arguments = {step};
        }
        options.arguments.insert(options.arguments.end(), stepArguments.begin(), stepArguments.end());
        options.environment = safeEnvironment();
        options.workingDirectory = "/";
        // The administrator's password may be asked for first.
        auto result = ChildProcess::run(options, {}, std::chrono::minutes(10), 4096);
        // A step killed before its answer left its work to the next run, which carries it on.
        if (askAgain && result.standardOutput.empty() && !result.status.exited)
            result = ChildProcess::run(options, {}, std::chrono::minutes(10), 4096);
        const std::string line = stringOf(result.standardOutput);
        // Success needs a normal exit, code 0 and the exact line. The expected line contains the
        // transaction, so an answer about another transaction is not accepted.
        if (result.status.exited && result.status.code == 0 && line == expected) return;
        // pkexec answers 126 when the password dialog was dismissed and 127 when the install was
        // not authorized or could not be asked for; the step itself always answers with its line.
        if (line.empty() && result.status.exited && (result.status.code == 126 || result.status.code == 127))
            throw PrivateUpdateSupervisorError::stage(result.status.code == 126
                                                          ? "the install was not authorized: the administrator's password was not given"
                                                          : "the install was not authorized");
        // This point is reached with an empty line when the step was killed, or exited with a code
        // other than 126 and 127. The state of the installation is then unknown, and the caller
        // sorts it out by a rollback.
        if (line.empty()) throw PrivateUpdateSupervisorError::stage("the privileged install step ended without an answer");
        // Just the first line of the answer is quoted, which keeps the message to a single line.
        throw PrivateUpdateSupervisorError::stage("the privileged install step refused: " + line.substr(0, line.find('\n')));
    };
    return InstallStep{
        [runStep](const std::string& transaction, const std::filesystem::path& work) {
            // An install is not repeated when it was killed; installAndSupervise answers that
            // failure with a rollback instead.
            runStep({"install", transaction, work.string()}, "installed " + transaction + "\n", false);
        },
        [runStep](const std::string& transaction) {
            // Rollback and finish pass true, so a run that ended by a signal without output is
            // started once more. A refusal that was answered is not repeated.
            runStep({"rollback", transaction}, "rolled-back " + transaction + "\n", true);
        },
        [runStep](const std::string& transaction) {
            runStep({"finish", transaction}, "finished " + transaction + "\n", true);
        },
    };
}

// decision UPD-10
bool stepRunsWithoutAsking() {
    // A supervisor running as root starts the step without pkexec, so there is nobody to ask and
    // the policy need not be consulted.
    if (ProcessIdentity::effectiveUser() == 0) return true;
    ChildProcessOptions options;
    options.executable = "/usr/bin/pkcheck";
    // Without the option that allows user interaction, pkcheck only reports and opens no password
    // dialog, so this question can be put without disturbing the person.
    options.arguments = {"--action-id", std::string(installAction), "--process", std::to_string(ProcessIdentity::currentProcess())};
    options.environment = safeEnvironment();
    options.workingDirectory = "/";
    try {
        // 0: authorized as it is; 1 not authorized, 2 only after a password, 3 and 4 dismissed or failed.
        const auto result = ChildProcess::run(options, {}, std::chrono::seconds(30), 4096);
        return result.status.exited && result.status.code == 0;
    } catch (const std::exception&) {
        // If pkcheck cannot be run, the answer is that a password may be needed, which is the
        // cautious reading.
        return false;
    }
}

namespace {

// Where a failed install is recorded; none when that place cannot be named (no home).
std::optional<std::filesystem::path> failureRecordOfThisUser() noexcept {
    try {
        // Naming the place can throw, and this function is noexcept, so the failure becomes an
        // empty value; callers then skip the record and carry on with the rollback.
        return AppUpdater::failureReceiptPath();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

Ports defaultPorts(const std::filesystem::path& target) {
    Ports ports;
    ports.step = privilegedStep(target);
    ports.failureRecord = failureRecordOfThisUser();
    // The supervisor's own trust, taken before the install: afterwards its bundle sits in the
    // step's root-only kept folder, which a person's supervisor can no longer look into.
    std::optional<PrivateCodeSigningPolicy> policy;
    // A policy that cannot be loaded does not stop the ports from being made. The error appears at
    // the first verifyInstallableApp call, where the normal handling of a failed check deals with
    // it.
    try {
        policy = PrivateCodeSigningPolicy::ofThisBundle();
    } catch (...) {
    }
    const std::filesystem::path resources = BundleResources::heldResourcesFolder();
    // Policy and resources folder are captured by value, so the check keeps working after the
    // bundle they were read from has been moved by the install.
    ports.verifyInstallableApp = [policy, resources](const std::filesystem::path& bundle) {
        if (!policy || resources.empty()) throw PrivateCodeSigningPolicyError(PrivateCodeSigningPolicyError::Case::unavailable);
        PrivateCodeVerifier::verifyInstallableApp(bundle.string(), *policy, resources, PrivateCodeVerifier::Clock::now());
    };
    ports.candidateExecutable = [](const std::filesystem::path& bundle) {
        return std::filesystem::path(BundleLayout::pathIn(bundle.string(), BundleLayout::appExecutable));
    };
    // A new session and the release detach the reopened app, so it goes on running after the
    // supervisor has ended.
    ports.relaunch = [](const std::filesystem::path& bundle) {
        ChildProcessOptions options;
        options.executable = BundleLayout::pathIn(bundle.string(), BundleLayout::appExecutable);
        options.environment = sessionEnvironment();
        options.workingDirectory = "/";
        options.newSession = true;
        ChildProcess::spawn(options).release();
    };
    return ports;
}

// Reads the reason that the candidate itself left in the work folder. A missing, malformed or
// oversized file gives no value, and finishRollback then derives a code from the supervisor's own
// exception.
std::optional<std::string> candidateFailureCode(const std::filesystem::path& work) {
    const auto bytes = readPrivateWorkFile(work / "candidate-health-error.txt", maximumFailureReceiptBytes);
    if (!bytes) return std::nullopt;
    const std::string text = stringOf(*bytes);
    constexpr std::string_view prefix = "candidate-health-refused:";
    if (!text.starts_with(prefix) || !text.ends_with("\n")) return std::nullopt;
    // For "candidate-health-refused:abc" and a line feed, 29 bytes in all, the length is 29 - 25 -
    // 1 = 3, which leaves "abc". The subtraction cannot wrap, because the prefix holds no line
    // feed and both ends have been tested.
    const std::string code = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    if (!PrivateUpdateTransactionReceipt::isFailureCode(code)) return std::nullopt;
    return code;
}

// Maps an exception to a fixed code for receipts, so free text such as a stage's message does not
// get into them. A null pointer, a foreign exception type or an unlisted case ends in the general
// code at the bottom.
std::string failureCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PrivateUpdateSupervisorError& refusal) {
        switch (refusal.kind()) {
        case SupervisorCase::stage: return "supervisor-stage-refused";
        case SupervisorCase::invalidArguments: return "supervisor-invalid-arguments";
        case SupervisorCase::unsafeWorkDirectory: return "supervisor-unsafe-work-directory";
        case SupervisorCase::parentDidNotExit: return "supervisor-parent-did-not-exit";
        case SupervisorCase::candidateVersionMismatch: return "supervisor-candidate-version-mismatch";
        case SupervisorCase::candidateExited: return "candidate-exited-without-receipt";
        case SupervisorCase::launchHealthTimedOut: return "candidate-health-timed-out";
        case SupervisorCase::launchHealthMismatch: return "candidate-health-mismatched";
        case SupervisorCase::fixedProcessFailed: return "supervisor-fixed-process-failed";
        case SupervisorCase::rollbackUnavailable: return "supervisor-rollback-unavailable";
        }
    } catch (...) {
    }
    return "supervisor-refused";
}

Bytes readExclusiveAcknowledgement(const std::filesystem::path& file) {
    auto bytes = readPrivateWorkFile(file, maximumAcknowledgementBytes);
    // A file with the wrong owner, mode, link count or size is treated like a wrong answer, so it
    // leads to the same rollback.
    if (!bytes) throw PrivateUpdateSupervisorError(SupervisorCase::launchHealthMismatch);
    return std::move(*bytes);
}

void writeSupervisorReceipt(std::string_view text, const std::filesystem::path& work) {
    std::string line(text);
    // Line feeds within the text become spaces, so the result file is always one line, however the
    // error was worded.
    for (auto& c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    writeNewWorkFile(work, resultName, line);
}

// Verifies, installs, starts and watches the candidate, and answers a failure by restoring the
// previous app. The order matters: the installed app is checked before anything moves, and the
// kept copy is given up only after the candidate proved healthy. An exception that leaves this
// function is reported by runSupervised as a refusal.
int installAndSupervise(const Request& request, const Ports& ports) {
    // Read before the install, since afterwards the target holds the candidate. Without a version
    // the receipts could not name what was restored, so the update stops while nothing has
    // changed.
    const auto previousVersion = AppUpdater::bundleVersion(request.target);
    if (!previousVersion) throw PrivateUpdateSupervisorError(SupervisorCase::rollbackUnavailable);
    const std::string& transaction = request.health.transactionId;

    // F: the receipt of the rollback, the candidate's own code first.
    // A release that was put in place and then rolled back is remembered, so that it is not
    // installed again at once; one the step never put in place (refused, not authorized) is not.
    auto finishRollback = [&](const std::exception_ptr& cause, bool wasInPlace = false) {
        // The candidate's own reason lies in the work folder, so it has to be read before the
        // folder is removed.
        const std::string code = candidateFailureCode(request.work).value_or(failureCode(cause));
        record(request, ports, PrivateUpdateTransactionReceipt::Result::rollbackComplete, *previousVersion, code);
        if (wasInPlace && ports.failureRecord) AppUpdater::recordRollback(request.health.version, code, ports.now(), *ports.failureRecord);
        // Removal comes last. If the receipt cannot be written, the exception leaves the folder in
        // place, and for a journalled transaction finishInterruptedUpdates can still supply the
        // receipt.
        removeWork(request.work);
        return exitRollbackComplete;
    };
    // R2: the step puts the previous app back; then it is verified and reopened.
    auto restore = [&](const std::exception_ptr& cause) {
        VANTLE_CRASH_POINT("update-supervisor-before-rollback");
        // If this throws, neither receipt nor removal follows, so the journal entry stays open and
        // a later start asks for the rollback again.
        ports.step.rollback(transaction);
        VANTLE_CRASH_POINT("update-supervisor-rolled-back");
        // The restored bundle is verified before it is started, so an app that does not pass is
        // never reopened from here.
        ports.verifyInstallableApp(request.target);
        ports.relaunch(request.target);
        return finishRollback(cause, true);
    };

    try {
        ports.verifyInstallableApp(request.target);
    } catch (...) {
        // R1 with nothing moved: the installed app is verified again, which fails: refused.
        const auto cause = std::current_exception();
        ports.verifyInstallableApp(request.target);
        ports.relaunch(request.target);
        return finishRollback(cause);
    }
    try {
        VANTLE_CRASH_POINT("update-supervisor-before-install");
        ports.step.install(transaction, request.work);
    } catch (...) {
        // The step refuses before anything moves, or was stopped after its exchange: the rollback
        // undoes the latter and has nothing to do for the former.
        const auto cause = std::current_exception();
        // The result is ignored because the rollback may have had nothing to undo. What counts is
        // the verification that follows: if the target does not pass, its exception ends the run
        // as a refusal.
        try {
            ports.step.rollback(transaction);
        } catch (...) {
        }
        ports.verifyInstallableApp(request.target);
        ports.relaunch(request.target);
        // Without the second argument the release is not entered in the failure record, so a
        // dismissed password dialog does not block it from being offered again.
        return finishRollback(cause);
    }

    VANTLE_CRASH_POINT("update-supervisor-installed");
    // Empty until the launch has succeeded, which lets the handler below tell whether there is a
    // process to end.
    std::optional<LaunchedCandidate> candidate;
    try {
        // The bundle is checked at its final place, because the earlier checks say nothing about
        // what the step put there.
        ports.verifyInstallableApp(request.target);
        // A bundle without a readable version compares unequal to the requested one, so it is a
        // mismatch too.
        if (AppUpdater::bundleVersion(request.target) != request.health.version)
            throw PrivateUpdateSupervisorError(SupervisorCase::candidateVersionMismatch);
        candidate.emplace(launchCandidate(request.target, request.health, ports));
        VANTLE_CRASH_POINT("update-supervisor-candidate-started");
        waitForHealthyAcknowledgement(request.health, *candidate, ports.healthDeadline, ports.stillRunningAfterAcknowledgement);
        // The new build holds: the kept copy goes for good and the transaction becomes final.
        ports.step.finish(transaction);
    } catch (...) {
        const auto cause = std::current_exception();
        // The candidate is ended before the rollback, so it does not go on running while its
        // bundle is exchanged. This covers a failed finish as well, where the candidate was
        // already found healthy.
        if (candidate) candidate->process.waitOrForceEnd(std::chrono::milliseconds(0));
        return restore(cause);
    }
    // The candidate keeps running as the installed app: from here on nothing can undo the
    // install. A receipt that cannot be written now is written by the next start of the app, which
    // finds the final transaction and its work folder still there.
    candidate->process.release();
    VANTLE_CRASH_POINT("update-supervisor-finished");
    try {
        record(request, ports, PrivateUpdateTransactionReceipt::Result::success, *previousVersion, std::nullopt);
    } catch (...) {
        // The early return skips removeWork on purpose: the remaining folder is the sign by which
        // finishInterruptedUpdates knows that a receipt may be missing. The update itself still
        // counts as a success.
        return exitSuccess;
    }
    removeWork(request.work);
    return exitSuccess;
}

namespace {

// The mark is the pid, a space, the start time and a line feed. The start time is there because a
// pid alone may be given to another process later.
void writeSupervisorMark(const std::filesystem::path& work) {
    const pid_t self = ProcessIdentity::currentProcess();
    const std::string text = std::to_string(self) + " " + std::to_string(ProcessIdentity::startTime(self).value_or(0)) + "\n";
    writeNewWorkFile(work, supervisorMarkName, text);
}

// Whether the supervisor that marked this work folder still runs; nothing for a folder with no
// readable mark (one the hand-off is still preparing).
std::optional<bool> markedSupervisorRuns(const std::filesystem::path& work) {
    const auto bytes = readPrivateWorkFile(work / std::string(supervisorMarkName), 64);
    if (!bytes) return std::nullopt;
    const std::string text = stringOf(*bytes);
    const std::size_t space = text.find(' ');
    if (space == std::string::npos || !text.ends_with("\n")) return std::nullopt;
    pid_t pid = 0;
    std::uint64_t start = 0;
    // Both numbers must fill their part of the line exactly; with trailing characters or an empty
    // part the mark is unreadable, and the result is no value rather than false.
    const auto first = std::from_chars(text.data(), text.data() + space, pid);
    const auto second = std::from_chars(text.data() + space + 1, text.data() + text.size() - 1, start);
    if (first.ec != std::errc() || first.ptr != text.data() + space || second.ec != std::errc() ||
        second.ptr != text.data() + text.size() - 1)
        return std::nullopt;
    // A process that has gone has no start time, and a new process with the same pid has a
    // different one; both give false, and the folder may then be removed.
    const auto running = ProcessIdentity::startTime(pid);
    return running && *running == start;
}

// A work folder of this user's in `temporary`: its own name, the real user's, exactly 0700.
bool isOwnWorkFolder(const std::filesystem::path& temporary, const std::filesystem::path& work) {
    // The name must be the prefix followed by a lowercase UUID and nothing else. The test is this
    // narrow because the folders that pass it may be deleted with their content.
    const std::string name = work.filename().string();
    constexpr std::string_view prefix = "vt-update-";
    if (work.parent_path() != temporary || !name.starts_with(prefix) ||
        !Uuid::isCanonicalLowercase(std::string_view(name).substr(prefix.size())))
        return false;
    const auto status = FileStatus::ofEntry(work);
    return status && status->isDirectory() && status->owner == ProcessIdentity::realUser() && (status->permissions & 07777) == 0700;
}

}  // namespace

// decision UPD-06: a rollback always finishes, at the next start when its supervisor is gone.
bool finishInterruptedUpdates(const std::filesystem::path& installedApp, const InterruptedUpdatePorts& ports) noexcept {
    using State = UpdateInstallStep::JournalEntry::State;
    using Result = PrivateUpdateTransactionReceipt::Result;
    // Becomes true only when a rollback was carried out, so the caller learns whether the
    // installed bundle was exchanged, not whether receipts or folders were tidied.
    bool changed = false;
    try {
        const PrivateUpdateReceiptStore receipts{ports.receiptsFolder, PrivateUpdateReceiptStore::defaultLimit};
        for (const auto& [transactionId, entry] : UpdateInstallStep::readJournal(installedApp)) {
            // Entries of other users are left to them, and an entry whose supervisor still runs is
            // left alone so that two processes do not work on one transaction.
            if (entry.caller != ProcessIdentity::realUser() || entry.supervisorIsRunning()) continue;
            const bool workLeft = isOwnWorkFolder(ports.temporaryFolder, entry.work);
            // An open entry means that the supervisor ended before the transaction was finished or
            // rolled back, so the previous app is put back whether or not the work folder still
            // exists.
            if (entry.state == State::open) {
                try {
                    ports.step.rollback(transactionId);
                    changed = true;
                } catch (...) {
                    continue;  // asked again at the next start
                }
            } else if (!workLeft) {
                continue;  // its supervisor finished it, receipt and all
            }
            try {
                // An existing receipt is kept, so a supervisor that was stopped between writing it
                // and removing the folder does not have its recorded reason replaced by the
                // general one.
                if (!receipts.find(transactionId)) {
                    PrivateUpdateTransactionReceipt receipt;
                    receipt.transactionId = transactionId;
                    // The entry is the copy read before the rollback, so it still says open after
                    // one has just been done. For that reason the test is for final, and every
                    // other state is recorded as a rollback.
                    receipt.result = entry.state == State::final ? Result::success : Result::rollbackComplete;
                    receipt.previousVersion = entry.previousVersion;
                    receipt.candidateVersion = entry.candidateVersion;
                    receipt.artifactSHA256 = entry.artifactSHA256;
                    receipt.targetPathSHA256 = UpdateLaunchHealthRequest::pathDigest(installedApp);
                    if (entry.state != State::final) receipt.failureCode = std::string(interruptedFailureCode);
                    receipt.recordedAt = ReferenceDate::of(ports.now());
                    receipts.write(receipt);
                    if (entry.state != State::final && ports.failureRecord)
                        AppUpdater::recordRollback(entry.candidateVersion, std::string(interruptedFailureCode), ports.now(),
                                                   *ports.failureRecord);
                }
            } catch (...) {
            }
            // Removed even when writing the receipt failed, so a receipt store that cannot be
            // written does not keep the folder for good.
            if (workLeft) removeWork(entry.work);
        }
        // Work folders of supervisors that have gone, whatever point they reached.
        std::error_code error;
        // With the error code given, a temporary folder that cannot be opened yields an empty loop
        // instead of an exception.
        for (const auto& item : std::filesystem::directory_iterator(ports.temporaryFolder, error)) {
            if (!isOwnWorkFolder(ports.temporaryFolder, item.path())) continue;
            // Only a definite false removes the folder. A folder without a readable mark gives no
            // value and stays, because its hand-off may still be under way.
            if (markedSupervisorRuns(item.path()) == std::optional<bool>(false)) removeWork(item.path());
        }
    } catch (...) {
    }
    return changed;
}

// The step is the one inside the installed app, since at this point no supervisor bundle is
// involved.
InterruptedUpdatePorts interruptedUpdatePorts(const std::filesystem::path& installedApp) {
    InterruptedUpdatePorts ports;
    ports.step = privilegedStep(installedApp);
    ports.failureRecord = failureRecordOfThisUser();
    ports.temporaryFolder = AppUpdater::Environment::ofRunningApp().temporaryFolder;
    return ports;
}

void verifyLaunchingParent(pid_t parent) {
    // Where the kernel hides the app's executable, the installed app's is checked in its place.
    if (!PrivateCodeVerifier::verifyParentProcess(parent, PrivateCodeVerifier::shownExecutableOrInstalledApp(parent),
                                                  PrivateCodeSigningPolicy::ofThisBundle()))
        throw PrivateUpdateSupervisorError(SupervisorCase::invalidArguments);
}

namespace {

// The supervisor's own process around an install: the work folder, the parent, the ready byte,
// the parent's end; then the install and the outcome line.
int runSupervised(const Request& request, const std::function<void(pid_t parent)>& verifyParent, int readyOutput,
                  std::chrono::milliseconds parentDeadline, const std::function<int()>& install) {
    // Starts as a refusal, and only a returning install replaces it.
    int result = exitRefused;
    try {
        // Ownership and the exact mode are checked before the mark is written, as other users must
        // not be able to place files such as an acknowledgement in this folder.
        const auto work = FileStatus::ofEntry(request.work);
        if (!work || !work->isDirectory() || work->owner != ProcessIdentity::realUser() || (work->permissions & 07777) != 0700)
            throw PrivateUpdateSupervisorError(SupervisorCase::unsafeWorkDirectory);
        // Done while the parent is still waiting for the ready byte, so there is a live process to
        // verify. Everything up to that byte has to fit into the five seconds that launchWith
        // allows.
        verifyParent(request.parentPID);
        // The mark precedes the ready byte, so from the moment the parent lets go, the folder can
        // be matched to a running supervisor.
        writeSupervisorMark(request.work);
        const std::uint8_t ready = 0x01;
        const bool written = Descriptors::writeOnce(readyOutput, &ready, 1) == 1;
        // The descriptor is closed whether or not the write worked; the byte is the only thing
        // that the parent ever reads from it.
        Descriptors::close(readyOutput);
        if (!written) throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
        const auto deadline = UptimeClock::now() + parentDeadline;
        // Once its parent has ended this process has another parent, whatever the pid is used for
        // next.
        const bool isOurParent = ProcessIdentity::parentProcess() == request.parentPID;
        auto parentEnded = [&] {
            return (isOurParent && ProcessIdentity::parentProcess() != request.parentPID) || ProcessIdentity::hasEnded(request.parentPID);
        };
        // The install waits for this end, so the process that asked for it is no longer running
        // when its bundle is moved.
        while (!parentEnded()) {
            if (UptimeClock::now() >= deadline) throw PrivateUpdateSupervisorError(SupervisorCase::parentDidNotExit);
            std::this_thread::sleep_for(pollInterval);
        }
        result = install();
        try {
            // After an ordinary install the work folder is usually gone already, so this write
            // fails and is ignored; the stored receipt remains. On the legacy path the folder
            // still exists at this point.
            writeSupervisorReceipt(result == exitRollbackComplete ? "rollback-complete" : "success", request.work);
        } catch (...) {
        }
    } catch (...) {
        try {
            // The description is cut to 1000 bytes. If even this file cannot be written, the exit
            // code is all that tells of the refusal.
            writeSupervisorReceipt("refused: " + describe(std::current_exception()).substr(0, 1000), request.work);
        } catch (...) {
        }
        result = exitRefused;
    }
    return result;
}

}  // namespace

int run(const Request& request, const Ports& ports, const std::function<void(pid_t parent)>& verifyParent, int readyOutput,
        std::chrono::milliseconds parentDeadline) {
    return runSupervised(request, verifyParent, readyOutput, parentDeadline, [&] { return installAndSupervise(request, ports); });
}

int lane(const std::vector<std::string>& values) {
    std::optional<Request> request;
    try {
        request = parse(values, ProcessIdentity::parentProcess());
    } catch (...) {
        // Nothing is written for unreadable arguments, because no work folder has been accepted
        // yet in which a result could be left.
        return 64;
    }
    return run(*request, defaultPorts(request->target), verifyLaunchingParent);
}

namespace {

void launchWith(const std::vector<std::string>& values, const std::filesystem::path& executable) {
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = values;
    options.environment = sessionEnvironment();
    options.workingDirectory = "/";
    // Standard output serves only as the channel for the ready byte.
    options.standardOutput = ChildStream::pipe();
    ChildProcess supervisor = ChildProcess::spawn(options);
    // Up to two bytes are asked for although one is expected, so that a reply such as 01 01 is
    // seen to differ from the single 01. No data within 5000 milliseconds is a failure too.
    const auto chunk = DeadlineRead::readBefore(supervisor.standardOutput(), bootClockMilliseconds() + 5000, 2);
    if (chunk.outcome != DeadlineRead::Outcome::data || chunk.bytes != Bytes{0x01}) {
        // A supervisor that did not report ready is ended before the error is thrown, so the
        // caller can remove the work folder without it still working there.
        supervisor.waitOrForceEnd(std::chrono::milliseconds(0));
        throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    }
    supervisor.closeStandardOutput();
    // The supervisor outlives this process: it waits for it to end.
    supervisor.release();
}

}  // namespace

void launch(const Request& request, const std::filesystem::path& executable) { launchWith(arguments(request), executable); }

void launch(const LegacyRequest& request, const std::filesystem::path& executable) { launchWith(arguments(request), executable); }

// The legacy path.

LegacyRequest parseLegacy(const std::vector<std::string>& values, pid_t parentProcess) {
    const PrivateUpdateSupervisorError invalid(SupervisorCase::invalidArguments);
    // Ten common values and four of the legacy path; the count has to be known before the
    // positions 10 to 13 are read.
    if (values.size() != 14 || values[0] != legacyFlag) throw invalid;
    LegacyRequest legacy{parseCommon(values, parentProcess), {}};
    const std::string& id = values[10];
    if (!CodeSigningPolicyDocument::validIdentifier(id)) throw invalid;
    if (!isCanonicalAbsolute(values[11]) || !isCanonicalAbsolute(values[12])) throw invalid;
    // Zero is allowed here, unlike for the parent's pid: it says that no copy of the earlier build
    // was running. The start value of -1 would be refused if nothing were parsed.
    std::int32_t pid = -1;
    const auto& pidText = values[13];
    const auto parsed = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != pidText.data() + pidText.size() || pid < 0) throw invalid;
    const Request& request = legacy.request;
    // The target must be the fixed install location, and the two bundle paths must be exactly the
    // names that the bootstrap created in this work folder, so the arguments cannot point the run
    // at other bundles.
    if (request.target != std::filesystem::path(Locations::installedApp()) ||
        values[11] != (request.work / "legacy-reference.app").string() || values[12] != (request.work / "migration-bridge.app").string())
        throw invalid;
    legacy.legacy = ExactLegacy{id, values[11], values[12], pid};
    return legacy;
}

std::vector<std::string> arguments(const LegacyRequest& legacy) {
    std::vector<std::string> values = arguments(legacy.request);
    // The first ten values are those of the ordinary request; only the flag differs, which keeps
    // parseCommon usable for both.
    values[0] = std::string(legacyFlag);
    values.push_back(legacy.legacy.artifactId);
    values.push_back(legacy.legacy.reference.string());
    values.push_back(legacy.legacy.migrationBridge.string());
    values.push_back(std::to_string(legacy.legacy.canonicalGUIPID));
    return values;
}

// One deadline covers the whole read, so a sender that delivers a byte at a time cannot stretch
// it. An end of file before count bytes is a failure, which means the result always has exactly
// count bytes.
Bytes readPipe(int descriptor, std::size_t count, std::chrono::milliseconds timeout) {
    const std::int64_t deadline = bootClockMilliseconds() + timeout.count();
    Bytes bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        const auto chunk = DeadlineRead::readBefore(descriptor, deadline, count - bytes.size());
        if (chunk.outcome != DeadlineRead::Outcome::data) throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
        bytes.insert(bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    return bytes;
}

MigrationBridgeProcess launchMigrationBridge(const std::filesystem::path& bridge, const std::filesystem::path& target,
                                             PrivateKeychainMigrationSource source, const std::string& transactionId,
                                             const BridgeDeadlines& deadlines) {
    const auto folder = FolderHandle::open(bridge.parent_path());
    // The bridge's error output goes to a file beside the bridge in the work folder, so it can be
    // read after the process has ended and cannot block on a full pipe.
    FileDescriptor errors = folder ? folder->createFile(bridgeErrorName, 0600) : FileDescriptor();
    if (!errors.isOpen()) throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    ChildProcessOptions options;
    options.executable = BundleLayout::pathIn(bridge.string(), BundleLayout::appExecutable);
    options.arguments = {"--private-keychain-migration-bridge", std::to_string(ProcessIdentity::currentProcess()), target.string(),
                         source == PrivateKeychainMigrationSource::operatorDataProtection ? "operator-data-protection"
                                                                                          : "tenant-device-file",
                         transactionId};
    options.environment = sessionEnvironment();
    options.workingDirectory = "/";
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::fromDescriptor(errors.get());
    MigrationBridgeProcess started{ChildProcess::spawn(options)};
    // The child has its own copy of the descriptor by now, so this one can be closed.
    errors.reset();
    try {
        const Bytes ready = readPipe(started.process.standardOutput(), 1, deadlines.ready);
        // The bridge must have sent its ready byte and still be alive, since it is needed later:
        // it stays waiting for its key until the candidate has been installed and verified.
        if (ready != Bytes{0x52} || !started.process.isRunning()) throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    } catch (...) {
        started.process.waitOrForceEnd(std::chrono::milliseconds(0));
        throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    }
    return started;
}

// Sends the key and reads one framed reply: four length bytes, the wire, 64 characters of proof
// and a line feed. The reply is accepted only if the bridge then exits with code 0 and leaves
// nothing more in the pipe.
CompletedMigration completeMigrationBridge(MigrationBridgeProcess& bridge, const SecretBytes& key, const BridgeDeadlines& deadlines) {
    const PrivateUpdateSupervisorError failed(SupervisorCase::fixedProcessFailed);
    if (key.size() != 32 || !bridge.process.writeToStandardInput(key.exposedView())) throw failed;
    bridge.process.closeStandardInput();
    const int output = bridge.process.standardOutput();
    const Bytes length = readPipe(output, 4, deadlines.reply);
    // The highest byte comes first, so 00 00 01 2C is 300. Widening to size_t before the shift
    // keeps the top byte from reaching a sign bit.
    const std::size_t size = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) | (std::size_t{length[2]} << 8) | length[3];
    // Tested before the next read, because readPipe reserves the full count at once.
    if (size > largestMigrationWire) throw failed;
    // The 65 bytes are the proof and its line feed. For a wire of 300 bytes, 365 are read: 0 to
    // 299 are the wire, 300 to 363 the proof, and 364 the line feed.
    Bytes rest = readPipe(output, size + 65, deadlines.reply);
    if (rest.back() != '\n') throw failed;
    CompletedMigration completed{Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size)),
                                 std::string(rest.begin() + static_cast<std::ptrdiff_t>(size), rest.end() - 1)};
    if (!UpdateLaunchHealthRequest::isDigest(completed.proof)) throw failed;
    const auto status = bridge.process.waitFor(deadlines.exit);
    if (!status || !status->exited || status->code != 0) throw failed;
    // Nothing may follow the line feed.
    const auto after = DeadlineRead::readBefore(output, bootClockMilliseconds() + 1000, 1);
    if (after.outcome != DeadlineRead::Outcome::endOfFile) throw failed;
    bridge.process.closeStandardOutput();
    return completed;
}

void terminateCanonicalGUI(pid_t pid, const std::filesystem::path& target) {
    // Zero stands for no running copy, and one that has already quit needs no request.
    if (pid == 0 || ProcessIdentity::hasEnded(pid)) return;
    // Only the earlier build's own app is asked to quit, never some other process of that pid.
    std::error_code error;
    // The path is resolved through links, so that it can be compared with the executable that the
    // process really runs.
    const auto expected =
        std::filesystem::weakly_canonical(BundleLayout::pathIn(target.string(), BundleLayout::appExecutable), error).lexically_normal();
    // A request that fails because the process ended in the meantime is no error, hence the second
    // look at hasEnded.
    if (error || (!ProcessIdentity::askToQuit(pid, expected.string()) && !ProcessIdentity::hasEnded(pid)))
        throw PrivateUpdateSupervisorError(SupervisorCase::fixedProcessFailed);
    const auto deadline = UptimeClock::now() + std::chrono::seconds(15);
    while (!ProcessIdentity::hasEnded(pid)) {
        // The process is not killed when it ignores the request. After 15 seconds the update is
        // given up instead, and as nothing has moved yet, the untouched earlier build is kept.
        if (UptimeClock::now() >= deadline) throw PrivateUpdateSupervisorError(SupervisorCase::parentDidNotExit);
        std::this_thread::sleep_for(pollInterval);
    }
}

// The kept copy lies in the same folder as the target, so moving it aside and back is a plain
// rename. Its name depends on the transaction, and so it can be computed again from the request.
std::filesystem::path legacyPreviousBundle(const LegacyRequest& legacy) {
    const std::filesystem::path& target = legacy.request.target;
    return target.parent_path() / UpdateInstallStep::siblingName(target, legacy.request.health.transactionId);
}

LegacyInstall administratorInstall() {
    auto failed = [](std::string_view what) { return PrivateUpdateSupervisorError::stage(std::string(what)); };
    LegacyInstall install;
    install.requireRights = [failed] {
        if (ProcessIdentity::effectiveUser() != 0)
            throw failed("the earlier build's install location is root's: run the legacy bootstrap as an administrator (root)");
    };
    install.moveAside = [failed](const std::filesystem::path& target, const std::filesystem::path& previous) {
        const auto parent = FolderHandle::open(target.parent_path());
        // The rename refuses an existing destination, and the folder is synchronised afterwards so
        // that the move survives a power loss. If only the synchronising fails, the app has
        // already moved; reopen allows for that.
        if (!parent || !parent->renameNoReplace(target.filename().string(), *parent, previous.filename().string()) ||
            !parent->synchronise())
            throw failed("the earlier build could not be moved aside");
    };
    install.putInPlace = [failed](const std::filesystem::path& candidate, const std::filesystem::path& target) {
        const auto parent = FolderHandle::open(target.parent_path());
        if (!parent) throw failed("the install location could not be opened");
        // Built under a fresh name of its own beside the install location, then moved into place.
        const std::string partial = "." + target.stem().string() + "-" + Uuid::random() + ".partial";
        // Removes an unfinished copy on every failure below. After the final rename the partial
        // name no longer exists, so the same call then finds nothing to remove.
        struct PartialRemoval {
            const FolderHandle& parent;
            const std::string& name;
            ~PartialRemoval() { parent.removeTree(name); }
        } removal{*parent, partial};
        const std::filesystem::path built = target.parent_path() / partial;
        std::error_code error;
        std::filesystem::copy(candidate, built, std::filesystem::copy_options::recursive, error);
        if (error) throw failed("the candidate could not be copied to the install location");
        if (!CodeSignatureCheck::giveInstalledForm(built))
            throw failed("the candidate's executables could not be given their installed form");
        // The conditions run from left to right: root becomes the owner while the bundle still has
        // its partial name, and only then does it get the name under which it can be started.
        if (!FolderExchange::setOwnerAndMode(*parent, partial, 0, 0, 0755) ||
            !parent->renameNoReplace(partial, *parent, target.filename().string()) || !parent->synchronise())
            throw failed("the candidate could not be put in place");
    };
    install.restore = [failed](const std::filesystem::path& previous, const std::filesystem::path& target) {
        const auto parent = FolderHandle::open(target.parent_path());
        if (!parent) throw failed("the install location could not be opened");
        errno = 0;
        // The refused candidate has to go first, because the rename below does not replace an
        // existing entry.
        if (parent->entry(target.filename().string()) && !parent->removeTree(target.filename().string()))
            throw failed("the refused candidate could not be removed");
        if (!parent->entry(previous.filename().string())) throw PrivateUpdateSupervisorError(SupervisorCase::rollbackUnavailable);
        if (!parent->renameNoReplace(previous.filename().string(), *parent, target.filename().string()) || !parent->synchronise())
            throw failed("the earlier build could not be put back");
    };
    return install;
}

LegacyPorts defaultLegacyPorts(const std::filesystem::path& target) {
    LegacyPorts ports;
    ports.ports = defaultPorts(target);
    ports.install = administratorInstall();
    ports.terminateCanonicalGUI = terminateCanonicalGUI;
    return ports;
}

// Replaces the earlier build in stages: verify each bundle, start the bridge, quit the old app,
// move it aside, put the candidate in place, complete the migration and watch the candidate.
// Failures before the old app is asked to quit leave as exceptions and end as refusals; later ones
// go through reopen or restore.
int installAndSuperviseLegacy(const LegacyRequest& legacyRequest, const LegacyPorts& ports, const PrivateLegacyBootstrapPolicy& policy) {
    const Request& request = legacyRequest.request;
    const ExactLegacy& legacy = legacyRequest.legacy;
    const std::filesystem::path& target = request.target;
    const LegacyArtifact& artifact = policy.artifactWithId(legacy.artifactId);
    if (target != std::filesystem::path(policy.canonicalTargetPath)) throw PrivateUpdateSupervisorError(SupervisorCase::invalidArguments);
    // Asked before the bridge is started or the app is told to quit, so a run without the needed
    // rights changes nothing.
    ports.install.requireRights();

    // Every exception of the step becomes a stage error whose text begins with the prefix, for
    // example "private-candidate: " and the cause, so the result file shows where the run stopped.
    auto inStage = [](std::string_view prefix, const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            throw PrivateUpdateSupervisorError::stage(std::string(prefix) + describe(std::current_exception()));
        }
    };
    // The installed app is the earlier build: not privately signed, and byte for byte its reference.
    auto proveLegacy = [&] {
        bool privatelySigned = false;
        try {
            ports.ports.verifyInstallableApp(target);
            privatelySigned = true;
        } catch (...) {
        }
        if (privatelySigned) throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::privateCanonicalRefused);
        LegacyBundleTreeVerifier::verify(target.string(), legacy.reference.string(), artifact.treeSHA256);
    };
    inStage("trusted-supervisor: ", [&] { ports.ports.verifyInstallableApp(request.work / "trusted-verifier.app"); });
    inStage("private-candidate: ", [&] { ports.ports.verifyInstallableApp(request.newApp); });
    if (AppUpdater::bundleVersion(request.newApp) != request.health.version)
        throw PrivateUpdateSupervisorError(SupervisorCase::candidateVersionMismatch);
    inStage("exact-legacy: ", proveLegacy);
    inStage("migration-bridge-static: ", [&] {
        // Only a bridge that is the candidate itself must pass the signature check. A pinned
        // earlier bridge is judged by its tree and the artifact's entry, which the line below does
        // for both kinds.
        if (artifact.keychainMigration.bridge == LegacyArtifact::KeychainMigration::Bridge::privateCandidate)
            ports.ports.verifyInstallableApp(legacy.migrationBridge);
        PrivateMigrationBridgeAdmission::validateTree(LegacyBundleTreeVerifier::snapshot(legacy.migrationBridge.string()),
                                                      LegacyBundleTreeVerifier::snapshot(request.newApp.string()), artifact);
    });

    // The bridge ends with this operation, whatever its outcome.
    std::optional<MigrationBridgeProcess> bridge;
    // Holds a reference to the optional, so it also sees a bridge started after this point. It
    // acts on a normal return and on an exception alike, and does nothing if the bridge has
    // already ended.
    struct BridgeEnd {
        std::optional<MigrationBridgeProcess>& bridge;
        ~BridgeEnd() {
            if (bridge && bridge->process.isRunning()) bridge->process.waitOrForceEnd(std::chrono::milliseconds(0));
        }
    } bridgeEnd{bridge};
    // Started while the earlier build is still at its place, but the key is sent only after the
    // candidate has been verified there. A bridge that does not start therefore stops the run
    // before anything moves.
    inStage("migration-bridge-launch: ", [&] {
        bridge.emplace(launchMigrationBridge(legacy.migrationBridge, target, artifact.keychainMigration.source,
                                             request.health.transactionId, ports.bridge));
    });

    const std::filesystem::path previous = legacyPreviousBundle(legacyRequest);
    // The outcome is a completed rollback even if its text cannot be written, because the earlier
    // build is back in either case.
    auto finish = [&](const std::exception_ptr& cause) {
        try {
            writeSupervisorReceipt("rollback-complete: " + describe(cause).substr(0, 1000), request.work);
        } catch (...) {
        }
        return exitRollbackComplete;
    };
    // Something was moved: the earlier build goes back, proven against its reference, and reopens.
    auto restore = [&](const std::exception_ptr& cause) {
        VANTLE_CRASH_POINT("legacy-supervisor-before-restore");
        ports.install.restore(previous, target);
        LegacyBundleTreeVerifier::verify(target.string(), legacy.reference.string(), artifact.treeSHA256);
        ports.ports.relaunch(target);
        return finish(cause);
    };
    // Nothing moved yet: the untouched earlier build reopens.
    auto reopen = [&](const std::exception_ptr& cause) {
        // A missing target shows that moveAside renamed the app and then failed, for instance
        // while synchronising; the app must then be fetched back before it can be reopened.
        if (!FileStatus::ofEntry(target)) return restore(cause);
        LegacyBundleTreeVerifier::verify(target.string(), legacy.reference.string(), artifact.treeSHA256);
        ports.ports.relaunch(target);
        return finish(cause);
    };

    try {
        ports.terminateCanonicalGUI(legacy.canonicalGUIPID, target);
        proveLegacy();
        // An entry already under the kept name would block the move and could be mistaken for this
        // run's copy, so the run stops while the target is untouched.
        if (FileStatus::ofEntry(previous)) throw PrivateUpdateSupervisorError(SupervisorCase::rollbackUnavailable);
        ports.install.moveAside(target, previous);
    } catch (...) {
        return reopen(std::current_exception());
    }
    VANTLE_CRASH_POINT("legacy-supervisor-moved-aside");
    std::optional<LaunchedCandidate> candidate;
    try {
        // The moved copy is what a rollback would put back, so it is compared with the reference
        // before the candidate takes its place.
        LegacyBundleTreeVerifier::verify(previous.string(), legacy.reference.string(), artifact.treeSHA256);
        ports.install.putInPlace(request.newApp, target);
        VANTLE_CRASH_POINT("legacy-supervisor-installed");
        ports.ports.verifyInstallableApp(target);
        if (AppUpdater::bundleVersion(target) != request.health.version)
            throw PrivateUpdateSupervisorError(SupervisorCase::candidateVersionMismatch);
        // One fresh key serves both sides: the bridge receives it before replying with the wire,
        // and the candidate gets the same key together with that wire.
        const SecretBytes migrationKey = SecureRandom::secretBytes(32);
        const CompletedMigration completed = completeMigrationBridge(*bridge, migrationKey, ports.bridge);
        // The health request is made anew because the proof exists only now; the acknowledgement
        // is then checked against the request that includes it.
        const UpdateLaunchHealthRequest health =
            UpdateLaunchHealthRequest::make(request.health.transactionId, request.health.version, request.health.artifactSHA256,
                                            request.health.targetPathSHA256, request.health.acknowledgementPath, completed.proof);
        candidate.emplace(launchCandidate(target, health, ports.ports, &migrationKey, &completed.wire));
        waitForHealthyAcknowledgement(health, *candidate, ports.ports.healthDeadline);
    } catch (...) {
        const auto cause = std::current_exception();
        // Ended before the restore, which removes the bundle that the candidate is running from.
        if (candidate) candidate->process.waitOrForceEnd(std::chrono::milliseconds(0));
        return restore(cause);
    }
    // The candidate stays as the installed app. This function removes neither the kept earlier
    // build nor the work folder after a success.
    candidate->process.release();
    return exitSuccess;
}

int runLegacy(const LegacyRequest& request, const LegacyPorts& ports, const PrivateLegacyBootstrapPolicy& policy,
              const std::function<void(pid_t parent)>& verifyParent, int readyOutput, std::chrono::milliseconds parentDeadline) {
    return runSupervised(request.request, verifyParent, readyOutput, parentDeadline,
                         [&] { return installAndSuperviseLegacy(request, ports, policy); });
}

int legacyLane(const std::vector<std::string>& values) {
    std::optional<LegacyRequest> request;
    try {
        request = parseLegacy(values, ProcessIdentity::parentProcess());
    } catch (...) {
        return 64;
    }
    const std::string name =
        std::string(PrivateLegacyBootstrapPolicy::resourceName) + "." + std::string(PrivateLegacyBootstrapPolicy::resourceExtension);
    const auto bytes = BundleResources::read(name);
    std::optional<PrivateLegacyBootstrapPolicy> policy;
    std::exception_ptr policyError;
    // The error is kept instead of thrown, so that runSupervised can first check the folder and
    // the parent and send the ready byte; the lambda throws it again, and it ends up in the result
    // file.
    try {
        if (!bytes) throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::unavailablePolicy);
        policy = PrivateLegacyBootstrapPolicy::decode(*bytes);
    } catch (...) {
        policyError = std::current_exception();
    }
    // A missing or invalid policy is a refusal after the ready byte, recorded in the work folder.
    return runSupervised(request->request, verifyLaunchingParent, 1, std::chrono::seconds(15), [&] {
        if (policyError) std::rethrow_exception(policyError);
        return installAndSuperviseLegacy(*request, defaultLegacyPorts(request->request.target), *policy);
    });
}

}  // namespace vantle::PrivateUpdateSupervisor
