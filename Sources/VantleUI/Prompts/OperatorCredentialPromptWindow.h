#pragma once

// The operator credential prompt: the origin header, the credential's label and consent notice,
// one masked input with the app's error under it, Cancel and Continue. Its texts and decisions are
// OperatorCredentialPromptText and its desk's (OperatorCredentialDesk); the value lives only in the
// desk's value and the input is wiped when the window goes away.

#include "Vantle/Operator/Credentials/OperatorCredentialPrompt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace vantle {

class ElidedLabel;
class RequestOriginHeader;
class ShellEvents;
class OperatorCredentialDesk;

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

class OperatorCredentialPromptWindow final : public ActionPromptWindow {
public:
    OperatorCredentialPromptWindow(std::shared_ptr<OperatorCredentialDesk> desk, ShellEvents& events, std::function<void()> onCancel);
    ~OperatorCredentialPromptWindow() override;
    void submitIfReady();

protected:
    void wipeSecretInput() override;
    void closedByTheApp() override;

private:
    void refresh();

    std::weak_ptr<OperatorCredentialDesk> desk_;
    RequestOriginHeader* header_ = nullptr;
    ElidedLabel* label_ = nullptr;
    QLabel* consent_ = nullptr;
    QLineEdit* input_ = nullptr;
    PromptWidgets::ButtonRow buttons_{};
    QLabel* error_ = nullptr;
};

}  // namespace vantle
