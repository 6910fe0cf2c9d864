#include "VantleUI/Prompts/QtPromptHost.h"

#include "Vantle/Intake/CustodyPairingCeremonyHandle.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Prompts/CustodyPairingCeremonyWindow.h"
#include "VantleUI/Prompts/AccessRequestPrompt.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Prompts/ApprovalPrompts.h"
#include "VantleUI/Prompts/AuthRequestPrompt.h"
#include "VantleUI/Prompts/BulkHandoffPrompt.h"
#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"
#include "VantleUI/Prompts/PeerSecretEntryPrompt.h"
#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"
#include "VantleUI/Prompts/ProjectKeyPrompt.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/ShellEvents.h"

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
        auto* waiting = PromptWidgets::label(this, {}, "A request waits for your answer.");
        waiting->setWordWrap(true);
        column->addWidget(waiting);
    }
};

// What the two approval prompts show, read from their desk's resolution of the request.
template <class State>
void fillCommon(State& state, const MintedRequestDesk& desk, bool canApprove) {
    state.request = desk.request();
    state.isBusy = desk.appIsBusy();
    state.canApprove = canApprove;
    state.errorMessage = desk.errorMessage();
}

GeneratedSecretPromptState generatedSecretState(const GeneratedSecretDesk& desk) {
    GeneratedSecretPromptState state;
    fillCommon(state, desk, desk.canApprove());
    if (const auto& resolved = desk.resolution()) {
        state.resolution = ResolvedGeneratedSecretLines{resolved->promptDescription(), resolved->supersededKeyId};
    }
    return state;
}

CredentialPlanPromptState credentialPlanState(const CredentialPlanDesk& desk) {
    CredentialPlanPromptState state;
    fillCommon(state, desk, desk.canApprove());
    if (const auto& resolved = desk.resolution()) {
        std::vector<ResolvedCredentialPlanRow> rows;
        for (const ResolvedCredentialRow& row : resolved->rows) rows.push_back(ResolvedCredentialPlanRow{row.row, row.promptDescription()});
        state.resolution = std::move(rows);
    }
    return state;
}

// Builds an approval window over its desk, refreshed on every change the shell relays.
template <class Window, class Desk, class StateOf>
ActionPromptWindow* approvalWindow(const std::shared_ptr<Desk>& desk, ShellEvents& events, std::function<void()> onCancel,
                                   StateOf stateOf) {
    std::weak_ptr<Desk> weak = desk;
    auto* window = new Window(
        stateOf(*desk), std::move(onCancel),
        [weak] {
            if (auto current = weak.lock()) current->submit();
        },
        [weak] {
            if (auto current = weak.lock()) current->dismissErrorMessage();
        });
    QObject::connect(&events, &ShellEvents::vaultChanged, window, [window, weak, stateOf] {
        if (auto current = weak.lock()) window->refresh(stateOf(*current));
    });
    return window;
}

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

void QtPromptHost::presentBulkHandoff(const std::shared_ptr<BulkHandoffModel>& model) {
    if (!model) return;
    if (bulkWindow_ && bulkModel_ == model) {
        bulkWindow_->showPrompt();
        return;
    }
    if (bulkWindow_) {
        bulkWindow_->closeProgrammatically();
        bulkWindow_->deleteLater();
        bulkWindow_.clear();
    }
    bulkModel_ = model;
    std::weak_ptr<BulkHandoffModel> weak = model;
    bulkWindow_ = new BulkHandoffPromptWindow(model, [weak] {
        if (auto held = weak.lock()) held->cancel();
    });
    bulkWindow_->showPrompt();
}

bool QtPromptHost::showsBulkHandoff(const std::shared_ptr<BulkHandoffModel>& model) const {
    return bulkWindow_ && bulkModel_ == model && bulkWindow_->isVisible();
}

std::unique_ptr<PromptWindow> QtPromptHost::makePrompt(PromptKind kind, std::function<void()> onCancel) {
    return std::make_unique<PromptHostWindow>([this, kind, onCancel = std::move(onCancel)] { return makeWindow(kind, onCancel); });
}

ActionPromptWindow* QtPromptHost::makeWindow(PromptKind kind, std::function<void()> onCancel) {
    auto model = model_.lock();
    switch (kind) {
    case PromptKind::agentSecret:
        if (model) return new AgentSecretPromptWindow(model->secretIntakeDesk(), events_, std::move(onCancel));
        break;
    case PromptKind::authRequest:
        if (model) {
            const std::shared_ptr<DeviceConfirmationDesk>& desk = model->deviceConfirmationDesk();
            return new AuthRequestPromptWindow(desk, events_, std::move(onCancel), [weak = std::weak_ptr<DeviceConfirmationDesk>(desk)] {
                if (auto held = weak.lock()) held->respond(true);
            });
        }
        break;
    case PromptKind::accessRequest:
        if (model) {
            const std::shared_ptr<AccessApprovalDesk>& desk = model->accessApprovalDesk();
            return new AccessRequestPromptWindow(desk, events_, std::move(onCancel), [weak = std::weak_ptr<AccessApprovalDesk>(desk)] {
                if (auto held = weak.lock()) held->approve();
            });
        }
        break;
    case PromptKind::projectKey:
        if (model) return new ProjectKeyPromptWindow(model->projectKeyDesk(), events_, std::move(onCancel));
        break;
    case PromptKind::operatorCredential:
        if (model && model->operatorCredentialDesk()->activeCredential())
            return new OperatorCredentialPromptWindow(model->operatorCredentialDesk(), events_, std::move(onCancel));
        break;
    case PromptKind::projectKeyPlan:
        if (model && model->planSittingDesk()->sitting())
            return new ProjectKeyPlanPromptWindow(model->planSittingDesk()->sitting(), std::move(onCancel));
        break;
    case PromptKind::generatedSecret:
        if (model && model->generatedSecretDesk()->resolution()) {
            return approvalWindow<GeneratedSecretPromptWindow>(model->generatedSecretDesk(), events_, std::move(onCancel),
                                                               generatedSecretState);
        }
        break;
    case PromptKind::credentialPlan:
        if (model && model->credentialPlanDesk()->resolution()) {
            return approvalWindow<CredentialPlanPromptWindow>(model->credentialPlanDesk(), events_, std::move(onCancel),
                                                              credentialPlanState);
        }
        break;
    case PromptKind::peerSecretEntry:
        // Its close, Escape and Decline answer through the desk with a decline of their own,
        // so the window knows when that answer returns; the host's cancel action is not needed.
        if (model) {
            const std::shared_ptr<PeerSecretEntryDesk>& desk = model->peerSecretEntryDesk();
            return new PeerSecretEntryPromptWindow(
                desk, events_,
                [weak = std::weak_ptr<PeerSecretEntryDesk>(desk)](PeerSecretEntryOutcome outcome, std::function<void()> done) {
                    if (auto held = weak.lock()) return held->respond(outcome, std::move(done));
                    if (done) done();
                });
        }
        break;
    case PromptKind::custodyPairing:
        if (model) {
            if (auto handle = std::dynamic_pointer_cast<CustodyPairingCeremonyHandle>(model->custodyPairingDesk()->ceremony()))
                return new CustodyPairingCeremonyWindow(handle->model(), std::move(onCancel));
        }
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
    case PromptKind::accessRequest: return "Access Requested";
    case PromptKind::peerSecretEntry: return "Secret Entry Request";
    case PromptKind::custodyPairing: return "Custody Pairing";
    case PromptKind::projectKey: return "Project Key";
    case PromptKind::projectKeyPlan: return "Project Keys";
    case PromptKind::credentialPlan: return "Credential Plan";
    case PromptKind::generatedSecret: return "New Credential";
    }
    return "Request";
}

}  // namespace vantle
