#include "Vantle/Intake/PromptHost.h"

namespace vantle {

std::string_view rawValue(PromptKind kind) noexcept {
    switch (kind) {
    case PromptKind::agentSecret: return "agentSecret";
    case PromptKind::operatorCredential: return "operatorCredential";
    case PromptKind::bulkHandoff: return "bulkHandoff";
    case PromptKind::authRequest: return "authRequest";
    case PromptKind::accessRequest: return "accessRequest";
    case PromptKind::peerSecretEntry: return "peerSecretEntry";
    case PromptKind::custodyPairing: return "custodyPairing";
    case PromptKind::projectKey: return "projectKey";
    case PromptKind::projectKeyPlan: return "projectKeyPlan";
    }
    return "agentSecret";
}

namespace {
class HiddenPrompt final : public PromptWindow {
public:
    void show() override {}
    void closeProgrammatically() override {}
};
}  // namespace

std::unique_ptr<PromptWindow> NoPromptHost::makePrompt(PromptKind, std::function<void()>) {
    return std::make_unique<HiddenPrompt>();
}

}  // namespace vantle
