#pragma once

// The operator credential prompt: the origin header, the credential's label and consent notice,
// one masked input with the app's error under it, Cancel and Continue. Its texts and decisions are
// OperatorCredentialPromptText and its desk's (OperatorCredentialDesk); the value lives only in the
// desk's value and the input is wiped when the window goes away.

#include "Vantle/Operator/Credentials/OperatorCredentialPrompt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "Vantle/Intake/OperatorCredentialDesk.h"
#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantleUI/Prompts/DeskValuePromptWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class ShellEvents;

struct OperatorCredentialPromptPresentation {
    std::optional<RequestOriginDisplay> header;
    std::string label;
    std::optional<std::string> consent;
    bool primaryEnabled = false;
    // Not while a store runs: the Keychain may already hold the value.
    bool cancelEnabled = true;
    bool inputEnabled = false;
    bool showsProgress = false;
    std::optional<std::string> error;  // the app's error, shown beside the field

    static OperatorCredentialPromptPresentation of(const OperatorCredentialDesk& desk, BridgeDate now);
};

class OperatorCredentialPromptWindow final : public DeskValuePromptWindow<OperatorCredentialDesk> {
public:
    OperatorCredentialPromptWindow(std::shared_ptr<OperatorCredentialDesk> desk, ShellEvents& events, std::function<void()> onCancel);

protected:
    void refresh() override;
};

}  // namespace vantle
