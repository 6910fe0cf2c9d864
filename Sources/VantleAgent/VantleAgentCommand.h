#pragma once

// The command-line tool `vantle`. It owns no state: each run parses one command and hands it to
// an app lane (the installed app run once with a lane flag), the agent bridge, the resident-read
// socket of the running app or the app's command queue, then prints one JSON document on
// standard output and exits with the command's status. Progress texts go to standard error.

#include "VantleAgent/AgentCommand.h"
#include "VantleAgent/CommandErrorOutput.h"
#include "VantleAgent/RemoteCommandReceipt.h"
#include "VantleAgentProtocol/AgentSecretReceipt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleCredentialProofs/Risk/CredentialRiskCatalog.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::VantleAgentCommand {

// Exit statuses shared by several commands.
inline constexpr std::int32_t exitSuccess = 0;
inline constexpr std::int32_t exitFailure = 1;
inline constexpr std::int32_t exitNotCompleted = 2;
inline constexpr std::int32_t exitExpired = 3;
inline constexpr std::int32_t exitUsage = 64;

// The longest error sentence the entry prints, in characters.
inline constexpr std::size_t maximumErrorCharacters = 2000;

// ---- Entry, version query and output -------------------------------------------------------

// The process entry over the arguments without the program name: answers the command and gives
// the status for main() to return, so every scope unwinds (and wipes what it holds) before the
// process ends.
std::int32_t runEntry(const std::vector<std::string>& arguments);

// True when the first argument is "--version", "-v" or "version" (the command table's version row).
bool isVersionQuery(const std::vector<std::string>& arguments) noexcept;
// The version line on stdout and, when the installed app's version differs, a warning on stderr.
void emitVersion();
// The usage of the topic (CommandTable's helpText) and a line feed on stdout: asked for, it is an
// answer, not an error, so it is neither cut nor wrapped in an error document.
void emitHelp(const std::vector<std::string>& topic);
// The sentence a command of the usage gets when this version does not carry it, naming the
// command as it is typed ("operator exec"), never an app lane.
std::string notInThisVersion(std::string_view command);
// The first canonical bundle path holding an executable "Contents/MacOS/Vantle", else nothing.
std::optional<std::string> installedAppBundlePath(const std::string& home);
// The system-wide install (Locations::installedApp()) when it holds that executable: the first
// canonical path, found without the account's home, so without reading the user database.
std::optional<std::string> systemAppBundlePath();
// The installed app's CFBundleShortVersionString from its Contents/Info.plist, else nothing.
std::optional<std::string> installedAppVersion();

// The first `maximum` characters (extended grapheme clusters) of the text.
std::string cutToCharacters(const std::string& text, std::size_t maximum = maximumErrorCharacters);

// One document, its line feed, written whole to standard output; a document that cannot be
// encoded is replaced by the fixed encoding-failure document. Failures are not reported.
void writeJSON(const CommandErrorOutput& document);
void writeJSON(const RemoteCommandReceipt& document);
void writeJSON(const AgentSecretReceipt& document);
void writeJSON(const LocalPrivateUpdateReceipt& document);
// The text's bytes to standard error, as they are.
void writeStandardError(std::string_view text);

// ---- Grammar --------------------------------------------------------------------------------

// The top-level grammar: the command table's row for the first argument parses the rest. Usage
// errors are AgentBridgeError::invalid with their sentence.
AgentCommand parse(const std::vector<std::string>& arguments);
// The text every unknown or missing command gets: the rows' synopsis lines, in table order.
const std::string& topLevelUsage();
// The words from the command word on.
RequestArguments parseRequest(const std::vector<std::string>& words);
// The words after "phrase".
PhraseAgentCommand parsePhrase(const std::vector<std::string>& words);
// The words after "phrase receipt".
PhraseAgentCommand parsePhraseReceipt(const std::vector<std::string>& words);
// All words, the command word included.
EncryptArguments parseEncryptOperation(const std::vector<std::string>& words);
DecryptArguments parseDecryptOperation(const std::vector<std::string>& words);
// The words after "recovery".
RecoveryAgentCommand parseRecovery(const std::vector<std::string>& words);
// The words after "assist ssh".
AssistSSHArguments parseAssistSSH(const std::vector<std::string>& words);
// The words after "update".
LocalPrivateUpdateArguments parseLocalPrivateUpdate(const std::vector<std::string>& words);
// A plan document named by "--plan <file|->": the file's bytes, or standard input's for "-".
Bytes readPlanDocument(const std::string& path);
// Standard input to its end.
Bytes readPlanDocumentFromStandardInput();

// ---- Dispatch -------------------------------------------------------------------------------

// Carries out the command through the runner of its type and gives the exit status; thrown
// errors are the entry's to print.
std::int32_t run(const AgentCommand& command);

// ---- App lanes and the app wake -----------------------------------------------------------

struct AppLane {
    std::vector<std::string> arguments;  // the lane flag first
    std::string notInstalledMessage;     // "Vantle is not installed; ..."
    std::string launchFailureMessage;    // "Could not launch Vantle ..."
    bool relayStandardInput = false;
    bool relayStandardError = false;
    std::optional<Bytes> stdinData;  // a document for the child's standard input
    bool asksDeviceOwner = false;    // shows the password dialog: gets the desktop's display
    // Runs as a service of the person's user manager, attached (its output and status carried
    // back): for a lane whose window must live in the desktop session, not under the caller.
    bool throughUserManager = false;
    // Tells the person, when the lane has not ended after a moment, that it waits for their
    // approval; false for a lane that runs the caller's own command for as long as it takes.
    bool mayWaitForApproval = true;
    // For a lane whose windows need the desktop (asksDeviceOwner, not throughUserManager): what to
    // do instead when the person's user manager gives no display. Set, such a lane is refused in
    // the tool with LaneEnvironment::noSessionDisplaySentence and this, and nothing starts.
    std::string withoutDisplayAdvice;
};

// Runs the installed app once with the lane's arguments under supervision and gives the status
// to exit with; every failure is printed here as one error document (status 1 or 128 + n).
std::int32_t runAppLane(const AppLane& lane);
// What a lane that has not answered in a while is waiting for, with its trailing newline: another
// start of the app when one holds the first start's lock, else the person's approval.
const std::string& laneWaitingNotice() noexcept;
// The words of an ingest source as the ingest lanes read them, after the lane's own: "--from-file
// <path>" or "--from-stdin", then "--json-pointer <pointer>" when the source names one.
void appendIngestSourceWords(std::vector<std::string>& arguments, const OperatorIngestSource& source);
// Starts the app in the background unless its single GUI instance is already running. Throws
// AgentBridgeError::io("Vantle is not installed or could not be opened").
void launchApp();
// launchApp, for a request already filed: when the app cannot be started nobody will answer, so
// `withdraw` files the request's cancellation (its own failure is passed over, so that a later app
// start does not prompt for it) and launchApp's error goes on.
void launchAppOrWithdraw(const std::function<void()>& withdraw);
// Bundles in the searched folders that hold the app's executable but lie at no canonical path,
// in ascending text order.
std::vector<std::string> misplacedAppBundlePaths(const std::string& home);

// ---- Agent bridge ----------------------------------------------------------------------------

// The bridge's timing: the poll interval, and the grace after the deadline.
inline constexpr std::chrono::milliseconds bridgePollInterval{250};
inline constexpr std::chrono::milliseconds bridgeGracePollInterval{50};
inline constexpr int bridgeGracePolls = 40;
inline constexpr std::string_view localExpiryMessage = "Vantle did not complete the request before the agent timeout";
// The receipt printed when the tool was interrupted and the app's own answer did not come in time.
inline constexpr std::string_view localCancelMessage = "Cancelled in the terminal; Vantle closes the request's prompt";

// How the tool waits for the app's answer to a request it filed: `read` until it gives the
// receipt or `expiresAt` has passed, `beforePause` and then `pause` between reads (a pause that
// answers false ends that part early); then the request is withdrawn (`withdraw`) and its answer
// read for the grace polls, since the app answers a withdrawn request within a tick or two.
// Nothing when no receipt came.
template <class Read, class Withdraw, class Pause, class BeforePause>
auto awaitReceipt(BridgeDate expiresAt, Read&& read, Withdraw&& withdraw, Pause&& pause, BeforePause&& beforePause) -> decltype(read()) {
    while (Clock::system().now() < expiresAt) {
        if (auto receipt = read()) return receipt;
        beforePause();
        if (!pause(bridgePollInterval)) break;
    }
    withdraw();
    for (int poll = 0; poll < bridgeGracePolls; ++poll) {
        if (auto receipt = read()) return receipt;
        if (!pause(bridgeGracePollInterval)) break;
    }
    return std::nullopt;
}

// <Application Support>/Vantle/AgentBridge/v1.
std::filesystem::path bridgeRootPath();
// The request document `vantle request` sends, its origin resolved from the environment, the
// working directory and the origin options.
AgentSecretRequest bridgeRequest(const RequestArguments& arguments, BridgeDate createdAt);
// The same with the given origin.
AgentSecretRequest bridgeRequest(const RequestArguments& arguments, BridgeDate createdAt, std::optional<AgentRequestOrigin> origin);
// The line the tool writes while it waits: "Waiting for Vantle: <project> / <fields>. ..." or,
// when the request names no field (an authorization), "Waiting for Vantle: <project>. ...".
std::string waitingLine(const AgentSecretRequest& request);
// Queues the request, wakes the app, waits for the receipt until the request expires, prints
// it and gives its exit status (3 for the tool's own expiry receipt).
std::int32_t runBridge(const AgentSecretRequest& request, BridgeDate createdAt);

// ---- Promptless reads -----------------------------------------------------------------------

// `operator read <name>` and `keys list [--project <p>]`: the running app's resident-read
// socket answers, the app lane when nobody serves it (or at once when stdout is a terminal).
std::int32_t runOperatorRead(const std::string& name);
std::int32_t runKeysList(const std::optional<std::string>& project);

// ---- Development keys ------------------------------------------------------------------------

struct ProjectKeyPlanLoad {
    ProjectKeyPlan plan;
    std::string digest;
};
// The plan at the path ("-": standard input) and its digest; throws AgentBridgeError::invalid
// when it cannot be read, does not parse, or its digest is not the expected one.
ProjectKeyPlanLoad loadProjectKeyPlan(const std::string& path, const std::optional<std::string>& expecting);
// `vantle keys ...`.
std::int32_t runKeys(const KeysCommand& command);

// ---- Operator credentials -------------------------------------------------------------------

// `operator`: set through the agent bridge, read through the resident read, list and ingest
// through their app lanes. The other subcommands are answered with the operator usage until
// their lanes exist.
std::int32_t runOperator(const OperatorCommand& command);

// ---- Credential hygiene ----------------------------------------------------------------------

// `credential`: fingerprint, compare and identify through their app lanes; a probe plan checked
// here first (65 with its rejections, the app not started); a credential plan previewed here;
// apply and retire through the agent bridge.
std::int32_t runCredential(const CredentialQueryCommand& command);

// The risk declarations: the person's file, the bundle's, or none, found from the running tool.
CredentialRiskCatalog credentialRiskCatalog();

// `incident`: list, show and status read the register and the risk declarations here, without
// the app and without a prompt; every write goes to the app, which asks the person.
std::int32_t runIncident(const IncidentCommand& command, const std::vector<std::string>& raw);
// The app's infrastructure-control lane of the command; `authorize` relays the request on stdin.
std::int32_t runInfrastructureControl(const InfrastructureControlCommand& command);

struct CredentialPlanLoad {
    CredentialPlan plan;
    std::string digest;  // CredentialPlan::digest(): 64 lower-case hexadecimal digits
};
// The credential plan at the path and its digest. Throws AgentBridgeError::io("Could not read the
// plan document at <path>"), AgentBridgeError::invalid("A credential plan document is at most 256
// KiB") for one of more than 262144 bytes, and the plan's own refusals.
CredentialPlanLoad loadCredentialPlan(const std::string& path);
// The plan as one credential plan request, under this run's origin and filed under the origin's
// project ("operator" without one), expiring `timeout` seconds from now; the bridge client's
// status (0, 2, 3 or 4 for a receipt).
std::int32_t runCredentialPlan(const CredentialPlan& plan, double timeout);

// ---- Bulk handoff ---------------------------------------------------------------------------

// `bulk`: a plan is checked here (65 with its rejections, nothing stored, the app not started)
// and registered through the app's plan lane; submit queues a request in the bulk store, wakes
// the app and waits for the receipt; status and cancel read and retire the stored plan here.
std::int32_t runBulk(const BulkCommand& command);
std::int32_t runBulkSubmit(const std::string& digest, double timeout);

// ---- Command queue --------------------------------------------------------------------------

inline constexpr std::string_view receiptAlreadyExistsMessage = "The local private-update request id already has a receipt";
inline constexpr std::string_view localUpdateTimeoutMessage =
    "The running app did not return a local private-update receipt before the wait ended";

// Drops the command file and prints the queued receipt.
std::int32_t runRemote(RemoteCommand command);
// Why `vantle update` cannot be queued on this computer (no release server, or a setting that is
// refused), with how to set one; nothing when there is one.
std::optional<std::string> releaseServerProblem();

// Drops the local private update and waits for its receipt.
std::int32_t runLocalPrivateUpdate(const LocalPrivateUpdateArguments& arguments);

}  // namespace vantle::VantleAgentCommand
