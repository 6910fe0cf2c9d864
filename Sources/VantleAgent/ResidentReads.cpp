// Promptless reads: answered by the running app's resident-read socket, so no second app process
// starts; the app lane stands in when nobody serves the socket.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/ResidentReadRouter.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

namespace vantle::VantleAgentCommand {

namespace {

void emitToStandardOutput(ByteView bytes) { ProtectedPipeWrite::writeResult(bytes, standardOutputDescriptor); }

}  // namespace

std::int32_t runOperatorRead(const std::string& name) {
    AppLane fallback;
    fallback.arguments = {"--operator-read", name};
    fallback.notInstalledMessage = "Vantle is not installed; cannot read the " + name + " operator credential";
    fallback.launchFailureMessage = "Could not launch Vantle for the operator read";
    // At a terminal the lane refuses, and its plain copy of the refusal goes to standard error.
    fallback.relayStandardError = Descriptors::isTerminal(standardOutputDescriptor);
    // A person at a terminal gets the lane, which can ask before it shows a value.
    return ResidentReadRouter::run(
        ResidentReadRequest::operatorRead(name), Descriptors::isTerminal(standardOutputDescriptor), [&] { return runAppLane(fallback); },
        emitToStandardOutput);
}

std::int32_t runKeysList(const std::optional<std::string>& project) {
    AppLane fallback;
    fallback.arguments = {"--project-keys-list"};
    if (project) fallback.arguments.insert(fallback.arguments.end(), {"--project", *project});
    fallback.notInstalledMessage = "Vantle is not installed; cannot list project keys";
    fallback.launchFailureMessage = "Could not launch Vantle for the project key inventory";
    // The inventory is value-free, so the socket serves it even to a terminal.
    return ResidentReadRouter::run(
        ResidentReadRequest::keysList(project), false, [&] { return runAppLane(fallback); }, emitToStandardOutput);
}

}  // namespace vantle::VantleAgentCommand
