// `vantle infrastructure-control …`: each command is one app lane. The tool signs nothing and reads
// no key; `authorize` hands the request on its standard input to the lane, never as a word.

#include "VantleAgent/AppLaneSentences.h"
#include "VantleAgent/VantleAgentCommand.h"

namespace vantle::VantleAgentCommand {

std::int32_t runInfrastructureControl(const InfrastructureControlCommand& command) {
    using C = InfrastructureControlCommand::Case;
    AppLane lane;
    switch (command.kind) {
    case C::authorize:
        lane.arguments = {"--infrastructure-control-authorize"};
        if (command.includePublicKey) lane.arguments.push_back("--include-public-key");
        lane.relayStandardInput = true;
        lane.asksDeviceOwner = true;
        break;
    case C::initializeIdentity:
        lane.arguments = {"--infrastructure-control-identity-initialize"};
        lane.asksDeviceOwner = true;
        break;
    case C::publicKey: lane.arguments = {"--infrastructure-control-identity-public-key"}; break;
    case C::proveIdentityNonExportable: lane.arguments = {"--infrastructure-control-identity-prove-non-exportable"}; break;
    case C::recoveryPlan:
        lane.arguments = {"--infrastructure-control-recovery-plan", "--current-pinned-root-key-id", command.currentPinnedRootKeyId};
        break;
    case C::status: lane.arguments = {"--infrastructure-control-status"}; break;
    }
    // Each command has its own sentences, from the one table of them.
    const AppLane sentences = AppLaneSentences::lane(lane.arguments);
    lane.notInstalledMessage = sentences.notInstalledMessage;
    lane.launchFailureMessage = sentences.launchFailureMessage;
    lane.mayWaitForApproval = lane.asksDeviceOwner;
    return runAppLane(lane);
}

}  // namespace vantle::VantleAgentCommand
