#pragma once

// The one command a run of the command-line tool carries out, as the parser leaves it for the
// dispatcher: one type per command, held in one variant. The dispatcher visits it, so a command
// type without a runner does not compile. Raw words are kept unchanged, in order, for the app
// lane that reads them.

#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleBulkProtocol/BulkCommandParser.h"
#include "VantleIncidentProtocol/CredentialCommandParser.h"
#include "VantleIncidentProtocol/IncidentCommandParser.h"
#include "VantleInfrastructureProtocol/InfrastructureControlCommand.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleDeviceProtocol/GroupCommand.h"
#include "VantleProjectProtocol/KeysCommandParser.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleOperatorProtocol/OperatorCommandParser.h"
#include "VantleDocuments/OriginOptions.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantle {

// `--version`, `-v` or `version`: the tool's version line.
struct VersionQuery {
    friend bool operator==(const VersionQuery&, const VersionQuery&) = default;
};

// `--help`, `-h` or `help`, alone or before a command's words (`help keys read`), or a command's
// words followed by `--help` or `-h` (`keys read --help`): the usage of what the topic names, as
// text on standard output; the whole top-level usage for an empty topic.
struct HelpQuery {
    std::vector<std::string> topic;  // a command word and, when given, its subcommand word
    friend bool operator==(const HelpQuery&, const HelpQuery&) = default;
};

// The parsed `request` command.
struct RequestArguments {
    static constexpr double defaultTimeout = 900;

    std::optional<std::string> expectedKeyId;  // lower-cased
    std::string field;
    std::string project;
    std::string reason;
    std::string requester = "Local AI agent";
    double timeout = defaultTimeout;  // seconds, 10 to 86400
    OriginOptions origin;
    std::optional<GeneratedSecretPlan> generation;
    std::optional<std::string> fromPeer;

    // generatedSecret with a generation plan, else secretReplacement with a key id, else
    // secretIntake.
    AgentRequestKind kind() const noexcept;

    friend bool operator==(const RequestArguments&, const RequestArguments&) = default;
};

struct PhraseAgentCommand {
    enum class Case { create, receive, receipt, status };
    Case kind = Case::status;
    std::optional<PhraseRootDomain> domain;  // create, receive
    std::optional<std::string> project;      // receipt
    std::optional<std::string> expect;       // receipt

    friend bool operator==(const PhraseAgentCommand&, const PhraseAgentCommand&) = default;
};

struct RecoveryAgentCommand {
    enum class Case { status, restorePlan, restore, rehearse };
    Case kind = Case::status;
    std::optional<std::string> vault;
    std::optional<std::string> replicationReceipt;  // status, restorePlan
    bool dryRun = false;                            // restore

    friend bool operator==(const RecoveryAgentCommand&, const RecoveryAgentCommand&) = default;
};

struct EncryptArguments {
    PhraseRootDomain domain;
    std::string path;
    friend bool operator==(const EncryptArguments&, const EncryptArguments&) = default;
};

struct DecryptArguments {
    std::string path;
    friend bool operator==(const DecryptArguments&, const DecryptArguments&) = default;
};

struct AssistSSHArguments {
    std::string query;
    bool printOnly = false;
    std::vector<std::string> remote;
    friend bool operator==(const AssistSSHArguments&, const AssistSSHArguments&) = default;
};

struct LocalPrivateUpdateArguments {
    static constexpr double defaultWait = 90;
    LocalPrivateUpdateRequest request;
    double wait = defaultWait;  // seconds, 5 to 300
    friend bool operator==(const LocalPrivateUpdateArguments&, const LocalPrivateUpdateArguments&) = default;
};

// The commands whose payload is their raw words, for the app lane that reads them.

struct RequestStatusCommand {  // `request status`: the words after "status"
    std::vector<std::string> raw;
    friend bool operator==(const RequestStatusCommand&, const RequestStatusCommand&) = default;
};

struct DeriveCommand {  // `derive`: the words after "derive"
    std::vector<std::string> raw;
    friend bool operator==(const DeriveCommand&, const DeriveCommand&) = default;
};

struct RequestAuthCommand {  // `request-auth`: the words after "request-auth"
    std::vector<std::string> raw;
    friend bool operator==(const RequestAuthCommand&, const RequestAuthCommand&) = default;
};

struct RequestAccessCommand {  // `request-access`: the words after "request-access"
    std::vector<std::string> raw;
    friend bool operator==(const RequestAccessCommand&, const RequestAccessCommand&) = default;
};

struct PresenceCommand {  // `presence list`: the words after "list"
    std::vector<std::string> raw;
    friend bool operator==(const PresenceCommand&, const PresenceCommand&) = default;
};

struct AssistCommand {  // `assist` other than `ssh`: the words after "assist", the sub-command first
    std::vector<std::string> raw;
    friend bool operator==(const AssistCommand&, const AssistCommand&) = default;
};

struct PeerStatusCommand {  // `peer status`: the words after "status"
    std::vector<std::string> raw;
    friend bool operator==(const PeerStatusCommand&, const PeerStatusCommand&) = default;
};

struct PeerContinuityCommand {  // `peer continuity`: the words after "continuity"
    std::vector<std::string> raw;
    friend bool operator==(const PeerContinuityCommand&, const PeerContinuityCommand&) = default;
};

// `group`: the parsed command, and the words after "group" for the lane that parses them again.
struct GroupAgentCommand {
    GroupCommand command;
    std::vector<std::string> raw;
    friend bool operator==(const GroupAgentCommand&, const GroupAgentCommand&) = default;
};

struct InviteAgentCommand {  // `invite`: the words after "invite", checked by the invite grammar
    std::vector<std::string> raw;
    friend bool operator==(const InviteAgentCommand&, const InviteAgentCommand&) = default;
};

struct IncidentAgentCommand {  // `incident`: the parsed words and the words as given, which a write's app lane parses again
    IncidentCommand command;
    std::vector<std::string> raw;
    friend bool operator==(const IncidentAgentCommand&, const IncidentAgentCommand&) = default;
};

struct InfrastructureControlAgentCommand {  // `infrastructure-control`: the parsed words
    InfrastructureControlCommand command;
    friend bool operator==(const InfrastructureControlAgentCommand&, const InfrastructureControlAgentCommand&) = default;
};

struct FleetStatusCommand {  // `fleet status`
    friend bool operator==(const FleetStatusCommand&, const FleetStatusCommand&) = default;
};

// A new command adds its type here, its row to the command table and its runner to the
// dispatcher; the dispatcher's visit refuses to compile until the runner exists.
using AgentCommand =
    std::variant<VersionQuery, HelpQuery, PhraseAgentCommand, EncryptArguments, DecryptArguments, RequestArguments, RequestStatusCommand,
                 RequestAuthCommand, RequestAccessCommand, PresenceCommand, AssistCommand, AssistSSHArguments, PeerStatusCommand,
                 PeerContinuityCommand, RemoteCommand, LocalPrivateUpdateArguments, DeriveCommand, RecoveryAgentCommand, FleetStatusCommand,
                 KeysCommand, OperatorCommand, GroupAgentCommand, InviteAgentCommand, CredentialQueryCommand, IncidentAgentCommand,
                 BulkCommand, InfrastructureControlAgentCommand>;

}  // namespace vantle
