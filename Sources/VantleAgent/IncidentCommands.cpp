// `vantle incident`: the reads (list, show, status) and the preview of a ceremony run here,
// straight from the register file and the risk declarations, so an agent can ask as soon as it
// starts work: no app, no prompt. Every write goes to the app, which asks the person and appends
// to the register; a plan or a ceremony is checked here first and refused whole without waking it.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyPrompt.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyReceipt.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyResolution.h"
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"
#include "VantleIncidentProtocol/CredentialIncidentReport.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"

#include <chrono>
#include <filesystem>

namespace vantle::VantleAgentCommand {

namespace {

using IncidentCase = IncidentCommand::Case;

constexpr std::int32_t exitIncidentRefused = 65;

AppLane incidentLane(std::vector<std::string> arguments, std::string notInstalled, std::string launchFailure) {
    AppLane lane;
    lane.arguments = std::move(arguments);
    lane.notInstalledMessage = std::move(notInstalled);
    lane.launchFailureMessage = std::move(launchFailure);
    lane.asksDeviceOwner = true;
    return lane;
}

std::int32_t runIncidentList(const IncidentCommand::ListFilters& filters) {
    const CredentialRiskCatalog catalog = credentialRiskCatalog();
    const CredentialIncidentStore store;
    std::vector<CredentialIncident> incidents = store.incidents();
    CredentialIncidentReporting::keep(incidents, catalog, filters);
    // Each incident's view is made as it is written, and the document is written as it is
    // encoded: neither every view nor the whole document is held at once.
    const CredentialIncidentListOutput output({}, catalog.source());
    BridgeJSONValue head = output.head();
    head.set("count", static_cast<std::int64_t>(incidents.size()));
    (void)LaneResultOutput::writeListed(head, CredentialIncidentListOutput::listKey, incidents.size(), [&](std::size_t index) {
        return CredentialIncidentReporting::view(incidents[index], catalog).toJSON();
    });
    return 0;
}

std::int32_t runIncidentShow(const std::string& id) {
    const CredentialIncidentStore store;
    const std::optional<CredentialIncident> incident = store.incident(id);
    if (!incident) {
        writeJSON(CommandErrorOutput("No incident " + id + " is recorded in the register"));
        return exitIncidentRefused;
    }
    const CredentialRiskCatalog catalog = credentialRiskCatalog();
    CredentialRiskAssessment risk =
        CredentialRiskAssessment::make(incident->coordinate, catalog.declaration(incident->coordinate), catalog.source());
    (void)LaneResultOutput::write(CredentialIncidentShowOutput(*incident, std::move(risk), store.events(id)).toJSON());
    return 0;
}

std::int32_t runIncidentStatus(const IncidentCommand& command) {
    const CredentialRiskCatalog catalog = credentialRiskCatalog();
    const CredentialIncidentStore store;
    const CredentialIncidentStatusOutput output(CredentialIncidentReporting::views(store.incidents(), catalog),
                                                std::chrono::system_clock::now(), command.grace, command.exitNonZeroOnLiveLeak,
                                                catalog.source());
    (void)LaneResultOutput::write(output.toJSON());
    return output.exitCode;
}

struct CheckedCeremony {
    CredentialIncidentCeremonyRequest request;
    std::string digest;
    CredentialIncidentCeremonyPrompt prompt;
};

// The ceremony as the app will judge it; nothing when refused, its rejections already printed.
std::optional<CheckedCeremony> checkCeremony(const std::string& path) {
    if (path == "-") {
        throw AgentBridgeError::invalid(
            "The incident ceremony takes a real file path: the app re-reads the plan by path and digest, and stdin is reserved for the "
            "values envelope");
    }
    CredentialIncidentCeremonyRequest request = CredentialIncidentCeremonyRequest::parse(readPlanDocument(path));
    std::string digest = request.digest();
    if (std::vector<BulkHandoffRejection> rejections = request.rejections(); !rejections.empty()) {
        (void)LaneResultOutput::write(CredentialIncidentCeremonyRejectionOutput::make(digest, std::move(rejections)).toJSON());
        return std::nullopt;
    }
    const CredentialIncidentStore store;
    try {
        const auto rows = request.resolve([&](const std::string& id) { return store.incident(id); });
        CredentialIncidentCeremonyPrompt prompt = CredentialIncidentCeremonyPrompt::make(rows, request.reason);
        return CheckedCeremony{std::move(request), std::move(digest), std::move(prompt)};
    } catch (const CredentialIncidentCeremonyResolutionError& error) {
        (void)LaneResultOutput::write(CredentialIncidentCeremonyRejectionOutput::make(digest, error.rejections()).toJSON());
        return std::nullopt;
    }
}

std::int32_t runCeremonyPreview(const std::string& path) {
    const std::optional<CheckedCeremony> checked = checkCeremony(path);
    if (!checked) return exitIncidentRefused;
    writeStandardError(checked->prompt.chainText() + "\n");
    (void)LaneResultOutput::write(
        CredentialIncidentCeremonyPreviewOutput::make(checked->digest, checked->request.requester, checked->prompt).toJSON());
    return 0;
}

std::int32_t runCeremonyApply(const IncidentCommand& command) {
    const std::optional<CheckedCeremony> checked = checkCeremony(command.path);
    if (!checked) return exitIncidentRefused;
    if (command.expectedDigest && *command.expectedDigest != checked->digest) {
        (void)LaneResultOutput::write(
            CredentialIncidentCeremonyRejectionOutput::make(
                checked->digest, {BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, "digest-mismatch",
                                                             "The plan's content changed since it was read: its digest is now " +
                                                                 checked->digest + ". Re-run `incident plan` and read it again.")})
                .toJSON());
        return exitIncidentRefused;
    }
    writeStandardError(checked->prompt.chainText() + "\n");
    AppLane lane = incidentLane(
        {"--incident-ceremony", "--file", std::filesystem::absolute(command.path).lexically_normal().string(), "--digest", checked->digest},
        "Vantle is not installed; cannot record the incident ceremony", "Could not launch Vantle to record the incident ceremony");
    // A superseded row's replacement value comes on the tool's standard input, never in the plan.
    for (const CredentialIncidentCeremonyRow& row : checked->request.rows)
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
    case IncidentCase::list: return runIncidentList(command.filters);
    case IncidentCase::show: return runIncidentShow(command.id);
    case IncidentCase::status: return runIncidentStatus(command);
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
