// `vantle incident`: the register lies behind the protected group, written only by the app's
// lanes, so the reads (list, show, status) and the preview of a ceremony are the app's read lane:
// no prompt. Every write goes to the app, which asks the person and appends to the register; a
// plan or a ceremony is checked here first and refused whole without waking it.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyReceipt.h"
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"

#include <chrono>
#include <filesystem>

namespace vantle::VantleAgentCommand {

namespace {

using IncidentCase = IncidentCommand::Case;

constexpr std::int32_t exitIncidentRefused = 65;
constexpr std::string_view ceremonyTakesAPath =
    "The incident ceremony takes a real file path: the app re-reads the plan by path and digest, and stdin is reserved for the "
    "values envelope";

AppLane incidentLane(std::vector<std::string> arguments, std::string notInstalled, std::string launchFailure) {
    AppLane lane;
    lane.arguments = std::move(arguments);
    lane.notInstalledMessage = std::move(notInstalled);
    lane.launchFailureMessage = std::move(launchFailure);
    lane.asksDeviceOwner = true;
    return lane;
}

// The register lies behind the protected group: its reads are the app's read lane, which asks
// nobody and prints the documents and statuses these commands give.
std::int32_t runRegisterRead(const std::vector<std::string>& words) {
    AppLane lane;
    lane.arguments = {"--incident-read"};
    lane.arguments.insert(lane.arguments.end(), words.begin(), words.end());
    lane.notInstalledMessage = "Vantle is not installed; cannot read the incident register";
    lane.launchFailureMessage = "Could not launch Vantle to read the incident register";
    lane.relayStandardError = true;
    lane.mayWaitForApproval = false;
    return runAppLane(lane);
}

std::int32_t runCeremonyPreview(const std::string& path) {
    if (path == "-") throw AgentBridgeError::invalid(std::string(ceremonyTakesAPath));
    // The read lane parses the words with the command's own grammar: `plan --file <path>`.
    return runRegisterRead({"plan", "--file", std::filesystem::absolute(path).lexically_normal().string()});
}

// The plan is checked here first and refused whole without waking the app; its rows are resolved
// against the register, and the chain written to the terminal, by the ceremony lane.
std::int32_t runCeremonyApply(const IncidentCommand& command) {
    if (command.path == "-") throw AgentBridgeError::invalid(std::string(ceremonyTakesAPath));
    const CredentialIncidentCeremonyRequest request = CredentialIncidentCeremonyRequest::parse(readPlanDocument(command.path));
    const std::string digest = request.digest();
    if (std::vector<BulkHandoffRejection> rejections = request.rejections(); !rejections.empty()) {
        (void)LaneResultOutput::write(CredentialIncidentCeremonyRejectionOutput::make(digest, std::move(rejections)).toJSON());
        return exitIncidentRefused;
    }
    if (command.expectedDigest && *command.expectedDigest != digest) {
        (void)LaneResultOutput::write(
            CredentialIncidentCeremonyRejectionOutput::make(
                digest, {BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, "digest-mismatch",
                                                    "The plan's content changed since it was read: its digest is now " + digest +
                                                        ". Re-run `incident plan` and read it again.")})
                .toJSON());
        return exitIncidentRefused;
    }
    AppLane lane = incidentLane(
        {"--incident-ceremony", "--file", std::filesystem::absolute(command.path).lexically_normal().string(), "--digest", digest},
        "Vantle is not installed; cannot record the incident ceremony", "Could not launch Vantle to record the incident ceremony");
    lane.relayStandardError = true;
    // A superseded row's replacement value comes on the tool's standard input, never in the plan.
    for (const CredentialIncidentCeremonyRow& row : request.rows)
        if (row.op == "superseded") lane.relayStandardInput = true;
    return runAppLane(lane);
}

std::int32_t runOpenPlan(const std::string& path) {
    Bytes document = path == "-" ? readPlanDocumentFromStandardInput() : readPlanDocument(path);
    const CredentialIncidentPlanRequest plan = CredentialIncidentPlanRequest::parse(document);
    if (std::vector<BulkHandoffRejection> rejections = plan.rejections(); !rejections.empty()) {
        (void)LaneResultOutput::write(CredentialIncidentPlanRejectionOutput::make(plan.digest(), std::move(rejections)).toJSON());
        return exitIncidentRefused;
    }
    AppLane lane = incidentLane({"--incident-plan"}, "Vantle is not installed; cannot record the incident plan",
                                "Could not launch Vantle to record the incident plan");
    lane.stdinData = std::move(document);
    return runAppLane(lane);
}

// The app parses the same words again; a replacement value for `superseded` travels on the
// tool's standard input, never as a word.
std::int32_t runIncidentMutation(const IncidentCommand& command, const std::vector<std::string>& raw) {
    std::vector<std::string> arguments{"--incident-mutate"};
    arguments.insert(arguments.end(), raw.begin(), raw.end());
    AppLane lane = incidentLane(std::move(arguments), "Vantle is not installed; cannot record in the incident register",
                                "Could not launch Vantle to record in the incident register");
    lane.relayStandardInput = command.kind == IncidentCase::superseded;
    return runAppLane(lane);
}

}  // namespace

std::int32_t runIncident(const IncidentCommand& command, const std::vector<std::string>& raw) {
    switch (command.kind) {
    case IncidentCase::list:
    case IncidentCase::show:
    case IncidentCase::status: return runRegisterRead(raw);
    case IncidentCase::ceremonyPlan: return runCeremonyPreview(command.path);
    case IncidentCase::ceremonyApply: return runCeremonyApply(command);
    case IncidentCase::openPlan: return runOpenPlan(command.path);
    case IncidentCase::open:
    case IncidentCase::remediate:
    case IncidentCase::superseded:
    case IncidentCase::revoked:
    case IncidentCase::resolve: return runIncidentMutation(command, raw);
    }
    throw AgentBridgeError::invalid(notInThisVersion("incident"));
}

}  // namespace vantle::VantleAgentCommand
