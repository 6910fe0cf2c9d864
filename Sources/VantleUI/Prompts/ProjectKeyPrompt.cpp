/*
 * Turns a project-key desk's current state into the words and switches of a prompt window. The
 * desk is copied into a plain state, the state is mapped to a presentation without touching any
 * widget, and the window's refresh pushes that presentation into its controls. Two kinds of
 * request share the path: an authorization, which has no input, and a single key, which is either
 * new or a replacement. The window title is computed separately, when the window is constructed.
 */
#include "VantleUI/Prompts/ProjectKeyPrompt.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Intake/ProjectKeyDesk.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace vantle {

namespace {
// An absent request counts as not an authorization, so callers must test for absence themselves
// before they dereference it.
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

// The absent request has to be handled first, because the last return dereferences it. For project
// "atlas" the result is "Authorize Project — atlas" or "atlas — Project Key".
std::string ProjectKeyPromptPresentation::windowTitle(const std::optional<AgentSecretRequest>& request) {
    if (!request) return "Project Key";
    if (isAuthorize(request)) return "Authorize Project \u2014 " + request->project;
    return request->project + " \u2014 Project Key";
}

ProjectKeyPromptPresentation ProjectKeyPromptPresentation::of(const ProjectKeyPromptState& state, BridgeDate now) {
    ProjectKeyPromptPresentation view;
    view.error = state.errorMessage;
    view.showsProgress = state.isBusy;
    // Never disabled: while the device owner is asked nothing is written yet, and a cancel then
    // answers the request and stores nothing (decision UI-23).
    view.cancelEnabled = true;
    // Without a request the error and progress still show, while the remaining defaults leave the
    // label empty, the input hidden and the primary button disabled.
    if (!state.request) return view;
    const bool authorize = isAuthorize(state.request);
    // An authorization names no key even if its request carries fields. For a key request only the
    // first field counts: project "atlas" with fields A and B gives the label "atlas / A", and
    // with no fields "atlas / ".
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
    // Authorization is tested before replacement, so a request that is both reads "Authorize", in
    // line with the consent text chosen above.
    view.primaryTitle = authorize ? "Authorize" : state.isReplacement ? "Replace Key" : "Save Key";
    view.primaryEnabled = state.canSubmit;
    return view;
}

ProjectKeyPromptWindow::ProjectKeyPromptWindow(std::shared_ptr<ProjectKeyDesk> desk, ShellEvents& events, std::function<void()> onCancel)
    : DeskValuePromptWindow(QString::fromStdString(ProjectKeyPromptPresentation::windowTitle(desk ? desk->request() : std::nullopt)),
                            std::move(onCancel), desk,
                            Names{.window = "project-key-prompt",
                                  .subject = "project-key-label",
                                  .consent = "project-key-consent",
                                  .input = "project-key-input",
                                  .placeholder = "Paste key",
                                  .error = "project-key-error",
                                  .cancel = "project-key-cancel",
                                  .primary = "project-key-submit",
                                  .cancelTitle = "Cancel",
                                  .primaryTitle = "Save Key"}) {
    // Cancel, Escape and the close box cancel while busy too: the desk refuses only a cancel it
    // cannot make true (decision UI-23).
    setBusy({});
    // The flag is false for a null desk as well as for an authorization; the null test must come
    // first because the request is read through the pointer.
    start(events, desk && !isAuthorize(desk->request()));
}

// Recomputes the whole view from the desk, so no earlier display state needs tracking. If the desk
// is gone the controls keep what they last showed; otherwise the local shared pointer keeps it
// alive until show returns.
void ProjectKeyPromptWindow::refresh() {
    auto desk = desk_.lock();
    if (!desk) return;
    const auto view = ProjectKeyPromptPresentation::of(ProjectKeyPromptState::of(*desk), Clock::system().now());
    consent_->setText(QString::fromStdString(view.consent));
    input_->setVisible(view.showsInput);
    buttons_.primary->setText(QString::fromStdString(view.primaryTitle));
    show(view, *desk);
}

}  // namespace vantle
