// Dispatch: every parsed command reaches its one channel (an app lane, the agent bridge, the
// command queue, a local private update, or work the tool does itself, as assist ssh) through the
// runner of its type.

#include "VantleAgent/VantleAgentCommand.h"

#include "VantleAgent/AppLaneSentences.h"
#include "VantleAgent/AssistSSHCommand.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/Unicode.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleRelayProtocol/PeerSecretEntryLaneFlags.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace vantle::VantleAgentCommand {

namespace {

using Words = std::vector<std::string>;

// The lane flags of peer secret entry are shared with the app's lane table.
constexpr std::string_view peerSecretRequestFlag = PeerSecretEntryLaneFlags::request;
constexpr std::string_view peerSecretStatusFlag = PeerSecretEntryLaneFlags::status;

// The lane's sentences come from the one table of them, by its flag.
AppLane lane(Words arguments, bool relayStandardError = false) {
    AppLane result = AppLaneSentences::lane(std::move(arguments));
    result.relayStandardError = relayStandardError;
    return result;
}

Words concatenated(Words head, const Words& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

bool contains(const Words& words, std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); }

void appendDomain(Words& arguments, const PhraseRootDomain& domain) {
    if (domain.kind() == PhraseRootDomain::Kind::personal) {
        arguments.push_back("--personal");
    } else {
        arguments.push_back("--project");
        arguments.push_back(domain.identifier());
    }
}

// A phrase lane over one root domain that asks the device owner.
AppLane ownerAskingDomainLane(const char* flag, const PhraseRootDomain& domain) {
    Words arguments{flag};
    appendDomain(arguments, domain);
    AppLane made = lane(std::move(arguments));
    made.asksDeviceOwner = true;
    return made;
}

AppLane phraseLane(const PhraseAgentCommand& command) {
    switch (command.kind) {
    case PhraseAgentCommand::Case::status: return lane({"--phrase-status"});
    // The device owner's dialog and the recovery helper's window need the desktop's display.
    case PhraseAgentCommand::Case::create: return ownerAskingDomainLane("--phrase-create", *command.domain);
    // Run under this tool, never through the user manager: the words come from this session's
    // controlling terminal.
    case PhraseAgentCommand::Case::receive: return ownerAskingDomainLane("--phrase-receive", *command.domain);
    case PhraseAgentCommand::Case::receipt: {
        Words arguments{"--phrase-receipt"};
        if (command.project) arguments.insert(arguments.end(), {"--project", *command.project});
        if (command.expect) arguments.insert(arguments.end(), {"--expect", *command.expect});
        return lane(std::move(arguments));
    }
    }
    throw AgentBridgeError::invalid(topLevelUsage());
}

// The group lanes get the parsed values back, except create, whose lane reads its own words.
AppLane groupLane(const GroupAgentCommand& group) {
    struct Lanes {
        const GroupAgentCommand& group;
        AppLane operator()(const GroupCommand::Create&) const {
            Words afterCreate(group.raw.begin() + 1, group.raw.end());
            return lane(concatenated({"--group-create"}, afterCreate));
        }
        AppLane operator()(const GroupCommand::List&) const { return lane({"--group-list"}); }
        AppLane operator()(const GroupCommand::Status& status) const { return lane({"--group-status", status.project}); }
        AppLane operator()(const GroupCommand::Pair& pair) const {
            // The lane takes whole seconds: the parsed timeout cut to its integer part.
            const auto seconds = static_cast<std::int64_t>(pair.timeout);
            AppLane pairing = lane({"--group-pair", "--project", pair.project, "--timeout", std::to_string(seconds)});
            // The ceremony window and its password dialog belong in the person's desktop session.
            pairing.asksDeviceOwner = true;
            pairing.throughUserManager = true;
            return pairing;
        }
        AppLane operator()(const GroupCommand::RetireDevice& retire) const {
            Words arguments{"--group-retire-device", "--project", retire.project, "--device", retire.device};
            if (retire.confirm) arguments.push_back("--confirm");
            return lane(std::move(arguments));
        }
    };
    return std::visit(Lanes{group}, group.command.value);
}

// Where a restore goes when this user's desktop session cannot be reached from the terminal.
constexpr std::string_view restoreWithoutDisplayAdvice =
    "Restore from the Recovery window instead: in Vantle's tray menu choose Recovery, then Recovery backup, then "
    "\u201cRestore this computer\u2026\u201d";

AppLane recoveryLane(const RecoveryAgentCommand& command) {
    auto withVaultAndReceipt = [&](Words arguments) {
        if (command.vault) arguments.insert(arguments.end(), {"--vault", *command.vault});
        if (command.replicationReceipt) arguments.insert(arguments.end(), {"--replication-receipt", *command.replicationReceipt});
        return arguments;
    };
    switch (command.kind) {
    case RecoveryAgentCommand::Case::status: return lane(withVaultAndReceipt({"--recovery-status"}));
    case RecoveryAgentCommand::Case::restorePlan: return lane(withVaultAndReceipt({"--recovery-restore-plan"}));
    case RecoveryAgentCommand::Case::restore: {
        Words arguments{"--recovery-restore"};
        if (command.vault) arguments.insert(arguments.end(), {"--vault", *command.vault});
        if (command.dryRun) arguments.push_back("--dry-run");
        AppLane restore = lane(std::move(arguments));
        // The real restore asks the device owner and shows the recovery helper: both need the
        // desktop's display. The dry run reads the phrase at this terminal instead.
        restore.asksDeviceOwner = !command.dryRun;
        if (restore.asksDeviceOwner) restore.withoutDisplayAdvice = std::string(restoreWithoutDisplayAdvice);
        return restore;
    }
    case RecoveryAgentCommand::Case::rehearse: return lane({"--recovery-rehearse"});
    }
    throw AgentBridgeError::invalid(topLevelUsage());
}

AppLane assistLane(const Words& raw) {
    const std::string first = raw.empty() ? std::string() : raw.front();
    if (first == "revoke-all") return lane({"--assist-revoke-all"});
    if (first == "cut") return lane(concatenated({"--assist-cut"}, Words(raw.begin() + 1, raw.end())));
    if (first == "sweep") {
        Words arguments{"--assist-sweep"};
        if (contains(raw, "--confirm")) arguments.push_back("--confirm");
        return lane(std::move(arguments));
    }
    if (first == "reprovision") {
        Words arguments{"--assist-reprovision"};
        if (contains(raw, "--confirm")) arguments.push_back("--confirm");
        return lane(std::move(arguments));
    }
    if (first == "key") {
        Words arguments{"--assist-key"};
        if (contains(raw, "--json")) arguments.push_back("--json");
        return lane(std::move(arguments));
    }
    return lane({"--assist-status"});
}

AppLane peerSecretLane(const RequestArguments& arguments) {
    const long long wholeSeconds = static_cast<long long>(arguments.timeout);
    Words words{std::string(peerSecretRequestFlag),
                "--project",
                arguments.project,
                "--field",
                arguments.field,
                "--reason",
                arguments.reason,
                "--from-peer",
                *arguments.fromPeer,
                "--requester",
                arguments.requester,
                "--wait",
                std::to_string(wholeSeconds)};
    if (arguments.expectedKeyId) words.insert(words.end(), {"--replace-existing", *arguments.expectedKeyId});
    // The origin as the bridge would carry it: the options, else what the environment tells.
    const AgentSecretRequest resolved = bridgeRequest(arguments, Clock::system().now());
    if (resolved.origin) {
        const AgentRequestOrigin& origin = *resolved.origin;
        if (origin.harness) words.insert(words.end(), {"--harness", *origin.harness});
        if (origin.model) words.insert(words.end(), {"--model", *origin.model});
        if (origin.project) words.insert(words.end(), {"--origin-project", *origin.project});
        if (origin.sessionId) words.insert(words.end(), {"--session", *origin.sessionId});
    }
    return lane(std::move(words));
}

// One runner per command type. The catch-all is deleted, so a command type without its own
// runner is a compile error rather than a silent fall-through.
struct CommandRunner {
    template <class Command>
    std::int32_t operator()(const Command&) const = delete;

    std::int32_t operator()(const VersionQuery&) const {
        emitVersion();
        return exitSuccess;
    }
    std::int32_t operator()(const HelpQuery& query) const {
        emitHelp(query.topic);
        return exitSuccess;
    }
    std::int32_t operator()(const RequestArguments& arguments) const {
        if (arguments.fromPeer) return runAppLane(peerSecretLane(arguments));
        BridgeDate createdAt = Clock::system().now();
        return runBridge(bridgeRequest(arguments, createdAt), createdAt);
    }
    std::int32_t operator()(const RequestStatusCommand& command) const {
        return runAppLane(lane(concatenated({std::string(peerSecretStatusFlag)}, command.raw)));
    }
    std::int32_t operator()(const PhraseAgentCommand& command) const { return runAppLane(phraseLane(command)); }
    std::int32_t operator()(const EncryptArguments& command) const {
        Words arguments{"--phrase-encrypt"};
        appendDomain(arguments, command.domain);
        arguments.insert(arguments.end(), {"--path", command.path});
        return runAppLane(lane(std::move(arguments)));
    }
    std::int32_t operator()(const DecryptArguments& command) const {
        return runAppLane(lane({"--phrase-decrypt", "--path", command.path}));
    }
    std::int32_t operator()(const DeriveCommand& command) const { return runAppLane(lane(concatenated({"--derive"}, command.raw), true)); }
    std::int32_t operator()(const RecoveryAgentCommand& command) const { return runAppLane(recoveryLane(command)); }
    std::int32_t operator()(const RequestAuthCommand& command) const {
        return runAppLane(lane(concatenated({"--request-auth"}, command.raw)));
    }
    std::int32_t operator()(const RequestAccessCommand& command) const {
        return runAppLane(lane(concatenated({"--request-access"}, command.raw)));
    }
    std::int32_t operator()(const PresenceCommand& command) const {
        return runAppLane(lane(concatenated({"--presence-list"}, command.raw)));
    }
    std::int32_t operator()(const PeerStatusCommand& command) const {
        return runAppLane(lane(concatenated({"--peer-status"}, command.raw)));
    }
    std::int32_t operator()(const PeerContinuityCommand& command) const {
        return runAppLane(lane(concatenated({"--peer-continuity"}, command.raw)));
    }
    std::int32_t operator()(const GroupAgentCommand& command) const { return runAppLane(groupLane(command)); }
    std::int32_t operator()(const InviteAgentCommand& command) const { return runAppLane(lane(concatenated({"--invite"}, command.raw))); }
    std::int32_t operator()(const FleetStatusCommand&) const { return runAppLane(lane({"--fleet-status"})); }
    std::int32_t operator()(const AssistCommand& command) const { return runAppLane(assistLane(command.raw)); }
    std::int32_t operator()(const AssistSSHArguments& arguments) const {
        // Every failure of assist ssh ends here with the assist error receipt, never the entry's.
        try {
            return AssistSSHCommand::execute(arguments.query, arguments.printOnly, arguments.remote);
        } catch (const AssistSSH::SelectionError& error) {
            writeJSON(CommandErrorOutput(error.what()));
            return exitNotCompleted;
        } catch (const std::exception& error) {
            writeJSON(CommandErrorOutput(cutToCharacters(Unicode::escapingIllFormedBytes(error.what()), 500)));
            return exitFailure;
        }
    }
    std::int32_t operator()(const OperatorCommand& command) const { return runOperator(command); }
    std::int32_t operator()(const CredentialQueryCommand& command) const { return runCredential(command); }
    std::int32_t operator()(const IncidentAgentCommand& command) const { return runIncident(command.command, command.raw); }
    std::int32_t operator()(const BulkCommand& command) const { return runBulk(command); }
    std::int32_t operator()(const InfrastructureControlAgentCommand& command) const { return runInfrastructureControl(command.command); }
    std::int32_t operator()(const RemoteCommand& command) const { return runRemote(command); }
    std::int32_t operator()(const KeysCommand& command) const { return runKeys(command); }
    std::int32_t operator()(const LocalPrivateUpdateArguments& arguments) const { return runLocalPrivateUpdate(arguments); }
};

}  // namespace

std::int32_t run(const AgentCommand& command) { return std::visit(CommandRunner{}, command); }

}  // namespace vantle::VantleAgentCommand
