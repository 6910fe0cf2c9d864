#include "VantleAgent/AgentCommand.h"

namespace vantle {

AgentRequestKind RequestArguments::kind() const noexcept {
    if (generation) return AgentRequestKind::generatedSecret;
    if (expectedKeyId) return AgentRequestKind::secretReplacement;
    return AgentRequestKind::secretIntake;
}

namespace {

template <class T>
std::shared_ptr<const AgentCommand::Payload> holding(T value) {
    return std::make_shared<const AgentCommand::Payload>(std::in_place_type<T>, std::move(value));
}

}  // namespace

AgentCommand AgentCommand::phrase(PhraseAgentCommand command) { return AgentCommand(Case::phrase, holding(std::move(command))); }
AgentCommand AgentCommand::encrypt(EncryptArguments arguments) { return AgentCommand(Case::encrypt, holding(std::move(arguments))); }
AgentCommand AgentCommand::decrypt(DecryptArguments arguments) { return AgentCommand(Case::decrypt, holding(std::move(arguments))); }
AgentCommand AgentCommand::request(RequestArguments arguments) { return AgentCommand(Case::request, holding(std::move(arguments))); }
AgentCommand AgentCommand::assistSSH(AssistSSHArguments arguments) {
    return AgentCommand(Case::assistSSH, holding(std::move(arguments)));
}
AgentCommand AgentCommand::remote(RemoteCommand command) { return AgentCommand(Case::remote, holding(command)); }
AgentCommand AgentCommand::localPrivateUpdate(LocalPrivateUpdateArguments arguments) {
    return AgentCommand(Case::localPrivateUpdate, holding(std::move(arguments)));
}
AgentCommand AgentCommand::recovery(RecoveryAgentCommand command) { return AgentCommand(Case::recovery, holding(std::move(command))); }
AgentCommand AgentCommand::fleetStatus() { return AgentCommand(Case::fleetStatus, holding(std::monostate{})); }
AgentCommand AgentCommand::withRawWords(Case kind, std::vector<std::string> raw) {
    AgentCommand command(kind, holding(std::monostate{}));
    command.raw_ = std::move(raw);
    return command;
}

}  // namespace vantle
