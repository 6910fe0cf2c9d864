#pragma once

// The prompt in which the person answers an agent's secret intake or replacement request: who
// asks and why, the field, one masked input, Cancel and Continue (Replace for a replacement).
// The value lives only in its desk's (SecretIntakeDesk) form values; the prompt shows it to no one, offers no copy
// and clears its input when it closes. AgentSecretPromptPresentation holds everything the window
// shows as plain values, so it is tested without pixels.

#include "Vantle/Catalog/SecretCatalogField.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QMessageBox;

namespace vantle {

class ElidedLabel;
class RequestOriginHeader;
class ShellEvents;
class SecretIntakeDesk;

// What the prompt reads of its desk.
struct AgentSecretPromptState {
    std::optional<AgentSecretRequest> request;
    std::optional<SecretCatalogField> field;  // the first selected field
    std::optional<std::string> automaticPrefix;
    bool canSubmit = false;
    bool isBusy = false;
    bool isSubmitting = false;
    std::optional<std::string> errorMessage;

    static AgentSecretPromptState of(const SecretIntakeDesk& desk);
};

struct AgentSecretPromptPresentation {
    std::optional<RequestOriginDisplay> header;
    std::string fieldLabel;
    std::optional<std::string> keyIdLine;
    std::string placeholder;
    std::string primaryTitle;
    bool primaryEnabled = false;
    bool cancelEnabled = true;  // not while a submission may be writing to production
    bool inputEnabled = false;  // a field to write to, and no submission running
    bool showsProgress = false;
    std::optional<std::string> alert;

    static AgentSecretPromptPresentation of(const AgentSecretPromptState& state, BridgeDate now);
    // "<project> — Secret Request" or "… — Secret Replacement"; "Project" without a request.
    static std::string windowTitle(const std::optional<AgentSecretRequest>& request);
    // The field key without the automatic prefix it begins with; "Secret" without a field.
    static std::string fieldLabelFor(const std::optional<SecretCatalogField>& field, const std::optional<std::string>& prefix);
};

class AgentSecretPromptWindow final : public ActionPromptWindow {
public:
    AgentSecretPromptWindow(std::shared_ptr<SecretIntakeDesk> desk, ShellEvents& events, std::function<void()> onCancel);
    ~AgentSecretPromptWindow() override;

    // Submits when the desk allows it; otherwise does nothing.
    void submitIfReady();

protected:
    void wipeSecretInput() override;

private:
    void refresh();
    void edited(const QString& text);

    std::weak_ptr<SecretIntakeDesk> desk_;
    RequestOriginHeader* header_;
    ElidedLabel* field_;
    QLabel* keyId_;
    QLineEdit* input_;
    PromptWidgets::ButtonRow buttons_{};
    QPointer<QMessageBox> alert_;
};

}  // namespace vantle
