#include "VantleUI/Prompts/AgentSecretPrompt.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Clock.h"
#include "VantlePlatform/SecretBytes.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
        view.header = RequestOriginHeader::display(*state.request,
                                                   RequestedAction::forSecretRequest(field, state.request->project, replacement), now);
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
    setBusy(PromptWidgets::whileModel(model_, &VaultModel::isSubmitting));

    auto* column = PromptWidgets::column(this, 10, 400);
    const auto heading = PromptWidgets::heading(this, column, "agent-secret-key");
    header_ = heading.header;
    field_ = heading.subject;

    keyId_ = PromptWidgets::label(this, "agent-secret-replacement-key-id");
    keyId_->setFont(PromptWidgets::monospaced(PromptWidgets::caption(font()), QFont::Normal));
    PromptWidgets::setSecondary(keyId_);
    keyId_->setWordWrap(true);
    column->addWidget(keyId_);

    input_ = PromptWidgets::secretInput(this, column, "agent-secret-input");

    buttons_ = PromptWidgets::buttonRow(this, "Cancel", "Continue");
    buttons_.primary->setObjectName("agent-secret-submit");
    buttons_.cancel->setObjectName("agent-secret-cancel");
    column->addLayout(buttons_.row);

    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) { edited(text); });
    PromptWidgets::connectButtons(
        this, buttons_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });

    // The input starts with what the model holds for the field (empty for a new request), and
    // refresh() keeps it so.
    refresh();
    PromptWidgets::focusSoon(input_);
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
    PromptWidgets::submitSoon(this, model_, &VaultModel::canSubmit, &VaultModel::submit, input_);
}

void AgentSecretPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto view = AgentSecretPromptPresentation::of(AgentSecretPromptState::of(*model), Clock::system().now());
    header_->setVisible(view.header.has_value());
    if (view.header) header_->setDisplay(*view.header);
    field_->setText(QString::fromStdString(view.fieldLabel));
    keyId_->setVisible(view.keyIdLine.has_value());
    keyId_->setText(QString::fromStdString(view.keyIdLine.value_or("")));
    input_->setPlaceholderText(QString::fromStdString(view.placeholder));
    input_->setReadOnly(!view.inputEnabled);
    // Read out as what it fills, never as what it holds.
    input_->setAccessibleName(QString::fromStdString("Value for " + view.fieldLabel));
    // What Continue would send is what the input shows masked, also when the model gained it
    // without typing (a draft restored after a restart lands after the window is built).
    static const SecretBytes none;
    const SecretBytes* held = &none;
    if (!model->selectedFields().empty()) {
        auto found = model->values().find(model->selectedFields().front().id);
        if (found != model->values().end()) held = &found->second;
    }
    PromptWidgets::mirror(*input_, *held);
    buttons_.primary->setText(QString::fromStdString(view.primaryTitle));
    PromptWidgets::showButtons(buttons_, view.primaryEnabled && !PromptWidgets::looksEmpty(input_), view.cancelEnabled, view.showsProgress);
    PromptWidgets::followAlert(this, alert_, view.alert, model_);
}

}  // namespace vantle
