#pragma once

// The update supervisor: the installed app run a second time with "--complete-private-update".
// It waits for the app that started it to end, has the privileged install step put the verified
// candidate in place, starts the candidate with the launch-health arguments and waits up to 30 s
// for its authenticated acknowledgement. A healthy candidate stays and a success receipt is
// recorded; anything else has the step put the previous app back, reopens it and records a
// rollback receipt with the failure code.
//
// On Linux the installed bundle is root's, so the two changes to it, "put the candidate in place,
// keeping the old one" and "put the old one back", are the privileged step's (vt-update-install,
// through pkexec); the previous app is kept beside the install location under the transaction's
// name rather than as "old.app" in the work folder, and the candidate in place is always a whole
// bundle (one exchange). Everything else is done here, as the person.

#include "Vantle/CodeIdentity/PrivateKeychainMigrationSource.h"
#include "Vantle/Update/UpdateLaunchHealthRequest.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleUpdateProtocol/PrivateUpdateSupervisorError.h"
#include "VantleUpdateProtocol/PrivateUpdateTransactionReceipt.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
struct PrivateLegacyBootstrapPolicy;
}

namespace vantle::PrivateUpdateSupervisor {

inline constexpr std::string_view flag = "--complete-private-update";
inline constexpr std::string_view resultName = "supervisor-result.txt";
inline constexpr int exitSuccess = 0;
inline constexpr int exitRollbackComplete = 75;
inline constexpr int exitRefused = 78;

struct Request {
    pid_t parentPID = 0;
    std::filesystem::path target;
    std::filesystem::path newApp;
    std::filesystem::path work;
    UpdateLaunchHealthRequest health;
};

// The ten values after the program path. Throws PrivateUpdateSupervisorError(invalidArguments) or
// the health request's own ValidationError. `parentProcess` is this process's actual parent.
Request parse(const std::vector<std::string>& arguments, pid_t parentProcess);
std::vector<std::string> arguments(const Request& request);

// The privileged step's three operations; each throws when the step refused or failed.
struct InstallStep {
    std::function<void(const std::string& transactionId, const std::filesystem::path& work)> install;
    std::function<void(const std::string& transactionId)> rollback;
    std::function<void(const std::string& transactionId)> finish;
};
// vt-update-install of the bundle, run through /usr/bin/pkexec. A rollback or finish whose step
// ended without an answer (killed) is asked once more: both carry on from wherever the first
// run stopped.
InstallStep privilegedStep(const std::filesystem::path& bundle);

// Whether the step would run now without anyone asked for a password: this process is root, or
// polkit answers (/usr/bin/pkcheck for this process under the step's action, which the install
// writes, no interaction allowed) that its user may run the step as it is. An unattended update has no authentication agent to ask through.
bool stepRunsWithoutAsking();

// What the supervisor works with; the tests give their own.
struct Ports {
    InstallStep step;
    // Throws unless the bundle satisfies the running app's code-signing policy.
    std::function<void(const std::filesystem::path& bundle)> verifyInstallableApp;
    // The executable the candidate is started from: the bundle's app.
    std::function<std::filesystem::path(const std::filesystem::path& bundle)> candidateExecutable;
    // Starts the installed app again, detached, in the person's session.
    std::function<void(const std::filesystem::path& bundle)> relaunch;
    // Where receipts are written; the store's default when absent.
    std::optional<std::filesystem::path> receiptsFolder;
    // The update failure record a rollback writes, so that neither the update check nor the
    // background lane installs that release again at once; none is written when absent.
    std::optional<std::filesystem::path> failureRecord;
    // How long the candidate must go on running after a valid acknowledgement.
    std::chrono::milliseconds stillRunningAfterAcknowledgement{1000};
    std::chrono::milliseconds healthDeadline{30000};
    std::function<std::chrono::system_clock::time_point()> now = [] { return Clock::system().now(); };
};
Ports defaultPorts(const std::filesystem::path& target);

// HOME, USER and PATH "/usr/bin:/bin:/usr/sbin:/sbin": the whole environment of every child.
std::vector<std::string> safeEnvironment();
// The same and this process's session variables (SessionEnvironment::sessionVariables): the
// supervisor, the candidate and the reopened app are started in the person's session, where the
// app's window and tray live.
std::vector<std::string> sessionEnvironment();

// The install and its health wait: 0 or 75, or throws (refused). A healthy candidate (a valid
// acknowledgement, and still running a moment later) has the step finish the transaction, which
// removes the kept copy, before its success receipt; a rollback also writes the failure record.
int installAndSupervise(const Request& request, const Ports& ports);

// The supervisor's mark in its work folder ("supervisor.pid": its pid and start time), written
// before it waits for its parent: a work folder whose supervisor has gone is removed at the next
// start of the app.
inline constexpr std::string_view supervisorMarkName = "supervisor.pid";

// What the next start of the app does about updates whose supervisor did not finish them (killed,
// or the computer stopped): for each transaction of this user in the installed app's step journal
// whose supervisor has gone, an open one is rolled back by the step, and each gets the receipt it
// lacks (a rollback with "supervisor-interrupted" and the failure record, or the success of a
// final one); then the work folders of gone supervisors are removed. Never throws.
struct InterruptedUpdatePorts {
    InstallStep step;
    std::optional<std::filesystem::path> receiptsFolder;
    std::optional<std::filesystem::path> failureRecord;
    std::filesystem::path temporaryFolder;
    std::function<std::chrono::system_clock::time_point()> now = [] { return Clock::system().now(); };
};
inline constexpr std::string_view interruptedFailureCode = "supervisor-interrupted";
// True when a rollback changed the bundle at the install location (the running app, if it ran
// from there, is no longer the installed one).
bool finishInterruptedUpdates(const std::filesystem::path& installedApp, const InterruptedUpdatePorts& ports) noexcept;
// The installed app's own: its step through pkexec, the default receipts, failure record and
// temporary folder.
InterruptedUpdatePorts interruptedUpdatePorts(const std::filesystem::path& installedApp);

// The supervisor's whole run in its own process: the work folder must be the real user's 0700
// folder, the parent must pass `verifyParent`; then the ready byte 0x01 goes to `readyOutput`
// (closed after), the parent must end within 15 s, and the install runs. The outcome line goes to
// "supervisor-result.txt" when the work folder is still there. Returns 0, 75 or 78.
int run(const Request& request, const Ports& ports, const std::function<void(pid_t parent)>& verifyParent, int readyOutput = 1,
        std::chrono::milliseconds parentDeadline = std::chrono::seconds(15));
// The "--complete-private-update" lane of the app: a command line that does not parse ends with
// status 64 and writes nothing; otherwise the run's status with the installed ports.
int lane(const std::vector<std::string>& arguments);
// The parent against the running app's code-signing policy, as component "main".
void verifyLaunchingParent(pid_t parent);

// Starts the supervisor `executable` (the installed app) with the request's arguments and
// returns once it has written its ready byte within 5 s; fixedProcessFailed otherwise, the
// supervisor ended. The supervisor then waits for the caller to end.
void launch(const Request& request, const std::filesystem::path& executable);

// The candidate's refusal code from "candidate-health-error.txt" in the work folder, when it is
// there in exactly its form.
std::optional<std::string> candidateFailureCode(const std::filesystem::path& work);
// The code of an error the supervisor met: its own case's, else "supervisor-refused".
std::string failureCode(const std::exception_ptr& error);
// The acknowledgement's bytes: a regular file of the real user, 0600, one link, 1 to 4096 bytes;
// PrivateUpdateSupervisorError(launchHealthMismatch) otherwise.
Bytes readExclusiveAcknowledgement(const std::filesystem::path& file);
// Writes the one-line outcome exclusively into the work folder; fixedProcessFailed otherwise.
void writeSupervisorReceipt(std::string_view text, const std::filesystem::path& work);

// The legacy variant: "--complete-private-legacy-bootstrap", started by the legacy bootstrap from
// the verified copy of the signed candidate ("trusted-verifier.app" in the work folder). It
// replaces the installed earlier build, proven byte for byte against the reference copy and the
// tree digest the bundle's legacy bootstrap policy pins, with the candidate, and carries the
// earlier build's stored items across: the migration bridge (a staged copy) is started while the
// earlier build is still installed, answers once the candidate is in place with the sealed wire
// and its proof, and the candidate gets both with its launch-health challenge and installs the
// items before it acknowledges.
//
// On Linux the earlier build's install location is root's and that build brings no privileged
// step a person could ask for, so this path is an administrator's own run: the supervisor, as
// root, moves the earlier build aside (beside the install location, under the transaction's
// name, as the ordinary path keeps it) and puts the candidate in place in its installed form.
inline constexpr std::string_view legacyFlag = "--complete-private-legacy-bootstrap";
inline constexpr std::string_view bridgeErrorName = "migration-bridge-error.txt";
inline constexpr std::size_t largestMigrationWire = 33554560;

struct ExactLegacy {
    std::string artifactId;
    std::filesystem::path reference;
    std::filesystem::path migrationBridge;
    pid_t canonicalGUIPID = 0;
};
struct LegacyRequest {
    Request request;
    ExactLegacy legacy;
};

// The fourteen values after the program path: the ten of `parse` (under the legacy flag), the
// artifact id (at most 128 of A-Z a-z 0-9 "-" "_" "."), the reference and bridge paths (the work
// folder's "legacy-reference.app" and "migration-bridge.app") and the GUI's pid (at least 0). The
// target must be the build's install location. PrivateUpdateSupervisorError(invalidArguments).
LegacyRequest parseLegacy(const std::vector<std::string>& arguments, pid_t parentProcess);
std::vector<std::string> arguments(const LegacyRequest& request);

// Exactly `count` bytes within one deadline of `timeout` from the call; fixedProcessFailed on a
// time-out, a read error or an end before them.
Bytes readPipe(int descriptor, std::size_t count, std::chrono::milliseconds timeout);

struct MigrationBridgeProcess {
    ChildProcess process;
};
struct CompletedMigration {
    Bytes wire;
    std::string proof;  // 64 lower-case hex digits: the launch-health request's migration HMAC
};
struct BridgeDeadlines {
    std::chrono::milliseconds ready{120000};
    std::chrono::milliseconds reply{30000};
    std::chrono::milliseconds exit{10000};
};
// Starts <bridge>/Contents/MacOS/Vantle in the bridge lane with this process's pid, the target,
// the source and the transaction; its standard error is "migration-bridge-error.txt" beside the
// bridge (created exclusively, 0600). Returns once it wrote "R"; fixedProcessFailed otherwise.
MigrationBridgeProcess launchMigrationBridge(const std::filesystem::path& bridge, const std::filesystem::path& target,
                                             PrivateKeychainMigrationSource source, const std::string& transactionId,
                                             const BridgeDeadlines& deadlines = {});
// Writes the 32-byte key and closes the input, reads the length, the sealed wire, the proof and
// its line feed, and requires the bridge to end with status 0 and nothing more on its output.
CompletedMigration completeMigrationBridge(MigrationBridgeProcess& bridge, const SecretBytes& key, const BridgeDeadlines& deadlines = {});

// What the legacy path changes at the install location; the tests give their own.
struct LegacyInstall {
    // Throws when this run may not change the install location (refused before the bridge starts).
    std::function<void()> requireRights;
    // The installed earlier build to `previous`, beside it; then the candidate into its place in
    // the installed form; and, for a rollback, `previous` back (what stands in its place goes).
    std::function<void(const std::filesystem::path& target, const std::filesystem::path& previous)> moveAside;
    std::function<void(const std::filesystem::path& candidate, const std::filesystem::path& target)> putInPlace;
    std::function<void(const std::filesystem::path& previous, const std::filesystem::path& target)> restore;
};
struct LegacyPorts {
    Ports ports;  // verifyInstallableApp, candidateExecutable, relaunch, healthDeadline
    LegacyInstall install;
    // Returns once the earlier build's GUI (that pid, running the target's app) has quit.
    std::function<void(pid_t pid, const std::filesystem::path& target)> terminateCanonicalGUI;
    BridgeDeadlines bridge;
};
LegacyPorts defaultLegacyPorts(const std::filesystem::path& target);
LegacyInstall administratorInstall();
// SIGTERM (the desktop's quit) to the GUI when it runs the target's app, then up to 15 s for it
// to end; parentDidNotExit when it stays, fixedProcessFailed when the pid runs something else.
void terminateCanonicalGUI(pid_t pid, const std::filesystem::path& target);
// Where the earlier build is kept during the install: beside the install location under the
// transaction's name.
std::filesystem::path legacyPreviousBundle(const LegacyRequest& request);

// The legacy install: 0, 75 after a rollback, or throws (refused).
int installAndSuperviseLegacy(const LegacyRequest& request, const LegacyPorts& ports, const PrivateLegacyBootstrapPolicy& policy);
int runLegacy(const LegacyRequest& request, const LegacyPorts& ports, const PrivateLegacyBootstrapPolicy& policy,
              const std::function<void(pid_t parent)>& verifyParent, int readyOutput = 1,
              std::chrono::milliseconds parentDeadline = std::chrono::seconds(15));
int legacyLane(const std::vector<std::string>& arguments);
// As `launch`, with the fourteen values.
void launch(const LegacyRequest& request, const std::filesystem::path& executable);

}  // namespace vantle::PrivateUpdateSupervisor
