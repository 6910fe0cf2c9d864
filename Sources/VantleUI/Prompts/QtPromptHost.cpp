#include "VantleUI/Prompts/QtPromptHost.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Prompts/AuthRequestPrompt.h"
#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"
#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"
#include "VantleUI/Prompts/ProjectKeyPrompt.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vantle {

namespace {

// A prompt whose view has not been built yet: it says that a request waits, and closing it
// cancels the request like any prompt.
class WaitingPromptWindow final : public ActionPromptWindow {
public:
    WaitingPromptWindow(PromptKind kind, std::function<void()> onCancel)
        : ActionPromptWindow(QString::fromStdString(QtPromptHost::title(kind)), std::move(onCancel)) {
        setObjectName(QString("prompt-") + QString::fromUtf8(rawValue(kind).data()));
        auto* column = PromptWidgets::column(this, 10, 380);
        auto* waiting = new QLabel("A request waits for your answer.", this);
        waiting->setWordWrap(true);
        column->addWidget(waiting);
    }
};

}  // namespace

PromptHostWindow::~PromptHostWindow() {
    if (window_) window_->deleteLater();
}

void PromptHostWindow::show() {
    if (!window_ && make_) window_ = make_();
    if (window_) window_->showPrompt();
}

void PromptHostWindow::closeProgrammatically() {
    if (!window_) return;
    window_->closeProgrammatically();
    // The close may come from inside one of the window's own handlers: delete it afterwards.
    window_->deleteLater();
    window_.clear();
}

bool PromptHostWindow::isVisible() const { return window_ && window_->isVisible(); }

std::unique_ptr<PromptWindow> QtPromptHost::makePrompt(PromptKind kind, std::function<void()> onCancel) {
    return std::make_unique<PromptHostWindow>([this, kind, onCancel = std::move(onCancel)] { return makeWindow(kind, onCancel); });
}

ActionPromptWindow* QtPromptHost::makeWindow(PromptKind kind, std::function<void()> onCancel) {
    auto model = model_.lock();
    switch (kind) {
    case PromptKind::agentSecret:
        if (model) return new AgentSecretPromptWindow(model, events_, std::move(onCancel));
        break;
    case PromptKind::authRequest:
        if (model) {
            return new AuthRequestPromptWindow(model, events_, std::move(onCancel), [weak = std::weak_ptr<VaultModel>(model)] {
                if (auto held = weak.lock()) held->respondToAuth(true);
            });
        }
        break;
    case PromptKind::projectKey:
        if (model) return new ProjectKeyPromptWindow(model, events_, std::move(onCancel));
        break;
    case PromptKind::operatorCredential:
        if (model && model->activeOperatorCredential()) return new OperatorCredentialPromptWindow(model, events_, std::move(onCancel));
        break;
    case PromptKind::projectKeyPlan:
        if (model && model->projectKeyPlanSitting()) return new ProjectKeyPlanPromptWindow(model->projectKeyPlanSitting(), std::move(onCancel));
        break;
    default: break;
    }
    return new WaitingPromptWindow(kind, std::move(onCancel));
}

std::string QtPromptHost::title(PromptKind kind) {
    switch (kind) {
    case PromptKind::agentSecret: return "Agent Request";
    case PromptKind::operatorCredential: return "Operator Credential Request";
    case PromptKind::bulkHandoff: return "Bulk Handoff";
    case PromptKind::authRequest: return "Confirmation Requested";
    case PromptKind::accessRequest: return "Access Request";
    case PromptKind::peerSecretEntry: return "Secret Entry Request";
    case PromptKind::custodyPairing: return "Custody Pairing";
    case PromptKind::projectKey: return "Project Key";
    case PromptKind::projectKeyPlan: return "Project Keys";
    }
    return "Request";
}

}  // namespace vantle
