#pragma once

// The prompt in which the person authorizes a project's development key store or types one
// development key: who asks and why, the project and key, the consent notice, one masked input
// (none for an authorization), the app's error under it, Cancel and Save Key / Replace Key /
// Authorize. The value lives only in its desk's (ProjectKeyDesk) value; the input is wiped when
// the window goes away.
// ProjectKeyPromptPresentation holds what the window shows as plain values.

#include "Vantle/Intake/ProjectKeyDesk.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantleUI/Prompts/DeskValuePromptWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class ShellEvents;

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

class ProjectKeyPromptWindow final : public DeskValuePromptWindow<ProjectKeyDesk> {
public:
    ProjectKeyPromptWindow(std::shared_ptr<ProjectKeyDesk> desk, ShellEvents& events, std::function<void()> onCancel);

protected:
    void refresh() override;
};

}  // namespace vantle
