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

#include "Vantle/Update/UpdateLaunchHealthRequest.h"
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

// The privileged step's two operations; each throws when the step refused or failed.
struct InstallStep {
    std::function<void(const std::string& transactionId, const std::filesystem::path& work)> install;
    std::function<void(const std::string& transactionId)> rollback;
};
// vt-update-install of the bundle, run through /usr/bin/pkexec.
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
    std::chrono::milliseconds healthDeadline{30000};
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};
Ports defaultPorts(const std::filesystem::path& target);

// HOME, USER and PATH "/usr/bin:/bin:/usr/sbin:/sbin": the whole environment of every child.
std::vector<std::string> safeEnvironment();
// The same and this process's session variables (SessionEnvironment::sessionVariables): the
// supervisor, the candidate and the reopened app are started in the person's session, where the
// app's window and tray live.
std::vector<std::string> sessionEnvironment();

// The install and its health wait: 0 or 75, or throws (refused).
int installAndSupervise(const Request& request, const Ports& ports);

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

}  // namespace vantle::PrivateUpdateSupervisor
