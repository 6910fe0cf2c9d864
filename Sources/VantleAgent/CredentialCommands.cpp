// `vantle credential`: the fingerprint, compare and identify questions run their app lanes with
// the tool's standard input handed on where a candidate travels on it (never an argument); a
// probe plan is checked here first and refused whole without waking the app; a credential plan
// is previewed, and a risk rated or classified, here, changing nothing; apply and retire become
// one credential plan request through the agent bridge, which the person approves in the app.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleCredentialProofs/Plans/CredentialProbePlan.h"
#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"
#include "VantleCredentialProofs/Risk/CredentialRiskCatalog.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <filesystem>

namespace vantle::VantleAgentCommand {

namespace {

using Case = CredentialQueryCommand::Case;

constexpr std::int32_t exitPlanRejected = 65;
constexpr std::size_t credentialPlanMaximumBytes = 262144;

AppLane credentialLane(std::vector<std::string> arguments, bool relayStandardInput, std::string notInstalled, std::string launchFailure) {
    AppLane lane;
    lane.arguments = std::move(arguments);
    lane.relayStandardInput = relayStandardInput;
    lane.notInstalledMessage = std::move(notInstalled);
    lane.launchFailureMessage = std::move(launchFailure);
    // These lanes ask nobody: no approval to wait for, no password dialog.
    lane.mayWaitForApproval = false;
    return lane;
}

std::string absolutePath(const std::string& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

std::int32_t runIdentifyPlan(const std::string& path) {
    // The plan is read from the file the app will read again, never from stdin, even for "-":
    // stdin carries the candidates alone, so plan and values never share a channel.
    const std::string file = absolutePath(path);
    const CredentialProbePlanRequest plan = CredentialProbePlanRequest::parse(readPlanDocument(file));
    std::vector<BulkHandoffRejection> rejections = plan.rejections();
    if (!rejections.empty()) {
        (void)LaneResultOutput::write(CredentialProbePlanRejectionOutput::make(plan.digest(), std::move(rejections)).toJSON());
        return exitPlanRejected;
    }
    return runAppLane(credentialLane({"--credential-identify-plan", "--file", file}, true,
                                     "Vantle is not installed; cannot run a probe plan", "Could not launch Vantle for the probe plan"));
}

// `credential probes trust --file`: the recipe is checked and its digest taken here, and the app
// reads the file again and trusts it only while it still has that digest, so what the person
// approves is what was checked.
std::int32_t runProbesTrust(const std::string& path) {
    const std::string file = absolutePath(path);
    const std::string digest = ProviderProbeManifest::parse(readPlanDocument(file)).digest();
    AppLane lane =
        credentialLane({"--credential-probes-trust", "--file", file, "--digest", digest}, false,
                       "Vantle is not installed; cannot trust a probe manifest", "Could not launch Vantle to trust the probe manifest");
    lane.asksDeviceOwner = true;
    lane.mayWaitForApproval = true;
    return runAppLane(lane);
}

std::int32_t runProbesRevoke(const std::string& provider) {
    AppLane lane =
        credentialLane({"--credential-probes-revoke", provider}, false, "Vantle is not installed; cannot revoke a probe manifest",
                       "Could not launch Vantle to revoke the probe manifest");
    lane.asksDeviceOwner = true;
    lane.mayWaitForApproval = true;
    return runAppLane(lane);
}

// `credential probes list`: the compiled identify probes and the trusted recipes. A registry that
// cannot be read lists no recipes rather than failing the list.
std::int32_t runProbesList() {
    std::vector<ProviderProbeRegistration> registered;
    try {
        registered = ProviderProbeRegistrationStore().registrations();
    } catch (const std::exception&) {
        registered.clear();
    }
    (void)LaneResultOutput::write(ProviderProbeListing::make(CredentialProviderIdentifyCatalog::all(), registered).toJSON());
    return 0;
}

// `credential plan --file`: the plan's digest, headline and rows; nothing is launched.
std::int32_t runPlanPreview(const std::string& path) {
    const CredentialPlanLoad loaded = loadCredentialPlan(path);
    BridgeJSONValue rows = BridgeJSONValue::array();
    for (const CredentialPlanRow& row : loaded.plan.rows) {
        BridgeJSONValue destinations = BridgeJSONValue::array();
        for (const auto& destination : row.destinations) destinations.append(destination.rendered());
        BridgeJSONValue item = BridgeJSONValue::object();
        item.set("rowId", row.rowId);
        item.set("op", rawValue(row.op));
        item.set("policy", row.policy);
        item.set("destinations", std::move(destinations));
        rows.append(std::move(item));
    }
    // Hand-written: the preview's members are computed from the loaded plan, its row ids and rendered destinations.
    BridgeJSONValue preview = BridgeJSONValue::object();
    preview.set("status", "ok");
    preview.set("digest", loaded.digest);
    preview.set("summary", loaded.plan.promptSummary());
    preview.set("rows", std::move(rows));
    preview.set("note", "Nothing was changed. `credential apply --file <plan> --expected-digest <digest>` presents it for one approval.");
    (void)LaneResultOutput::write(preview);
    return 0;
}

// `credential apply`: a digest that differs is refused before anything is queued, so the person
// is never asked about a document other than the one the caller read.
std::int32_t runPlanApply(const CredentialQueryCommand& command) {
    const CredentialPlanLoad loaded = loadCredentialPlan(command.path);
    if (command.expectedDigest && *command.expectedDigest != loaded.digest) {
        throw AgentBridgeError::invalid("The plan digest is " + loaded.digest + ", not the " + *command.expectedDigest +
                                        " this apply expected. The document changed; re-read it before approving.");
    }
    return runCredentialPlan(loaded.plan, command.timeout);
}

// `credential retire`: a plan of the one retire row, checked here as the app will check it.
std::int32_t runRetire(const CredentialQueryCommand& command) {
    CredentialPlanRow row;
    row.rowId = "retire";
    row.op = CredentialOperation::retire;
    row.destinations = {GeneratedSecretDestination::parse(command.destination, "", "")};
    const CredentialPlan plan(command.reason, command.requester, {std::move(row)}, std::nullopt);
    plan.validate();
    return runCredentialPlan(plan, command.timeout);
}

std::int32_t runRisk(const CredentialCoordinate& coordinate) {
    const CredentialRiskCatalog catalog = credentialRiskCatalog();
    (void)LaneResultOutput::write(CredentialRiskAssessment::make(coordinate, catalog.declaration(coordinate), catalog.source()).toJSON());
    return 0;
}

// `credential classify`: the declaration the words make and the tier it yields; nothing is
// written to any file.
std::int32_t runClassify(const CredentialQueryCommand& command) {
    const CredentialRiskDeclaration declaration{*command.coordinate, command.blastRadius, command.revocability, command.scope, 0,
                                                std::nullopt,        std::nullopt};
    const CredentialScopeState scope = declaration.scopeState();
    const CredentialRiskCatalog catalog = credentialRiskCatalog();
    BridgeJSONValue output = BridgeJSONValue::object();
    output.set("status", "ok");
    output.set("assessment", CredentialRiskAssessment::make(declaration.coordinate, declaration, catalog.source()).toJSON());
    output.set("declaration", declaration.toJSON());
    output.set("scope", rawValue(scope));
    output.set("addTo", "Resources/credential-risk.json");
    output.set("note", scope == CredentialScopeState::declared
                           ? "Add `declaration` to the credentials array in Resources/credential-risk.json and commit it."
                           : "No --scope was declared, so this resolves to the most pessimistic tier. Declared scope is the risk "
                             "signal \u2014 provider identity is not, because the same provider issues both a full-access key and a "
                             "read-only one.");
    (void)LaneResultOutput::write(output);
    return 0;
}

}  // namespace

// The files are found from the running tool as the kernel names it, never from an argument its
// caller chose.
CredentialRiskCatalog credentialRiskCatalog() {
    std::filesystem::path executable = "/";
    try {
        executable = Locations::mainBundlePath() / BundleLayout::commandLineTool;
    } catch (const std::exception&) {
    }
    return CredentialRiskCatalog::load(CredentialRiskFileLocator::candidates(executable));
}

CredentialPlanLoad loadCredentialPlan(const std::string& path) {
    Bytes document;
    try {
        document = PrivateFiles::read(path, credentialPlanMaximumBytes);
    } catch (const PrivateFileError& error) {
        if (error.kind() == PrivateFileError::Case::tooLarge)
            throw AgentBridgeError::invalid("A credential plan document is at most 256 KiB");
        throw AgentBridgeError::io("Could not read the plan document at " + path);
    } catch (const std::exception&) {
        throw AgentBridgeError::io("Could not read the plan document at " + path);
    }
    CredentialPlan plan = CredentialPlan::parse(document);
    std::string digest = plan.digest();
    return {std::move(plan), std::move(digest)};
}

std::int32_t runCredentialPlan(const CredentialPlan& plan, double timeout) {
    const BridgeDate createdAt = Clock::system().now();
    RequestArguments arguments;
    arguments.reason = plan.reason;
    arguments.requester = plan.requester;
    arguments.timeout = timeout;
    // The origin is this run's own, never one a plan document carried in.
    AgentSecretRequest request = bridgeRequest(arguments, createdAt);
    request.kind = AgentRequestKind::credentialPlan;
    request.project = request.origin && request.origin->project ? *request.origin->project : "operator";
    request.fields = {};
    request.credentialPlan = CredentialPlan(plan.reason, plan.requester, plan.rows, request.origin);
    return runBridge(request, createdAt);
}

std::int32_t runCredential(const CredentialQueryCommand& command) {
    switch (command.kind) {
    case Case::fingerprint: {
        std::vector<std::string> arguments{"--credential-fingerprint", command.fromStdin ? "--stdin" : command.reference->rendered()};
        return runAppLane(credentialLane(std::move(arguments), command.fromStdin,
                                         "Vantle is not installed; cannot fingerprint a credential",
                                         "Could not launch Vantle for the credential fingerprint"));
    }
    case Case::compare:
        return runAppLane(credentialLane({"--credential-compare", command.reference->rendered()}, true,
                                         "Vantle is not installed; cannot compare a credential",
                                         "Could not launch Vantle for the credential comparison"));
    case Case::identify: {
        std::vector<std::string> arguments{"--credential-identify"};
        if (command.provider) arguments.insert(arguments.end(), {"--provider", *command.provider});
        return runAppLane(credentialLane(std::move(arguments), true, "Vantle is not installed; cannot identify a credential",
                                         "Could not launch Vantle for the credential identification"));
    }
    case Case::identifyPlan: return runIdentifyPlan(command.path);
    case Case::planPreview: return runPlanPreview(command.path);
    case Case::risk: return runRisk(*command.coordinate);
    case Case::probeScope:
        return runAppLane(credentialLane({"--credential-probe-scope", command.coordinate->rendered()}, false,
                                         "Vantle is not installed; cannot probe credential scope",
                                         "Could not launch Vantle for the scope probe"));
    case Case::classify: return runClassify(command);
    case Case::probesTrust: return runProbesTrust(command.path);
    case Case::probesRevoke: return runProbesRevoke(*command.provider);
    case Case::probesList: return runProbesList();
    case Case::planApply: return runPlanApply(command);
    case Case::retire: return runRetire(command);
    }
    throw AgentBridgeError::invalid(notInThisVersion("credential"));
}

}  // namespace vantle::VantleAgentCommand
