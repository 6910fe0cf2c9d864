// `vantle operator`: each subcommand reaches its one channel. set asks the person through the
// agent bridge (the value is typed into the app's prompt, never given here); read goes through
// the resident read; list, ingest, exec, prove and transfer run their app lanes, ingest with the tool's own
// standard input handed on when the value comes from it, exec with the lane's output and status
// passed through as its command's.

#include "VantleAgent/AppLaneSentences.h"
#include "VantleAgent/BrowserCommands.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>

namespace vantle::VantleAgentCommand {

void appendIngestSourceWords(std::vector<std::string>& arguments, const OperatorIngestSource& source) {
    if (source.kind == OperatorIngestSource::Case::file)
        arguments.insert(arguments.end(), {"--from-file", source.path});
    else
        arguments.push_back("--from-stdin");
    if (source.jsonPointer) arguments.insert(arguments.end(), {"--json-pointer", *source.jsonPointer});
}

namespace {

// The lane's sentences come from the one table of them, naming the credential where they do.
AppLane operatorLane(std::vector<std::string> arguments, std::string_view name = {}) {
    return AppLaneSentences::lane(std::move(arguments), name);
}

std::int32_t runSet(const OperatorCommand& command) {
    RequestArguments arguments;
    arguments.project = std::string(OperatorCredentialCatalog::project);
    arguments.field = command.credential->name;
    arguments.reason = command.reason;
    arguments.requester = command.requester;
    arguments.timeout = command.timeout;
    arguments.origin = command.origin;
    const BridgeDate createdAt = Clock::system().now();
    AgentSecretRequest request = bridgeRequest(arguments, createdAt);
    request.kind = AgentRequestKind::operatorCredentialSet;
    return runBridge(request, createdAt);
}

std::int32_t runIngest(const OperatorCommand& command) {
    const std::string& name = command.credential->name;
    const OperatorIngestSource& source = *command.source;
    std::vector<std::string> arguments{"--operator-ingest", name};
    appendIngestSourceWords(arguments, source);
    if (command.supersedesIncident) arguments.insert(arguments.end(), {"--supersedes-incident", *command.supersedesIncident});
    // The lane inherits this tool's standard input, so a value on it goes to the app unread here.
    AppLane lane = operatorLane(std::move(arguments), name);
    lane.asksDeviceOwner = true;
    return runAppLane(lane);
}

// The command's output and status are the caller's: the lane's standard output and error reach
// the caller unchanged, and the lane ends with the command's status.
std::int32_t runExec(const OperatorCommand& command) {
    const std::string& name = command.credential->name;
    std::vector<std::string> arguments{"--operator-exec", name, "--"};
    arguments.insert(arguments.end(), command.command.begin(), command.command.end());
    AppLane lane = operatorLane(std::move(arguments), name);
    lane.relayStandardError = true;
    lane.mayWaitForApproval = false;
    return runAppLane(lane);
}

// The destination is named by its id alone; the app's lane finds where it leads in the catalog.
// Nothing is asked of the person, so the tool does not say that it waits for an approval while a
// destination command runs.
std::int32_t runTransfer(const OperatorCommand& command) {
    const std::string& name = command.credential->name;
    AppLane lane = operatorLane({"--operator-transfer", name, "--to", command.destinationId}, name);
    lane.mayWaitForApproval = false;
    return runAppLane(lane);
}

}  // namespace

std::int32_t runOperator(const OperatorCommand& command) {
    switch (command.kind) {
    case OperatorCommand::Case::set: return runSet(command);
    case OperatorCommand::Case::read: return runOperatorRead(command.credential->name);
    case OperatorCommand::Case::list: return runAppLane(operatorLane({"--operator-list"}));
    case OperatorCommand::Case::ingest: return runIngest(command);
    case OperatorCommand::Case::exec: return runExec(command);
    case OperatorCommand::Case::prove: {
        const std::string& name = command.credential->name;
        AppLane lane = operatorLane({"--operator-prove", name}, name);
        lane.mayWaitForApproval = false;
        return runAppLane(lane);
    }
    case OperatorCommand::Case::transfer: return runTransfer(command);
    case OperatorCommand::Case::browserCapture: return runOperatorBrowserCapture(command);
    case OperatorCommand::Case::signRelease: {
        AppLane lane = operatorLane(
            {"--operator-sign-release", "--platform", command.platform, "--version", command.version, "--artifact", command.artifactPath});
        lane.asksDeviceOwner = true;
        return runAppLane(lane);
    }
    }
    throw AgentBridgeError::invalid(OperatorCommandParser::usage());
}

}  // namespace vantle::VantleAgentCommand
