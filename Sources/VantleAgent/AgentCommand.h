#pragma once

// The one command a run of the command-line tool carries out, as the parser leaves it for the
// dispatcher: the case, and the payload that case reads. Raw words are kept unchanged, in order,
// for the app lane that reads them.

#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleAgentProtocol/GeneratedSecretDestination.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/OriginOptions.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantle {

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

class AgentCommand {
public:
    // In the order of the command table. `operator_` is the `operator` family.
    enum class Case {
        phrase,
        encrypt,
        decrypt,
        request,
        requestStatus,
        bulk,
        operator_,
        keys,
        group,
        invite,
        requestAuth,
        requestAccess,
        presence,
        assist,
        assistSSH,
        peerStatus,
        peerContinuity,
        remote,
        localPrivateUpdate,
        incident,
        credential,
        infrastructureControl,
        derive,
        recovery,
        fleetStatus,
    };

    using Payload = std::variant<std::monostate, PhraseAgentCommand, EncryptArguments, DecryptArguments, RequestArguments,
                                 AssistSSHArguments, RemoteCommand, LocalPrivateUpdateArguments, RecoveryAgentCommand>;

    static AgentCommand phrase(PhraseAgentCommand command);
    static AgentCommand encrypt(EncryptArguments arguments);
    static AgentCommand decrypt(DecryptArguments arguments);
    static AgentCommand request(RequestArguments arguments);
    static AgentCommand assistSSH(AssistSSHArguments arguments);
    static AgentCommand remote(RemoteCommand command);
    static AgentCommand localPrivateUpdate(LocalPrivateUpdateArguments arguments);
    static AgentCommand recovery(RecoveryAgentCommand command);
    static AgentCommand fleetStatus();
    // A case whose payload is its raw words: requestStatus, requestAuth, requestAccess,
    // presence, assist, peerStatus, peerContinuity, derive.
    static AgentCommand withRawWords(Case kind, std::vector<std::string> raw);

    Case kind() const noexcept { return kind_; }
    const Payload& payload() const noexcept { return *payload_; }
    const std::vector<std::string>& raw() const noexcept { return raw_; }

    // The payload of its case; the wrong alternative throws std::bad_variant_access.
    template <class T>
    const T& as() const {
        return std::get<T>(*payload_);
    }

    friend bool operator==(const AgentCommand& a, const AgentCommand& b) {
        return a.kind_ == b.kind_ && *a.payload_ == *b.payload_ && a.raw_ == b.raw_;
    }

private:
    AgentCommand(Case kind, std::shared_ptr<const Payload> payload) : kind_(kind), payload_(std::move(payload)) {}

    Case kind_;
    // Shared and immutable: a command is built once and only read afterwards.
    std::shared_ptr<const Payload> payload_;
    std::vector<std::string> raw_;
};

}  // namespace vantle
