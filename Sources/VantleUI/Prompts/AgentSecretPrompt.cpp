#include "VantleUI/Prompts/AgentSecretPrompt.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/SecretBytes.h"
#include "VantleUI/App/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vantle {

AgentSecretPromptState AgentSecretPromptState::of(const VaultModel& model) {
    AgentSecretPromptState state;
    state.request = model.agentRequest();
    if (!model.selectedFields().empty()) state.field = model.selectedFields().front();
    state.automaticPrefix = model.automaticPrefix();
    state.canSubmit = model.canSubmit();
    state.isBusy = model.isBusy();
    state.isSubmitting = model.isSubmitting();
    state.errorMessage = model.errorMessage();
    return state;
}

std::string AgentSecretPromptPresentation::windowTitle(const std::optional<AgentSecretRequest>& request) {
    const bool replacement = request && request->kind == AgentRequestKind::secretReplacement;
    return (request ? request->project : std::string("Project")) + " \u2014 " + (replacement ? "Secret Replacement" : "Secret Request");
}

std::string AgentSecretPromptPresentation::fieldLabelFor(const std::optional<SecretCatalogField>& field,
                                                         const std::optional<std::string>& prefix) {
    if (!field) return "Secret";
    if (prefix && !prefix->empty() && field->key.starts_with(*prefix)) return field->key.substr(prefix->size());
    return field->key;
}

AgentSecretPromptPresentation AgentSecretPromptPresentation::of(const AgentSecretPromptState& state, BridgeDate now) {
    AgentSecretPromptPresentation view;
    const bool replacement = state.request && state.request->kind == AgentRequestKind::secretReplacement;
    if (state.request) {
        const std::string field = state.request->fields.empty() ? state.request->project : state.request->fields.front();
        view.header = RequestOriginHeader::display(*state.request, RequestedAction::forSecretRequest(field, state.request->project, replacement), now);
        if (state.request->expectedKeyId) view.keyIdLine = "Replace existing value \u00b7 current key ID " + *state.request->expectedKeyId;
    }
    view.fieldLabel = fieldLabelFor(state.field, state.automaticPrefix);
    view.placeholder = replacement ? "Paste replacement secret" : "Paste secret";
    view.primaryTitle = replacement ? "Replace" : "Continue";
    view.primaryEnabled = state.canSubmit;
    view.cancelEnabled = !state.isSubmitting;
    view.inputEnabled = state.field.has_value() && !state.isSubmitting;
    view.showsProgress = state.isBusy;
    view.alert = state.errorMessage;
    return view;
}

AgentSecretPromptWindow::AgentSecretPromptWindow(std::shared_ptr<VaultModel> model, ShellEvents& events, std::function<void()> onCancel)
    : ActionPromptWindow(QString::fromStdString(AgentSecretPromptPresentation::windowTitle(model ? model->agentRequest() : std::nullopt)),
                         std::move(onCancel)),
      model_(model) {
    setObjectName("agent-secret-prompt");
    setBusy([this] {
        auto held = model_.lock();
        return held && held->isSubmitting();
    });

    auto* column = PromptWidgets::column(this, 10, 400);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);

    field_ = new ElidedLabel(Qt::ElideMiddle, 1, this);
    field_->setObjectName("agent-secret-key");
    field_->setFont(PromptWidgets::monospaced(font(), QFont::Medium));
    column->addWidget(field_);

    keyId_ = new QLabel(this);
    keyId_->setObjectName("agent-secret-replacement-key-id");
    keyId_->setFont(PromptWidgets::monospaced(PromptWidgets::caption(font()), QFont::Normal));
    PromptWidgets::setSecondary(keyId_);
    keyId_->setWordWrap(true);
    column->addWidget(keyId_);

    input_ = new QLineEdit(this);
    input_->setObjectName("agent-secret-input");
    PromptWidgets::makeSecretInput(*input_);
    column->addWidget(input_);

    auto buttons = PromptWidgets::buttonRow(this, "Cancel", "Continue");
    cancel_ = buttons.cancel;
    progress_ = buttons.progress;
    primary_ = buttons.primary;
    primary_->setObjectName("agent-secret-submit");
    column->addLayout(buttons.row);

    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) { edited(text); });
    QObject::connect(input_, &QLineEdit::returnPressed, this, [this] { submitIfReady(); });
    QObject::connect(primary_, &QPushButton::clicked, this, [this] { submitIfReady(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });

    // The input starts with what the model holds for the field (empty for a new request).
    if (model && !model->selectedFields().empty()) {
        auto found = model->values().find(model->selectedFields().front().id);
        if (found != model->values().end()) input_->setText(QString::fromUtf8(reinterpret_cast<const char*>(found->second.data()),
                                                                                static_cast<qsizetype>(found->second.size())));
    }
    refresh();
    // The person can paste at once.
    QTimer::singleShot(0, input_, [this] { input_->setFocus(Qt::OtherFocusReason); });
}

AgentSecretPromptWindow::~AgentSecretPromptWindow() { wipeSecretInput(); }

void AgentSecretPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

void AgentSecretPromptWindow::edited(const QString& text) {
    auto model = model_.lock();
    if (!model || model->selectedFields().empty()) return;
    const SecretCatalogField field = model->selectedFields().front();
    model->setValue(PromptWidgets::secretBytes(text), field);
}

void AgentSecretPromptWindow::submitIfReady() {
    auto model = model_.lock();
    if (!model || !model->canSubmit()) return;
    // The submission is started on the next turn, so the button's own click has fully ended.
    std::weak_ptr<VaultModel> weak = model;
    QTimer::singleShot(0, this, [weak] {
        if (auto held = weak.lock(); held && held->canSubmit()) held->submit();
    });
}

void AgentSecretPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto view = AgentSecretPromptPresentation::of(AgentSecretPromptState::of(*model), std::chrono::system_clock::now());
    header_->setVisible(view.header.has_value());
    if (view.header) header_->setDisplay(*view.header);
    field_->setText(QString::fromStdString(view.fieldLabel));
    keyId_->setVisible(view.keyIdLine.has_value());
    keyId_->setText(QString::fromStdString(view.keyIdLine.value_or("")));
    input_->setPlaceholderText(QString::fromStdString(view.placeholder));
    input_->setReadOnly(!view.inputEnabled);
    primary_->setText(QString::fromStdString(view.primaryTitle));
    primary_->setEnabled(view.primaryEnabled);
    cancel_->setEnabled(view.cancelEnabled);
    progress_->setVisible(view.showsProgress);
    if (view.alert && !alert_) {
        alert_ = PromptWidgets::alert(this, *view.alert, [weak = model_] {
            if (auto held = weak.lock()) held->dismissErrorMessage();
        });
    } else if (!view.alert && alert_) {
        alert_->close();
    }
}

}  // namespace vantle
