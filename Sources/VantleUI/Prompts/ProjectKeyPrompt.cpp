#include "VantleUI/Prompts/ProjectKeyPrompt.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/App/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {
bool isAuthorize(const std::optional<AgentSecretRequest>& request) {
    return request && request->kind == AgentRequestKind::projectKeyAuthorize;
}
std::optional<std::string> firstField(const AgentSecretRequest& request) {
    if (request.fields.empty()) return std::nullopt;
    return request.fields.front();
}
}  // namespace

ProjectKeyPromptState ProjectKeyPromptState::of(const VaultModel& model) {
    return ProjectKeyPromptState{model.projectKeyRequest(), model.projectKeyIsReplacement(), model.canSubmitProjectKey(), model.isBusy(),
                                 model.errorMessage()};
}

std::string ProjectKeyPromptPresentation::windowTitle(const std::optional<AgentSecretRequest>& request) {
    if (!request) return "Project Key";
    if (isAuthorize(request)) return "Authorize Project \u2014 " + request->project;
    return request->project + " \u2014 Project Key";
}

ProjectKeyPromptPresentation ProjectKeyPromptPresentation::of(const ProjectKeyPromptState& state, BridgeDate now) {
    ProjectKeyPromptPresentation view;
    view.alert = state.errorMessage;
    view.showsProgress = state.isBusy;
    view.cancelEnabled = !state.isBusy;
    if (!state.request) return view;
    const bool authorize = isAuthorize(state.request);
    const auto field = authorize ? std::nullopt : firstField(*state.request);
    view.header = RequestOriginHeader::display(*state.request, RequestedAction::forProjectKey(state.request->project, field), now);
    view.label = authorize ? "Authorize project: " + state.request->project : state.request->project + " / " + field.value_or("");
    if (authorize) {
        view.consent = "Authorizing creates a development key store for this project on this Mac. Each key is stored only after your device "
                       "authentication, and production secrets never use this lane.";
    } else if (state.isReplacement) {
        view.consent = "Replace this project's local key after device authentication. Agents will use the new key immediately; every read is "
                       "audited.";
    } else {
        view.consent = "Storing authorizes local agent processes to read this key without further prompts. Every read is audited.";
    }
    view.showsInput = !authorize;
    view.inputEnabled = !authorize && !state.isBusy;
    view.primaryTitle = authorize ? "Authorize" : state.isReplacement ? "Replace Key" : "Save Key";
    view.primaryEnabled = state.canSubmit;
    return view;
}

ProjectKeyPromptWindow::ProjectKeyPromptWindow(std::shared_ptr<VaultModel> model, ShellEvents& events, std::function<void()> onCancel)
    : ActionPromptWindow(QString::fromStdString(ProjectKeyPromptPresentation::windowTitle(model ? model->projectKeyRequest() : std::nullopt)),
                         std::move(onCancel)),
      model_(model) {
    setObjectName("project-key-prompt");
    setBusy([this] {
        auto held = model_.lock();
        return held && held->isBusy();
    });
    auto* column = PromptWidgets::column(this, 10, 400);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);
    label_ = new ElidedLabel(Qt::ElideMiddle, 1, this);
    label_->setObjectName("project-key-label");
    label_->setFont(PromptWidgets::monospaced(font(), QFont::Medium));
    column->addWidget(label_);
    consent_ = new QLabel(this);
    consent_->setObjectName("project-key-consent");
    consent_->setFont(PromptWidgets::caption(font()));
    consent_->setWordWrap(true);
    PromptWidgets::setSecondary(consent_);
    column->addWidget(consent_);
    input_ = new QLineEdit(this);
    input_->setObjectName("project-key-input");
    input_->setPlaceholderText("Paste key");
    PromptWidgets::makeSecretInput(*input_);
    column->addWidget(input_);

    auto buttons = PromptWidgets::buttonRow(this, "Cancel", "Save Key");
    cancel_ = buttons.cancel;
    progress_ = buttons.progress;
    primary_ = buttons.primary;
    primary_->setObjectName("project-key-submit");
    cancel_->setObjectName("project-key-cancel");
    column->addLayout(buttons.row);

    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto held = model_.lock()) held->setProjectKeyValue(PromptWidgets::secretBytes(text));
    });
    QObject::connect(input_, &QLineEdit::returnPressed, this, [this] { submitIfReady(); });
    QObject::connect(primary_, &QPushButton::clicked, this, [this] { submitIfReady(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });
    refresh();
    if (model && !isAuthorize(model->projectKeyRequest())) QTimer::singleShot(0, input_, [this] { input_->setFocus(Qt::OtherFocusReason); });
}

ProjectKeyPromptWindow::~ProjectKeyPromptWindow() { wipeSecretInput(); }

void ProjectKeyPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

void ProjectKeyPromptWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        submitIfReady();
        return;
    }
    ActionPromptWindow::keyPressEvent(event);
}

void ProjectKeyPromptWindow::submitIfReady() {
    auto model = model_.lock();
    if (!model || !model->canSubmitProjectKey()) return;
    std::weak_ptr<VaultModel> weak = model;
    QTimer::singleShot(0, this, [weak] {
        if (auto held = weak.lock(); held && held->canSubmitProjectKey()) held->submitProjectKey();
    });
}

void ProjectKeyPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto view = ProjectKeyPromptPresentation::of(ProjectKeyPromptState::of(*model), std::chrono::system_clock::now());
    header_->setVisible(view.header.has_value());
    if (view.header) header_->setDisplay(*view.header);
    label_->setText(QString::fromStdString(view.label));
    consent_->setText(QString::fromStdString(view.consent));
    input_->setVisible(view.showsInput);
    input_->setReadOnly(!view.inputEnabled);
    // A store that succeeded emptied the model's value: the field follows.
    if (model->projectKeyValue().empty() && !input_->text().isEmpty()) PromptWidgets::wipe(*input_);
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
