#include "VantleAgent/BrowserCommands.h"

#include "VantleAgent/AppLaneSentences.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleBrowserProtocol/BrowserCredentialManifest.h"
#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"

#include <filesystem>

namespace vantle::VantleAgentCommand {

namespace {

// The lane's sentences come from the one table of them, naming the field or credential where
// they do.
AppLane browserLane(std::vector<std::string> arguments, std::string_view subject = {}) {
    return AppLaneSentences::lane(std::move(arguments), subject);
}

// The listing only reports what is trusted: a registry that cannot be read (damaged, of the wrong
// mode, locked out) lists nothing rather than failing the command; trusting or revoking through
// the app still refuses it with its own sentence.
std::vector<BrowserCredentialRegistration> readableRegistrations() {
    try {
        return BrowserCredentialRegistrationStore().registrations();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::int32_t runKeysBrowser(const KeysCommand& command) {
    using Case = KeysCommand::Case;
    const std::string project = command.project.value_or("");
    switch (command.kind) {
    case Case::browserConnectorTrust: {
        // The manifest is checked and its digest taken here; the app reads the file again and
        // trusts it only while it still has that digest, so what the person approves is what was
        // checked.
        const std::string file = std::filesystem::absolute(command.path).lexically_normal().string();
        const std::string digest = BrowserCredentialManifest::parse(ByteView(readPlanDocument(file))).digest();
        AppLane lane = browserLane({"--browser-credential-trust", "--file", file, "--digest", digest});
        lane.asksDeviceOwner = true;
        return runAppLane(lane);
    }
    case Case::browserConnectorRevoke: {
        AppLane lane = browserLane({"--browser-credential-revoke", command.provider});
        lane.asksDeviceOwner = true;
        return runAppLane(lane);
    }
    case Case::browserConnectorList:
        (void)LaneResultOutput::write(BrowserCredentialListing::make(readableRegistrations()).toJSON());
        return 0;
    case Case::browserCaptureIssuer: {
        AppLane lane = browserLane({"--browser-secret-capture-issuer", "--namespace", command.namespaceId});
        lane.mayWaitForApproval = false;
        return runAppLane(lane);
    }
    case Case::browserEnvelope: {
        AppLane lane = browserLane({"--project-key-browser-envelope", project, command.field, "--request-stdin"}, command.field);
        lane.relayStandardInput = true;
        lane.mayWaitForApproval = false;
        return runAppLane(lane);
    }
    case Case::browserCapture: {
        std::vector<std::string> arguments{"--project-key-browser-capture", project, command.field};
        const std::vector<std::string> options = command.captureOptions->appArguments();
        arguments.insert(arguments.end(), options.begin(), options.end());
        AppLane lane = browserLane(std::move(arguments), command.field);
        lane.relayStandardInput = true;
        lane.asksDeviceOwner = true;
        return runAppLane(lane);
    }
    default: break;
    }
    throw AgentBridgeError::invalid(KeysCommandParser::usage());
}

std::int32_t runOperatorBrowserCapture(const OperatorCommand& command) {
    std::vector<std::string> arguments{"--operator-browser-capture", command.credential->name};
    arguments.insert(arguments.end(), command.captureOptions.begin(), command.captureOptions.end());
    AppLane lane = browserLane(std::move(arguments), command.credential->name);
    lane.relayStandardInput = true;
    lane.asksDeviceOwner = true;
    return runAppLane(lane);
}

}  // namespace vantle::VantleAgentCommand
