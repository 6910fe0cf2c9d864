#pragma once

// The person's systemd user manager, asked to start a program as a service of the person's own
// session. The desktop session hands the manager its display and session-bus variables at login,
// so a program started this way gets those, never the environment of whoever asked: the tool
// wakes the app through it because the tool's caller (an agent) chooses the tool's environment.
//
// The manager is found only where the real user id puts it: the runtime folder /run/user/<uid>,
// which must be a folder (no link) owned by that uid and writable by nobody else, and the
// manager's socket in it, systemd/private. XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of this
// process are never read: a caller chooses them, and in the setgid tool glibc's secure_getenv
// hides them anyway.
//
// The request goes through the system's systemd-run, started with an environment of exactly
// three variables derived from the uid and without the protected group (a program started with
// the group would run in secure-execution mode and could not find the manager either).

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Base/Error.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

enum class UserServiceManagerErrorCase {
    unavailable,     // no user manager for this user: no sound runtime folder, no manager socket, no systemd-run
    invalidRequest,  // a program path that is not absolute or holds a character the manager would expand,
                     // or a unit prefix other than letters, digits and "-"
    notStarted,      // systemd-run could not be run, failed, or did not end in time
};

class UserServiceManagerError : public CaseError<UserServiceManagerErrorCase> {
public:
    explicit UserServiceManagerError(Case c);
};

namespace UserServiceManager {

// How long systemd-run may take to have the manager execute the program.
inline constexpr std::chrono::seconds startTimeout{10};

// The runtime folder of `uid`: /run/user/<uid> (the test build may move /run/user,
// TestHooks::userRuntimeRootOverride) when it is a folder itself (not a link), owned by `uid`,
// and writable by neither group nor others. Nothing otherwise.
std::optional<std::filesystem::path> runtimeFolder(uid_t uid);

// Whether a user manager of `uid` listens: the runtime folder is sound and holds the manager's
// socket systemd/private, a socket owned by `uid`.
bool isAvailable(uid_t uid);

// The whole environment systemd-run gets: PATH=/usr/bin:/bin, XDG_RUNTIME_DIR=<folder> and
// DBUS_SESSION_BUS_ADDRESS=unix:path=<folder>/bus.
std::vector<std::string> starterEnvironment(const std::filesystem::path& runtimeFolder);

// The arguments of systemd-run for one start: a transient user service named `unitName`,
// collected when it ends even after a failure, reported started once the program has been
// executed, no password prompt, no chatter, then "--" and the program alone.
std::vector<std::string> starterArguments(std::string_view unitName, const std::filesystem::path& program);

// The arguments of systemd-run for an attached run: as starterArguments, but the caller's
// standard streams are the service's own (--pipe) and systemd-run waits for the service's end and
// exits with its status (--wait). `environment` ("NAME=value") is set in the service beside the
// manager's own variables; then "--", the program and its arguments.
std::vector<std::string> attachedStarterArguments(std::string_view unitName, const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

// The arguments of systemctl that ask the manager for its environment.
std::vector<std::string> environmentQueryArguments();

// The session variables of the manager's environment in "NAME=value" lines (systemctl's
// show-environment form), kept only when each has the shape the app's own environment scrub
// accepts (SessionEnvironment::sessionVariables: DISPLAY, WAYLAND_DISPLAY, XAUTHORITY,
// XDG_RUNTIME_DIR as /run/user/<uid>, DBUS_SESSION_BUS_ADDRESS). A value systemctl had to quote
// fails that shape and is dropped.
std::vector<std::pair<std::string, std::string>> sessionVariablesIn(std::string_view managerEnvironment, uid_t uid);

// The display and session-bus variables the desktop handed the real user's manager at login,
// which is where a started service (the woken app) gets its own: the same manager, found the same
// way, asked through the system's systemctl with the same three-variable environment and without
// the protected group. Filtered by sessionVariablesIn. Nothing when no manager runs, systemctl is
// missing or fails, or it does not answer within startTimeout; this process's own variables are
// never consulted.
std::vector<std::pair<std::string, std::string>> sessionVariables();

// What one systemctl run answered.
struct ControlResult {
    int status = 1;      // the exit status; 1 when it did not exit normally
    std::string output;  // standard output
};

// Runs the system's systemctl against the real user's manager: "--user", then `arguments`, with
// the starter environment and without the protected group, waiting at most startTimeout.
// Nothing when no manager runs, systemctl is missing, or the run fails or times out. The
// arguments go to systemctl as they are; never pass anything a caller outside this process chose.
std::optional<ControlResult> control(const std::vector<std::string>& arguments);

// Whether the real user's manager reports the unit active: `systemctl --user is-active <unit>`,
// asked the same way as sessionVariables, exits 0. False when no manager runs, systemctl is
// missing or fails, the unit name holds anything but letters, digits, ".", "-", "_" and "@", or
// no answer comes within startTimeout.
bool isUnitActive(std::string_view unitName) noexcept;

// Starts `program`, without arguments, as a transient service of the real user's manager and
// returns once the manager has executed it. The service gets the manager's environment and
// nothing of this process's; it belongs to the person's session, not to this process. Each start
// has its own unit, `unitPrefix` + "-" + 16 random hex digits, so that a start while an earlier
// one still runs never collides with it. The program's path must be absolute and hold no control
// character, "$" or "%" (the manager expands those in a command line).
// Throws UserServiceManagerError: unavailable, invalidRequest, notStarted.
void start(const std::filesystem::path& program, std::string_view unitPrefix);

// The child that runs `program` with `arguments` attached: a transient service of the real user's
// manager, as start() makes, whose standard streams are the child's own and whose exit status
// becomes the child's, so the caller reads the program's output and status as if it had run it
// itself. The program gets the display and session bus the desktop handed the manager, never
// this process's. Arguments and environment entries obey the program path's rule (no control
// character, "$" or "%"); the unit is `unitPrefix` + "-" + 16 random hex digits. The caller
// spawns and supervises the child. Throws UserServiceManagerError: unavailable, invalidRequest.
ChildProcessOptions attachedRun(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                std::string_view unitPrefix, const std::vector<std::string>& environment = {});

}  // namespace UserServiceManager

}  // namespace vantle
