#pragma once

// The assist tunnel daemon as a service of the person: a systemd user unit that runs the installed
// Vantle with --assist-tunnel-daemon and starts it again 10 s after every exit. Where no user
// manager runs (no sound /run/user/<uid>, as in containers), a detached supervisor process of the
// person's does the same, recorded in a pid file beside the lifecycle lock. Every operation is
// static; the lifecycle lock (an flock on "launch-agent.lock" of the assist store folder)
// serialises ensureLoaded() among the app's processes.
//
// The daemon's output goes to a 0600 log in the app's data folder, never to a shared temporary
// folder that other users of the computer could read or plant a link in.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProcessSignals.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistLaunchAgent {

inline constexpr std::string_view label = "brassfield.quillmark.assist-tunnel";
inline constexpr std::string_view unitName = "brassfield.quillmark.assist-tunnel.service";
inline constexpr std::string_view lifecycleGeneration = "3";
inline constexpr std::string_view lifecycleVariable = "VT_ASSIST_AGENT_LIFECYCLE";
inline constexpr std::string_view lockFileName = "launch-agent.lock";
inline constexpr std::string_view supervisorFileName = "launch-agent.supervisor";
inline constexpr std::string_view logFileName = "vt-assist-tunnel.log";
inline constexpr std::string_view serverCommandName = "vt-assistd";
inline constexpr std::string_view supervisorFlag = "--assist-tunnel-supervisor";

// ~/.config/systemd/user/brassfield.quillmark.assist-tunnel.service. Throws UserFoldersError
// without a home.
std::filesystem::path unitPath();
// The daemon's log: <app data folder>/Logs/vt-assist-tunnel.log.
std::filesystem::path logPath();
// Whether the person's systemd user manager runs (else the fallback supervisor serves).
bool usesUserManager();

// The installed app's executable: the running one when it is one of the two places, else the
// first of /opt/Vantle.app/Contents/MacOS/Vantle (the build's installed app) and
// ~/Applications/Vantle.app/Contents/MacOS/Vantle that is an executable file.
std::optional<std::filesystem::path> installedExecutablePath();

// The unit file's text for the executable and log.
std::string unitText(const std::filesystem::path& executable, const std::filesystem::path& log);
// Writes the unit (0644) for the executable, else the installed one, and creates the log 0600.
// Throws AssistError::io "Vantle executable not found for assist systemd user unit" without one,
// AssistError::io for a path the unit cannot carry, or the file error.
void install(const std::optional<std::filesystem::path>& executable = std::nullopt);

// Installed, current and running at the end; false (changing nothing) during recovery isolation,
// without an installed executable or without the lifecycle lock. A unit file that differs in any
// byte from unitText() of the installed executable is stopped and written again.
bool ensureLoaded();
bool isLoaded() noexcept;
// Whether the recorded executable differs from the installed one (false when either is missing).
bool unitPathIsStale();
// Stops the daemon and removes the unit (or ends the supervisor and removes its pid file).
void uninstall();
// Stops the daemon and keeps the unit, so a later ensureLoaded() brings it back.
void pauseForRecovery();

// Read back from the unit file on disk (or the supervisor's record without a user manager).
std::optional<std::string> recordedExecutablePath();
std::optional<std::string> recordedLifecycleGeneration();

// The daemon's process id from `systemctl show -p MainPID --value`: a positive decimal number
// alone on its line; nothing for 0 or anything else.
std::optional<pid_t> processIdentifier(std::string_view showOutput);
// The vt-assistd processes that are direct children of the process.
std::vector<ProcessSignals::SeenProcess> directAssistHelperPIDs(pid_t parent);
// SIGTERM to each that is still the same process, up to 1 s for them to end, then SIGKILL.
void terminateCapturedAssistHelpers(const std::vector<ProcessSignals::SeenProcess>& helpers);

// The supervisor's lane: runs the daemon and starts it again after each exit; SIGTERM ends the
// daemon and then the supervisor with 0. Never returns otherwise.
int runSupervisor(const std::vector<std::string>& arguments);

// How the supervisor starts one daemon: its process and the descriptor its output goes to, kept
// open until the start. Nothing when it cannot start now.
struct DaemonLaunch {
    ChildProcessOptions options;
    FileDescriptor output;
};

// The supervisor's loop, made before any other thread of the process. Each daemon starts in a
// session, and so a process group, of its own, which its tunnels and vt-assistd
// stay in; whenever the daemon has ended (killed among other ways) and when SIGTERM stands it
// down, what is left of that group is ended (SIGTERM, up to 2 s, SIGKILL) before the daemon is
// reaped, so none of them outlives it or runs beside the next one. A daemon that ended is started
// again `restartDelay` later. Returns 0 after SIGTERM.
int superviseDaemon(const std::function<std::optional<DaemonLaunch>()>& launch, std::chrono::milliseconds restartDelay);

}  // namespace vantle::AssistLaunchAgent
