// `vantle keys`: each form reaches its channel. Requests that need the person (authorize, set,
// generate, rename and the plan forms) go through the agent bridge; ingest and read run the
// app's lanes, list asks the running app first; plan previews are answered here. The tool never
// sees a value: it passes paths and relays standard input to the app.

#include "VantleAgent/AppLaneSentences.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleAgent/BrowserCommands.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <chrono>
#include <fstream>

namespace vantle::VantleAgentCommand {

namespace {

using Words = std::vector<std::string>;

// The bridge request of a keys command: the request document of `vantle request` made for this
// kind, its origin resolved from this run's environment, directory and origin options.
AgentSecretRequest keysRequest(const KeysCommand& command, AgentRequestKind kind, std::string project, std::vector<std::string> fields,
                               BridgeDate createdAt) {
    RequestArguments arguments;
    arguments.project = project;
    arguments.reason = command.reason;
    arguments.requester = command.requester;
    arguments.timeout = command.timeout;
    arguments.origin = command.origin;
    AgentSecretRequest request = bridgeRequest(arguments, createdAt);
    request.kind = kind;
    request.project = std::move(project);
    request.fields = std::move(fields);
    return request;
}

// The lane's sentences come from the one table of them, naming the field where they do.
AppLane keysLane(Words arguments, std::string_view field = {}) { return AppLaneSentences::lane(std::move(arguments), field); }

BridgeJSONValue planPreview(const ProjectKeyPlanLoad& loaded) {
    BridgeJSONValue rows = BridgeJSONValue::array();
    for (std::size_t n = 0; n < loaded.plan.rows.size(); ++n) {
        const ProjectKeyPlanRow& row = loaded.plan.rows[n];
        // Hand-written: the row id is computed from the row's position, which the plan row does not hold.
        BridgeJSONValue item = BridgeJSONValue::object();
        item.set("rowId", ProjectKeyPlan::rowId(n + 1));
        item.set("project", row.project);
        item.set("field", row.field);
        item.set("to", row.to);
        rows.append(std::move(item));
    }
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("digest", loaded.digest);
    document.set("kind", rawValue(loaded.plan.kind));
    document.set("note",
                 "Nothing was changed. Run the same verb with --plan and --expected-digest <digest> to present it for one approval.");
    document.set("rows", std::move(rows));
    document.set("status", "ok");
    document.set("summary", loaded.plan.promptSummary());
    return document;
}

std::int32_t runPlanRequest(const KeysCommand& command) {
    const ProjectKeyPlanLoad loaded = loadProjectKeyPlan(command.path, command.expectedDigest);
    if (loaded.plan.kind != command.planKind) {
        const std::string kind(rawValue(loaded.plan.kind));
        writeJSON(
            CommandErrorOutput("This plan document is a '" + kind + "' plan; run `vantle keys " + kind + " --plan " + command.path + "`."));
        return exitUsage;
    }
    const BridgeDate createdAt = Clock::system().now();
    KeysCommand carried = command;
    carried.reason = loaded.plan.reason;
    carried.requester = loaded.plan.requester;
    AgentSecretRequest request =
        keysRequest(carried, AgentRequestKind::projectKeyPlan, std::string(ProjectKeyCatalog::namespaceName), {}, createdAt);
    // The origin stored in the document is not carried over: this run states its own.
    request.projectKeyPlan = ProjectKeyPlan(loaded.plan.kind, loaded.plan.reason, loaded.plan.requester, loaded.plan.rows, request.origin);
    return runBridge(request, createdAt);
}

std::int32_t runBatchIngest(const KeysCommand& command) {
    const ProjectKeyPlanLoad loaded = loadProjectKeyPlan(command.path, command.expectedDigest);
    if (loaded.plan.kind != ProjectKeyPlanKind::ingest) {
        writeJSON(CommandErrorOutput("This plan document is a '" + std::string(rawValue(loaded.plan.kind)) +
                                     "' plan; batch ingest requires kind 'ingest'."));
        return exitUsage;
    }
    AppLane lane = keysLane({"--project-keys-ingest-plan", "--plan", command.path, "--expected-digest", loaded.digest});
    // The app reads the digest-bound values envelope from the tool's own standard input.
    lane.relayStandardInput = true;
    lane.asksDeviceOwner = true;
    return runAppLane(lane);
}

}  // namespace

ProjectKeyPlanLoad loadProjectKeyPlan(const std::string& path, const std::optional<std::string>& expecting) {
    Bytes bytes;
    if (path == "-") {
        bytes = readPlanDocumentFromStandardInput();
        if (bytes.empty()) throw AgentBridgeError::invalid("No project key plan document arrived on stdin");
    } else {
        std::ifstream file(path, std::ios::binary);
        char buffer[65536];
        while (file && (file.read(buffer, sizeof buffer) || file.gcount() > 0)) bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        if (!file.eof() || bytes.empty()) throw AgentBridgeError::invalid("The project key plan file could not be read: " + path);
    }
    ProjectKeyPlan plan = ProjectKeyPlan::parse(bytes);
    std::string digest = plan.digest();
    if (expecting && *expecting != digest)
        throw AgentBridgeError::invalid("The plan digest is " + digest + ", not the " + *expecting + " this run expected. " +
                                        "The document changed; re-read it before approving.");
    return {std::move(plan), std::move(digest)};
}

std::int32_t runKeys(const KeysCommand& command) {
    using Case = KeysCommand::Case;
    const std::string project = command.project.value_or("");
    switch (command.kind) {
    case Case::authorize: {
        const BridgeDate createdAt = Clock::system().now();
        return runBridge(keysRequest(command, AgentRequestKind::projectKeyAuthorize, project, {}, createdAt), createdAt);
    }
    case Case::set: {
        const BridgeDate createdAt = Clock::system().now();
        return runBridge(keysRequest(command, AgentRequestKind::projectKeySet, project, {command.field}, createdAt), createdAt);
    }
    case Case::generate: {
        const BridgeDate createdAt = Clock::system().now();
        AgentSecretRequest request = keysRequest(command, AgentRequestKind::credentialPlan, project, {}, createdAt);
        CredentialPlanRow row;
        row.rowId = "generate";
        row.op = CredentialOperation::generate;
        row.policy = command.policy;
        row.destinations = {GeneratedSecretDestination::custody(project, command.field)};
        CredentialPlan plan(command.reason, command.requester, {row}, request.origin);
        plan.validate();
        request.credentialPlan = std::move(plan);
        return runBridge(request, createdAt);
    }
    case Case::rename: {
        const BridgeDate createdAt = Clock::system().now();
        AgentSecretRequest request =
            keysRequest(command, AgentRequestKind::projectKeyPlan, std::string(ProjectKeyCatalog::namespaceName), {}, createdAt);
        request.projectKeyPlan = ProjectKeyPlan(ProjectKeyPlanKind::rename, command.reason, command.requester,
                                                {ProjectKeyPlanRow{project, command.field, command.to}}, request.origin);
        return runBridge(request, createdAt);
    }
    case Case::plan: return runPlanRequest(command);
    case Case::planPreview: {
        const ProjectKeyPlanLoad loaded = loadProjectKeyPlan(command.path, std::nullopt);
        (void)LaneResultOutput::write(planPreview(loaded));
        return exitSuccess;
    }
    case Case::ingest: {
        Words arguments{"--project-keys-ingest", project, command.field};
        const OperatorIngestSource& source = *command.source;
        appendIngestSourceWords(arguments, source);
        AppLane lane = keysLane(std::move(arguments), command.field);
        lane.relayStandardInput = source.kind == OperatorIngestSource::Case::stdin;
        lane.asksDeviceOwner = true;
        return runAppLane(lane);
    }
    case Case::ingestPlan: return runBatchIngest(command);
    case Case::read: {
        AppLane lane = keysLane({"--project-keys-read", project, command.field}, command.field);
        // At a terminal the lane refuses, and its plain copy of the refusal goes to standard error.
        lane.relayStandardError = Descriptors::isTerminal(standardOutputDescriptor);
        return runAppLane(lane);
    }
    case Case::list: return runKeysList(command.project);
    case Case::browserEnvelope:
    case Case::browserCapture:
    case Case::browserCaptureIssuer:
    case Case::browserConnectorTrust:
    case Case::browserConnectorList:
    case Case::browserConnectorRevoke: return runKeysBrowser(command);
    }
    throw AgentBridgeError::invalid(KeysCommandParser::usage());
}

}  // namespace vantle::VantleAgentCommand
