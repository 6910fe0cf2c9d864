/*
 * Lets the person type one secret value for an agent's request and passes it to the desk that
 * submits it. Each edit goes straight into the desk's values, and refresh() goes the other way: it
 * snapshots the desk, turns the snapshot into display values and mirrors the held value back into
 * the input. It runs at construction and on each vaultChanged. The desk is held weakly, so each
 * use locks it first and does nothing once it is gone.
 */
#include "VantleUI/Prompts/AgentSecretPrompt.h"

#include "Vantle/Intake/SecretIntakeDesk.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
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

AgentSecretPromptState AgentSecretPromptState::of(const SecretIntakeDesk& desk) {
    AgentSecretPromptState state;
    state.request = desk.request();
    // Only the first selected field counts, here as in edited() and refresh(); the three must
    // agree, or the label would name one field while the value went to another. With none
    // selected, the field stays unset and the input becomes read-only.
    if (!desk.selectedFields().empty()) state.field = desk.selectedFields().front();
    state.automaticPrefix = desk.automaticPrefix();
    state.canSubmit = desk.canSubmit();
    state.isBusy = desk.appIsBusy();
    state.isSubmitting = desk.isSubmitting();
    state.errorMessage = desk.errorMessage();
    return state;
}

std::string AgentSecretPromptPresentation::windowTitle(const std::optional<AgentSecretRequest>& request) {
    const bool replacement = request && request->kind == AgentRequestKind::secretReplacement;
    return (request ? request->project : std::string("Project")) + " \u2014 " + (replacement ? "Secret Replacement" : "Secret Request");
}

std::string AgentSecretPromptPresentation::fieldLabelFor(const std::optional<SecretCatalogField>& field,
                                                         const std::optional<std::string>& prefix) {
    if (!field) return "Secret";
    // With prefix "APP_", the key "APP_TOKEN" is shown as "TOKEN", while "OTHER_TOKEN" stays
    // whole. This shortens the label only; the desk is still given the full field.
    if (prefix && !prefix->empty() && field->key.starts_with(*prefix)) return field->key.substr(prefix->size());
    return field->key;
}

AgentSecretPromptPresentation AgentSecretPromptPresentation::of(const AgentSecretPromptState& state, BridgeDate now) {
    AgentSecretPromptPresentation view;
    const bool replacement = state.request && state.request->kind == AgentRequestKind::secretReplacement;
    if (state.request) {
        // A request that names no field is described by its project instead, so front() is never
        // called on an empty list.
        const std::string field = state.request->fields.empty() ? state.request->project : state.request->fields.front();
        view.header = RequestOriginHeader::display(*state.request,
                                                   RequestedAction::forSecretRequest(field, state.request->project, replacement), now);
        if (state.request->expectedKeyId) view.keyIdLine = "Replace existing value \u00b7 current key ID " + *state.request->expectedKeyId;
    }
    view.fieldLabel = fieldLabelFor(state.field, state.automaticPrefix);
    view.placeholder = replacement ? "Paste replacement secret" : "Paste secret";
    view.primaryTitle = replacement ? "Replace" : "Continue";
    view.primaryEnabled = state.canSubmit;
    // Cancel and the input depend on isSubmitting, not on the wider isBusy, which only drives the
    // progress display.
    view.cancelEnabled = !state.isSubmitting;
    view.inputEnabled = state.field.has_value() && !state.isSubmitting;
    view.showsProgress = state.isBusy;
    view.alert = state.errorMessage;
    return view;
}

AgentSecretPromptWindow::AgentSecretPromptWindow(std::shared_ptr<SecretIntakeDesk> desk, ShellEvents& events,
                                                 std::function<void()> onCancel)
    : ActionPromptWindow(QString::fromStdString(AgentSecretPromptPresentation::windowTitle(desk ? desk->request() : std::nullopt)),
                         std::move(onCancel)),
      desk_(desk) {
    setObjectName("agent-secret-prompt");
    // The same condition that disables Cancel also refuses Escape and the close box, since those
    // go through requestCancel(), which asks this predicate.
    setBusy(PromptWidgets::whileModel(desk_, &SecretIntakeDesk::isSubmitting));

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

    buttons_ = PromptWidgets::buttonRow(this, "Cancel", "Continue", "agent-secret-cancel", "agent-secret-submit");
    column->addLayout(buttons_.row);

    // textEdited fires for the person's typing but not for setText(), so text that refresh() puts
    // into the input does not come back to the desk as an edit.
    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) { edited(text); });
    PromptWidgets::connectButtons(
        this, buttons_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });

    // The input starts with what the desk holds for the field (empty for a new request), and
    // refresh() keeps it so.
    refresh();
    PromptWidgets::focusSoon(input_);
}

// Covers a window destroyed without a programmatic close, which is where closeEvent() wipes. The
// input is a child widget, deleted only later in QWidget's destructor, so it still exists here.
AgentSecretPromptWindow::~AgentSecretPromptWindow() { wipeSecretInput(); }

void AgentSecretPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

void AgentSecretPromptWindow::edited(const QString& text) {
    auto desk = desk_.lock();
    // Without a desk or a selected field there is nowhere to keep the value, so the edit is not
    // stored.
    if (!desk || desk->selectedFields().empty()) return;
    const SecretCatalogField field = desk->selectedFields().front();
    desk->setValue(PromptWidgets::secretBytes(text), field);
}

void AgentSecretPromptWindow::submitIfReady() {
    PromptWidgets::submitSoon(this, desk_, &SecretIntakeDesk::canSubmit, &SecretIntakeDesk::submit, input_);
}

void AgentSecretPromptWindow::refresh() {
    auto desk = desk_.lock();
    if (!desk) return;
    const auto view = AgentSecretPromptPresentation::of(AgentSecretPromptState::of(*desk), Clock::system().now());
    header_->showDisplay(view.header);
    field_->setText(QString::fromStdString(view.fieldLabel));
    keyId_->setVisible(view.keyIdLine.has_value());
    keyId_->setText(QString::fromStdString(view.keyIdLine.value_or("")));
    input_->setPlaceholderText(QString::fromStdString(view.placeholder));
    // Read-only rather than disabled: a disabled widget would lose the keyboard focus during a
    // submission.
    input_->setReadOnly(!view.inputEnabled);
    // Read out as what it fills, never as what it holds.
    input_->setAccessibleName(QString::fromStdString("Value for " + view.fieldLabel));
    // What Continue would send is what the input shows masked, also when the desk gained it
    // without typing (a draft restored after a restart lands after the window is built).
    static const SecretBytes none;
    // Points at the desk's own bytes, or at the empty value, so that no further copy of the secret
    // is made. The pointer holds only while the locked desk is alive and its values are unchanged,
    // so it is used at once.
    const SecretBytes* held = &none;
    if (!desk->selectedFields().empty()) {
        auto found = desk->values().find(desk->selectedFields().front().id);
        if (found != desk->values().end()) held = &found->second;
    }
    PromptWidgets::mirror(*input_, *held);
    buttons_.primary->setText(QString::fromStdString(view.primaryTitle));
    // This has to follow the mirroring: the primary button needs both the desk's consent and a
    // filled input, and a restored draft reaches the input only in the step above.
    PromptWidgets::showButtons(buttons_, view.primaryEnabled && !PromptWidgets::looksEmpty(input_), view.cancelEnabled, view.showsProgress);
    // The callback captures the weak pointer, so an open alert does not prolong the desk's life,
    // and dismissing it after the desk has gone does nothing.
    PromptWidgets::followAlert(this, alert_, view.alert, [weak = desk_] {
        if (auto held = weak.lock()) held->dismissErrorMessage();
    });
}

}  // namespace vantle
