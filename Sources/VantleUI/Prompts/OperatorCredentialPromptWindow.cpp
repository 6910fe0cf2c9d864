/*
 * Turns the state of a credential desk into what the operator credential prompt shows, and feeds
 * that to the window. The presentation is computed afresh from the desk and the current time at
 * each refresh, so the window keeps no decisions of its own. The constructor supplies the widget
 * names and fixed texts to the shared desk prompt, which handles the input and the buttons.
 */
#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"

#include "Vantle/Intake/OperatorCredentialDesk.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QLabel>
#include <QString>

#include <string_view>

namespace vantle {

// Reads the active credential once, so the header, label and consent notice all speak of the same
// one. The desk is only read, never changed.
OperatorCredentialPromptPresentation OperatorCredentialPromptPresentation::of(const OperatorCredentialDesk& desk, BridgeDate now) {
    OperatorCredentialPromptPresentation view;
    const auto credential = desk.activeCredential();
    const auto& request = desk.request();
    // The header needs both a request and a credential; if either is absent it stays empty, while
    // the label and the notice are still asked for with an empty credential.
    if (request && credential) {
        view.header = RequestOriginHeader::display(*request, OperatorCredentialPromptText::headerAction(credential), now);
    }
    view.label = OperatorCredentialPromptText::heading(credential);
    view.consent = OperatorCredentialPromptText::consentNotice(credential);
    view.primaryEnabled = desk.canSubmit();
    view.cancelEnabled = !desk.appIsBusy();
    // Typing needs a credential to type for and an idle app, so the field is locked while a store
    // runs.
    view.inputEnabled = credential.has_value() && !desk.appIsBusy();
    view.showsProgress = desk.appIsBusy();
    view.error = desk.errorMessage();
    return view;
}

namespace {

// Passes the length explicitly, since a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// A null desk or one without an active credential gets the general title. The desk is copied into
// the base rather than moved, because the body reads it again to fit the title to the window's
// font and width.
OperatorCredentialPromptWindow::OperatorCredentialPromptWindow(std::shared_ptr<OperatorCredentialDesk> desk, ShellEvents& events,
                                                               std::function<void()> onCancel)
    : DeskValuePromptWindow(QString::fromStdString(desk && desk->activeCredential()
                                                       ? OperatorCredentialPromptText::windowTitle(*desk->activeCredential())
                                                       : std::string("Operator Credential")),
                            std::move(onCancel), desk,
                            Names{.window = "operator-credential-prompt",
                                  .subject = textOf(OperatorCredentialPromptText::labelIdentifier),
                                  .consent = textOf(OperatorCredentialPromptText::consentIdentifier),
                                  .input = textOf(OperatorCredentialPromptText::inputIdentifier),
                                  .placeholder = textOf(OperatorCredentialPromptText::placeholder),
                                  .error = "operator-credential-error",
                                  .cancel = "operator-credential-cancel",
                                  .primary = "operator-credential-submit",
                                  .cancelTitle = textOf(OperatorCredentialPromptText::cancelTitle),
                                  .primaryTitle = textOf(OperatorCredentialPromptText::continueTitle)}) {
    // A long catalog name keeps its start and its end in the title bar; the header names it whole.
    if (desk && desk->activeCredential())
        setWindowTitle(ActionPromptPresentation::titleFitting(textOf(OperatorCredentialPromptText::windowTitlePrefix),
                                                              QString::fromStdString(desk->activeCredential()->name), font(), width()));
    start(events, true);
}

// The window holds the desk weakly: once the desk is gone, a refresh returns early and leaves the
// widgets as they were.
void OperatorCredentialPromptWindow::refresh() {
    auto desk = desk_.lock();
    if (!desk) return;
    const auto view = OperatorCredentialPromptPresentation::of(*desk, Clock::system().now());
    consent_->setVisible(view.consent.has_value());
    // Writes an empty text when there is no notice, so the hidden label does not keep an earlier
    // credential's wording.
    consent_->setText(QString::fromStdString(view.consent.value_or("")));
    show(view, *desk);
}

}  // namespace vantle
