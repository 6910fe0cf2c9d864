#include "VantleUI/Prompts/ProjectKeyPrompt.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Intake/ProjectKeyDesk.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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

ProjectKeyPromptState ProjectKeyPromptState::of(const ProjectKeyDesk& desk) {
    return ProjectKeyPromptState{desk.request(), desk.isReplacement(), desk.canSubmit(), desk.appIsBusy(), desk.errorMessage()};
}

std::string ProjectKeyPromptPresentation::windowTitle(const std::optional<AgentSecretRequest>& request) {
    if (!request) return "Project Key";
    if (isAuthorize(request)) return "Authorize Project \u2014 " + request->project;
    return request->project + " \u2014 Project Key";
}

ProjectKeyPromptPresentation ProjectKeyPromptPresentation::of(const ProjectKeyPromptState& state, BridgeDate now) {
    ProjectKeyPromptPresentation view;
    view.error = state.errorMessage;
    view.showsProgress = state.isBusy;
    view.cancelEnabled = !state.isBusy;
    if (!state.request) return view;
    const bool authorize = isAuthorize(state.request);
    const auto field = authorize ? std::nullopt : firstField(*state.request);
    view.header = RequestOriginHeader::display(*state.request, RequestedAction::forProjectKey(state.request->project, field), now);
    view.label = authorize ? "Authorize project: " + state.request->project : state.request->project + " / " + field.value_or("");
    if (authorize) {
        view.consent = "Authorizing creates a development key store for this project on " + std::string(PlatformWords::thisComputer) +
                       ". Each key is stored only after your device "
                       "authentication, and production secrets never use this lane.";
    } else if (state.isReplacement) {
        view.consent =
            "Replace this project's local key after device authentication. Agents will use the new key immediately; every read is "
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

ProjectKeyPromptWindow::ProjectKeyPromptWindow(std::shared_ptr<ProjectKeyDesk> desk, ShellEvents& events, std::function<void()> onCancel)
    : ActionPromptWindow(QString::fromStdString(ProjectKeyPromptPresentation::windowTitle(desk ? desk->request() : std::nullopt)),
                         std::move(onCancel)),
      desk_(desk) {
    setObjectName("project-key-prompt");
    setBusy(PromptWidgets::whileModel(desk_, &ProjectKeyDesk::appIsBusy));
    auto* column = PromptWidgets::column(this, 10, 400);
    const auto heading = PromptWidgets::heading(this, column, "project-key-label");
    header_ = heading.header;
    label_ = heading.subject;
    consent_ = PromptWidgets::notice(this, column, "project-key-consent");
    input_ = PromptWidgets::secretInput(this, column, "project-key-input", "Paste key");
    error_ = PromptWidgets::errorText(this, column, "project-key-error");

    buttons_ = PromptWidgets::buttonRow(this, "Cancel", "Save Key");
    buttons_.primary->setObjectName("project-key-submit");
    buttons_.cancel->setObjectName("project-key-cancel");
    column->addLayout(buttons_.row);

    PromptWidgets::connectTypedValue(input_, this, desk_);
    PromptWidgets::connectButtons(
        this, buttons_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });
    refresh();
    if (desk && !isAuthorize(desk->request())) PromptWidgets::focusSoon(input_);
}

ProjectKeyPromptWindow::~ProjectKeyPromptWindow() { wipeSecretInput(); }

void ProjectKeyPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

void ProjectKeyPromptWindow::closedByTheApp() { PromptWidgets::dismissRefusal(desk_); }

void ProjectKeyPromptWindow::submitIfReady() {
    PromptWidgets::submitSoon(this, desk_, &ProjectKeyDesk::canSubmit, &ProjectKeyDesk::submit, input_);
}

void ProjectKeyPromptWindow::refresh() {
    auto desk = desk_.lock();
    if (!desk) return;
    const auto view = ProjectKeyPromptPresentation::of(ProjectKeyPromptState::of(*desk), Clock::system().now());
    header_->showDisplay(view.header);
    label_->setText(QString::fromStdString(view.label));
    consent_->setText(QString::fromStdString(view.consent));
    input_->setVisible(view.showsInput);
    input_->setReadOnly(!view.inputEnabled);
    // Read out as what it fills, never as what it holds.
    input_->setAccessibleName(QString::fromStdString("Value for " + view.label));
    // The input shows what Store would send: emptied after a store, the desk's value otherwise.
    PromptWidgets::mirror(*input_, desk->value());
    buttons_.primary->setText(QString::fromStdString(view.primaryTitle));
    PromptWidgets::showButtons(buttons_, view.primaryEnabled && !PromptWidgets::looksEmpty(input_), view.cancelEnabled, view.showsProgress);
    PromptWidgets::showError(*error_, view.error);
    fitContentWhileShown();
}

}  // namespace vantle
