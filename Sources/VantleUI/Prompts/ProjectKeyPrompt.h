#pragma once

// The prompt in which the person authorizes a project's development key store or types one
// development key: who asks and why, the project and key, the consent notice, one masked input
// (none for an authorization), the app's error under it, Cancel and Save Key / Replace Key /
// Authorize. The value lives only in its desk's (ProjectKeyDesk) value; the input is wiped when
// the window goes away.
// ProjectKeyPromptPresentation holds what the window shows as plain values.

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
class ProjectKeyDesk;

struct ProjectKeyPromptState {
    std::optional<AgentSecretRequest> request;
    bool isReplacement = false;
    bool canSubmit = false;
    bool isBusy = false;
    std::optional<std::string> errorMessage;

    static ProjectKeyPromptState of(const ProjectKeyDesk& desk);
};

struct ProjectKeyPromptPresentation {
    std::optional<RequestOriginDisplay> header;
    std::string label;
    std::string consent;
    bool showsInput = false;
    std::string primaryTitle;
    bool primaryEnabled = false;
    // Not while a store runs: the Keychain may already hold the value.
    bool cancelEnabled = true;
    bool inputEnabled = false;
    bool showsProgress = false;
    std::optional<std::string> error;  // the app's error, shown beside the field

    static ProjectKeyPromptPresentation of(const ProjectKeyPromptState& state, BridgeDate now);
    // "Authorize Project — <project>" or "<project> — Project Key".
    static std::string windowTitle(const std::optional<AgentSecretRequest>& request);
};

class ProjectKeyPromptWindow final : public ActionPromptWindow {
public:
    ProjectKeyPromptWindow(std::shared_ptr<ProjectKeyDesk> desk, ShellEvents& events, std::function<void()> onCancel);
    ~ProjectKeyPromptWindow() override;
    void submitIfReady();

protected:
    void wipeSecretInput() override;
    void closedByTheApp() override;

private:
    void refresh();

    std::weak_ptr<ProjectKeyDesk> desk_;
    RequestOriginHeader* header_ = nullptr;
    ElidedLabel* label_ = nullptr;
    QLabel* consent_ = nullptr;
    QLineEdit* input_ = nullptr;
    QLabel* error_ = nullptr;
    PromptWidgets::ButtonRow buttons_{};
};

}  // namespace vantle
