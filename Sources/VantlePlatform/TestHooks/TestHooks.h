#pragma once

// Test seams of the test build.
//
// Every seam that lets a test reach past a real part of the system is declared here and
// nowhere else, and every one of them is compiled only when VANTLE_TEST_HOOKS is defined,
// which only the test build (-DVANTLE_TEST_HOOKS=ON) does. A release build holds none of them
// and no setting, variable or file can switch one on: agents run as the same user as the
// person, so a runtime switch would be a way around the person.

#if defined(VANTLE_TEST_HOOKS)

#include "VantlePlatform/TestHooks/PamAuthenticationResult.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::TestHooks {

// Home-folder override. UserFolders uses it in place of the user database's home. It is set
// by setHomeOverride or, for test-build executables, by the environment variable
// VANTLE_TEST_HOME (an absolute path), which is read on first use and remembered so that a
// later environment scrub does not lose it. An explicit setting wins over the variable.
std::optional<std::filesystem::path> homeOverride();
void setHomeOverride(std::optional<std::filesystem::path> home);

// Installed-app location override: replaces the first canonical bundle path (the compile-time
// VANTLE_INSTALLED_APP_DEFAULT) for Locations::installedApp. Set by setInstalledAppOverride or the
// environment variable VANTLE_TEST_INSTALLED_APP (absolute), remembered like the home.
std::optional<std::filesystem::path> installedAppOverride();
void setInstalledAppOverride(std::optional<std::filesystem::path> bundle);

// The protected state root (in place of the build setting VANTLE_STATE_DIR, "/var/lib/vantle"):
// set by setStateRootOverride or VANTLE_TEST_STATE_ROOT (absolute), remembered like the home.
std::optional<std::filesystem::path> stateRootOverride();
void setStateRootOverride(std::optional<std::filesystem::path> root);

// A trial install root (what install-bundle --root installed into), below which the install's
// settings are read (InstallSettings) in place of "/": the walk of root-owned folders starts
// there. Set by setInstallRootOverride or VANTLE_TEST_INSTALL_ROOT (absolute), remembered like the
// home and handed on to children.
std::optional<std::filesystem::path> installRootOverride();
void setInstallRootOverride(std::optional<std::filesystem::path> root);

// The protected group's name (in place of the build setting VANTLE_GROUP, "vantle"), so tests can
// install into a temporary root with a throw-away group: set by setGroupOverride or
// VANTLE_TEST_GROUP, remembered like the home.
std::optional<std::string> groupOverride();
void setGroupOverride(std::optional<std::string> group);

// The TCTI through which the TPM is reached (in place of "device:/dev/tpmrm0"), so that tests run
// the infrastructure-control key on a software TPM of their own ("swtpm:path=<socket>"): set by
// setTpmTctiOverride or VANTLE_TEST_TPM_TCTI, remembered like the home and handed on to children.
std::optional<std::string> tpmTctiOverride();
void setTpmTctiOverride(std::optional<std::string> tcti);

// Scripted device-owner authentication: with a script in force, DeviceAuthenticator asks no one
// and takes the script's next answer instead of a PAM transaction. The script is a file the test
// writes, one answer per line, each call taking (and removing, under a lock) the first line:
//   allow        the person authenticated
//   deny         PAM refused: PamError failed with PAM_AUTH_ERR
//   deny <code>  PAM refused with that PAM code (decimal)
//   cancel       the person cancelled: PamError userCancel
//   unavailable  no conversation could be held
//   incomplete   PAM reported neither success nor a failure
// A missing or used-up script, or a line of anything else, answers unavailable. Set by
// setDeviceAuthenticationScriptOverride or VANTLE_TEST_DEVICE_AUTH_SCRIPT (absolute), remembered
// like the home.
std::optional<std::filesystem::path> deviceAuthenticationScriptOverride();
void setDeviceAuthenticationScriptOverride(std::optional<std::filesystem::path> script);
// Nothing when no script is in force; else the next answer as the PAM service gives it: a result,
// or PamError thrown.
std::optional<PamAuthenticationResult> scriptedDeviceAuthentication();

// Injected read-back fault of operator ingest: while in force, the ingest operation's read-back
// of the value it has just written sees a different value, as a Keychain that lost or mangled the
// write would show, so tests can check that the previous value is put back. Set by
// setOperatorReadBackFaultOverride or VANTLE_TEST_OPERATOR_READBACK_FAULT=1, remembered like the
// home.
bool operatorReadBackFault();
void setOperatorReadBackFaultOverride(std::optional<bool> fault);

// Extra transfer destinations of operator credentials, so that a test can transfer a value to a
// file or a command of its own: a JSON array of objects {"credential": <name>, "id": <destination
// id>, "label": <text>, and either "file": <absolute path> or "command": [<program>, <argument>...]},
// each added after the destinations the built-in catalog declares for that credential when the
// transfer looks the credential up. Set by setOperatorTransferDestinationsOverride or
// VANTLE_TEST_OPERATOR_TRANSFER_DESTINATIONS, remembered like the home and handed on to children.
std::optional<std::string> operatorTransferDestinationsOverride();
void setOperatorTransferDestinationsOverride(std::optional<std::string> destinations);

// Scripted prompt responder: with a script in force, the headless intake host answers each agent
// prompt it shows with the script's next line instead of a person (taken and removed under the
// file's lock, as above):
//   type <text>  the person types <text> into every requested field and submits
//   decline      the person cancels the request
// Set by setPromptResponderScriptOverride or VANTLE_TEST_PROMPT_SCRIPT (absolute), remembered like
// the home.
std::optional<std::filesystem::path> promptResponderScriptOverride();
void setPromptResponderScriptOverride(std::optional<std::filesystem::path> script);

// Nothing when no script is in force; else its next line (empty for a used-up script).
std::optional<std::string> scriptedPromptResponse();

// The ssh client configuration the assist tunnels read (`ssh -F <file>`) in place of the user's
// own ~/.ssh/config, so tests can name a loopback connector without touching the user's files:
// set by setSshConfigOverride or VANTLE_TEST_SSH_CONFIG (absolute), remembered like the home.
std::optional<std::filesystem::path> sshConfigOverride();
void setSshConfigOverride(std::optional<std::filesystem::path> file);

// The installation's role in place of the entitlement check, so that the real app of the test
// build can act as an administrator's over the stand-in production tool: "admin" or "member"
// (anything else is ignored). Set by setAppRoleOverride or VANTLE_TEST_APP_ROLE, remembered like
// the home.
std::optional<std::string> appRoleOverride();
void setAppRoleOverride(std::optional<std::string> role);

// The running app's activity and error lines, for end-to-end tests, which cannot read a window's
// text: with a journal file in force, every line the vault model announces to the activity is
// appended to it as "activity: <line>\n" and every error message it sets as "error: <message>\n"
// (each one write to a file opened for appending, so two processes keep whole lines). Set by
// setActivityJournalOverride or VANTLE_TEST_ACTIVITY_JOURNAL (absolute), remembered like the home
// and handed on to children.
std::optional<std::filesystem::path> activityJournalOverride();
void setActivityJournalOverride(std::optional<std::filesystem::path> file);
// Appends one line to the journal in force; nothing without one, and a failed write is dropped.
void journalActivity(std::string_view kind, std::string_view line) noexcept;

// Hands the seams above on to a child process: appends to the child's environment ("NAME=value"
// entries) the home, installed-app, state-root, group, device-authentication-script, PAM
// configuration, HTTPS trust-anchor and host-map overrides and the stand-in user manager's
// runtime root in force in this process, the operator read-back fault and transfer
// destinations, the app role and the activity journal, so that the child sees the same test world. Every place that starts one of our
// programs calls it.
void handOnToChild(std::vector<std::string>& environment);

// The person's user manager (UserServiceManager): the folder that holds the per-user runtime
// folders (in place of "/run/user") and the program that asks the manager to start a service (in
// place of "/usr/bin/systemd-run"), so tests can put a stand-in manager in a temporary folder. Set
// by the setters or VANTLE_TEST_USER_RUNTIME_ROOT and VANTLE_TEST_SERVICE_STARTER (absolute),
// remembered like the home.
std::optional<std::filesystem::path> userRuntimeRootOverride();
void setUserRuntimeRootOverride(std::optional<std::filesystem::path> root);
std::optional<std::filesystem::path> serviceStarterOverride();
void setServiceStarterOverride(std::optional<std::filesystem::path> program);
// The program that asks the same manager for its environment (in place of "/usr/bin/systemctl"):
// set by setServiceControlOverride or VANTLE_TEST_SERVICE_CONTROL (absolute), remembered like the
// home.
std::optional<std::filesystem::path> serviceControlOverride();
void setServiceControlOverride(std::optional<std::filesystem::path> program);

// PAM's configuration folder for the device-owner check (pam_start_confdir in place of
// /etc/pam.d), so an end-to-end test can run the real password dialog against a service stack of
// its own. Set by setPamConfigurationOverride or VANTLE_TEST_PAM_CONFIGURATION (absolute),
// remembered like the home and handed on to children.
std::optional<std::filesystem::path> pamConfigurationOverride();
void setPamConfigurationOverride(std::optional<std::filesystem::path> folder);

// The system bus's socket (in place of /run/dbus/system_bus_socket), so tests can put a private
// dbus-daemon with a stand-in logind there; the session bus follows the user runtime root above.
// Set by setSystemBusSocketOverride or VANTLE_TEST_SYSTEM_BUS_SOCKET (absolute), remembered like
// the home.
std::optional<std::filesystem::path> systemBusSocketOverride();
void setSystemBusSocketOverride(std::optional<std::filesystem::path> socket);

// The folder of the cgroup2 hierarchy that a test's login-session stand-in takes for logind's
// root, so that this process reads its own login session from its cgroup as the stand-in does.
// Set by VANTLE_TEST_CGROUP_ROOT (absolute), remembered like the home and handed on to children.
std::optional<std::filesystem::path> cgroupRootOverride();

// Trust anchors of HTTPS calls to loopback stand-ins: a PEM file of certificates that the shared
// HTTP session trusts in place of the system's store, so a test can serve HTTPS with a throw-away
// certificate. Set by setHTTPSTrustAnchorsOverride or VANTLE_TEST_HTTPS_TRUST_ANCHORS (absolute),
// remembered like the home and handed on to children. Host names are still verified.
std::optional<std::filesystem::path> httpsTrustAnchorsOverride();
void setHTTPSTrustAnchorsOverride(std::optional<std::filesystem::path> anchors);

// The host map of HTTPS calls to loopback stand-ins: entries "<host>:<port>:<connect host>:<connect
// port>" (libcurl's connect-to form) by which a request to the host and port of a fixed address,
// such as a provider's API host that a compiled probe names, is connected to the stand-in
// instead. The request itself is unchanged: its URL, Host header, TLS server name and the
// certificate check still name the original host, so the stand-in must serve a certificate for
// it that the trust anchors above hold. Set by setHTTPSHostMapOverride or
// VANTLE_TEST_HTTPS_HOST_MAP (entries separated by ","; an entry whose connect host is not
// 127.0.0.1 is ignored, so the map can only ever lead to loopback), remembered like the home and
// handed on to children.
std::vector<std::string> httpsHostMapOverride();
void setHTTPSHostMapOverride(std::optional<std::vector<std::string>> entries);

// The build tree's bundle (<build>/Vantle.app, fixed when the build is configured), from which the
// test build loads the bundle's facility libraries (FacilityLoader) for a program that does not run
// from an installed bundle: the test programs and the bundle's executables in the build tree.
std::filesystem::path buildTreeBundle();

// The relay server's base URL in place of the install's setting (InstallSettings::relayURL), so
// the app reaches the stand-in relay: set by setRelayBaseURLOverride or VANTLE_TEST_RELAY_BASE_URL (an
// https URL; anything else is ignored), remembered like the home.
std::optional<std::string> relayBaseURLOverride();
void setRelayBaseURLOverride(std::optional<std::string> baseURL);

// Whether the test plays an active recovery isolation lease, so that work which stands down
// during a recovery can be seen to do so before the lease exists. In-process only
// (setRecoveryIsolationActiveOverride); no variable sets it.
bool recoveryIsolationActiveOverride() noexcept;
void setRecoveryIsolationActiveOverride(bool active) noexcept;

// The assist tunnel daemon's clocks, shortened so a test sees a restart in seconds: the text
// "<pause ms>,<idle threshold ms>,<supervisor restart delay ms>" of VANTLE_TEST_ASSIST_DAEMON_TIMING
// (or the setter), remembered like the home. The daemon reads it; nothing else does.
std::optional<std::string> assistDaemonTimingOverride();
void setAssistDaemonTimingOverride(std::optional<std::string> timing);
// Hands on to the supervisor and daemon processes the seams they reach beyond handOnToChild: the
// service control program and the timing above (the system bus socket and the user runtime root
// go with handOnToChild).
void handOnAssistDaemonSeams(std::vector<std::string>& environment);

// What the recovery helper tries once it is confined, to show what its confinement refuses: the
// text "<loopback TCP port>|<folder>|<folder>|..." of VANTLE_TEST_CONFINEMENT_PROBE, read once
// before the helper empties its environment. runConfinementProbe connects to the port, starts
// /bin/true and creates a file in each folder, writes one line "<what> <errno or 0>" each to
// standard error, and the helper then ends.
std::optional<std::string> confinementProbeRequest();
// The 64 hexadecimal digits of VANTLE_TEST_PHRASE_ENTROPY, read with the probe's request: the
// root a create-phrase run of the recovery helper shows in place of a random one, and the
// personal recovery root a fresh enrollment of the helper draws, so that a test playing the
// person can type its words back.
std::optional<std::string> phraseEntropyOverride();
void runConfinementProbe(const std::string& request) noexcept;

// Protected-install root of the test build: the build folder (compile-time). A bundle below it
// may belong to the current user as well as to root, and the ownership walk of the running-code
// check stops there instead of at "/", so the staged bundle and copies made under the build
// folder stand in for a root-owned installation.
std::optional<std::filesystem::path> protectedInstallRoot();

// Named crash points. When the environment variable VANTLE_TEST_CRASH_POINT equals `name`, the
// process kills itself with SIGKILL at that point, so tests can stop a multi-step operation
// between any two of its steps and check what the next caller completes. Use the macro
// VANTLE_CRASH_POINT below, which expands to nothing in a release build.
void crashPoint(const char* name) noexcept;
// The crash point this process was started with, handed on to the children it starts.
std::optional<std::string> crashPointOverride();

// Durable-write observer. While one is set, every successful fsync of a descriptor is told to it
// ("file synchronised" or "folder synchronised"), and so is every step that code marks with
// VANTLE_DURABLE_STEP below, in the order they happen on any thread, so that a test can check that
// data reaches the disk before its name does and the name before the step is called done, and
// can act between two steps as another writer would. Nothing is observed while none is set.
using DurableWriteObserver = std::function<void(std::string_view event)>;
void setDurableWriteObserver(DurableWriteObserver observer);
void durableWriteEvent(std::string_view event) noexcept;

}  // namespace vantle::TestHooks

#endif

// A step of a durable write, for the test build's observer; nothing in a release build.
#if defined(VANTLE_TEST_HOOKS)
#define VANTLE_DURABLE_STEP(event) ::vantle::TestHooks::durableWriteEvent(event)
#else
#define VANTLE_DURABLE_STEP(event) ((void)0)
#endif

// A named crash point in code shared by the release and the test build.
#if defined(VANTLE_TEST_HOOKS)
#define VANTLE_CRASH_POINT(name) ::vantle::TestHooks::crashPoint(name)
#else
#define VANTLE_CRASH_POINT(name) ((void)0)
#endif
