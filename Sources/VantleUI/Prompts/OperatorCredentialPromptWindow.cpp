#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"

#include "Vantle/Intake/OperatorCredentialDesk.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantle {

OperatorCredentialPromptPresentation OperatorCredentialPromptPresentation::of(const OperatorCredentialDesk& desk, BridgeDate now) {
    OperatorCredentialPromptPresentation view;
    const auto credential = desk.activeCredential();
    const auto& request = desk.request();
    if (request && credential) {
        view.header = RequestOriginHeader::display(*request, OperatorCredentialPromptText::headerAction(credential), now);
    }
    view.label = OperatorCredentialPromptText::heading(credential);
    view.consent = OperatorCredentialPromptText::consentNotice(credential);
    view.primaryEnabled = desk.canSubmit();
    view.cancelEnabled = !desk.appIsBusy();
    view.inputEnabled = credential.has_value() && !desk.appIsBusy();
    view.showsProgress = desk.appIsBusy();
    view.error = desk.errorMessage();
    return view;
}

OperatorCredentialPromptWindow::OperatorCredentialPromptWindow(std::shared_ptr<OperatorCredentialDesk> desk, ShellEvents& events,
                                                               std::function<void()> onCancel)
    : ActionPromptWindow(QString::fromStdString(desk && desk->activeCredential()
                                                    ? OperatorCredentialPromptText::windowTitle(*desk->activeCredential())
                                                    : std::string("Operator Credential")),
                         std::move(onCancel)),
      desk_(desk) {
    setObjectName("operator-credential-prompt");
    setBusy(PromptWidgets::whileModel(desk_, &OperatorCredentialDesk::appIsBusy));
    auto* column = PromptWidgets::column(this, 10, 400);
    // A long catalog name keeps its start and its end in the title bar; the header names it whole.
    if (desk && desk->activeCredential())
        setWindowTitle(ActionPromptPresentation::titleFitting(
            QString::fromUtf8(OperatorCredentialPromptText::windowTitlePrefix.data(),
                              static_cast<qsizetype>(OperatorCredentialPromptText::windowTitlePrefix.size())),
            QString::fromStdString(desk->activeCredential()->name), font(), width()));
    const auto heading = PromptWidgets::heading(this, column, QString::fromUtf8(OperatorCredentialPromptText::labelIdentifier.data()));
    header_ = heading.header;
    label_ = heading.subject;
    consent_ = PromptWidgets::notice(this, column, QString::fromUtf8(OperatorCredentialPromptText::consentIdentifier.data()));
    input_ = PromptWidgets::secretInput(this, column, QString::fromUtf8(OperatorCredentialPromptText::inputIdentifier.data()),
                                        QString::fromUtf8(OperatorCredentialPromptText::placeholder.data()));
    error_ = PromptWidgets::errorText(this, column, "operator-credential-error");

    buttons_ = PromptWidgets::buttonRow(this, QString::fromUtf8(OperatorCredentialPromptText::cancelTitle.data()),
                                        QString::fromUtf8(OperatorCredentialPromptText::continueTitle.data()));
    buttons_.primary->setObjectName("operator-credential-submit");
    buttons_.cancel->setObjectName("operator-credential-cancel");
    column->addLayout(buttons_.row);

    PromptWidgets::connectTypedValue(input_, this, desk_);
    PromptWidgets::connectButtons(
        this, buttons_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });
    refresh();
    PromptWidgets::focusSoon(input_);
}

OperatorCredentialPromptWindow::~OperatorCredentialPromptWindow() { wipeSecretInput(); }

void OperatorCredentialPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

void OperatorCredentialPromptWindow::closedByTheApp() { PromptWidgets::dismissRefusal(desk_); }

void OperatorCredentialPromptWindow::submitIfReady() {
    PromptWidgets::submitSoon(this, desk_, &OperatorCredentialDesk::canSubmit, &OperatorCredentialDesk::submit, input_);
}

void OperatorCredentialPromptWindow::refresh() {
    auto desk = desk_.lock();
    if (!desk) return;
    const auto view = OperatorCredentialPromptPresentation::of(*desk, Clock::system().now());
    header_->showDisplay(view.header);
    label_->setText(QString::fromStdString(view.label));
    consent_->setVisible(view.consent.has_value());
    consent_->setText(QString::fromStdString(view.consent.value_or("")));
    input_->setReadOnly(!view.inputEnabled);
    // Read out as what it fills, never as what it holds.
    input_->setAccessibleName(QString::fromStdString("Value for " + view.label));
    // The input shows what Continue would send, masked.
    PromptWidgets::mirror(*input_, desk->value());
    PromptWidgets::showButtons(buttons_, view.primaryEnabled && !PromptWidgets::looksEmpty(input_), view.cancelEnabled, view.showsProgress);
    PromptWidgets::showError(*error_, view.error);
    fitContentWhileShown();
}

}  // namespace vantle
