#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/App/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

OperatorCredentialPromptPresentation OperatorCredentialPromptPresentation::of(const VaultModel& model, BridgeDate now) {
    OperatorCredentialPromptPresentation view;
    const auto credential = model.activeOperatorCredential();
    const auto request = model.activeAgentRequest();
    if (request && credential) {
        view.header = RequestOriginHeader::display(*request, OperatorCredentialPromptText::headerAction(credential), now);
    }
    view.label = OperatorCredentialPromptText::heading(credential);
    view.consent = OperatorCredentialPromptText::consentNotice(credential);
    view.primaryEnabled = model.canSubmitOperatorCredential();
    view.cancelEnabled = !model.isBusy();
    view.inputEnabled = credential.has_value() && !model.isBusy();
    view.showsProgress = model.isBusy();
    view.alert = model.errorMessage();
    return view;
}

OperatorCredentialPromptWindow::OperatorCredentialPromptWindow(std::shared_ptr<VaultModel> model, ShellEvents& events,
                                                               std::function<void()> onCancel)
    : ActionPromptWindow(QString::fromStdString(model && model->activeOperatorCredential()
                                                    ? OperatorCredentialPromptText::windowTitle(*model->activeOperatorCredential())
                                                    : std::string("Operator Credential")),
                         std::move(onCancel)),
      model_(model) {
    setObjectName("operator-credential-prompt");
    setBusy([this] {
        auto held = model_.lock();
        return held && held->isBusy();
    });
    auto* column = PromptWidgets::column(this, 10, 400);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);
    label_ = new ElidedLabel(Qt::ElideMiddle, 1, this);
    label_->setObjectName(QString::fromUtf8(OperatorCredentialPromptText::labelIdentifier.data()));
    label_->setFont(PromptWidgets::monospaced(font(), QFont::Medium));
    column->addWidget(label_);
    consent_ = new QLabel(this);
    consent_->setObjectName(QString::fromUtf8(OperatorCredentialPromptText::consentIdentifier.data()));
    consent_->setFont(PromptWidgets::caption(font()));
    consent_->setWordWrap(true);
    PromptWidgets::setSecondary(consent_);
    column->addWidget(consent_);
    input_ = new QLineEdit(this);
    input_->setObjectName(QString::fromUtf8(OperatorCredentialPromptText::inputIdentifier.data()));
    input_->setPlaceholderText(QString::fromUtf8(OperatorCredentialPromptText::placeholder.data()));
    PromptWidgets::makeSecretInput(*input_);
    column->addWidget(input_);

    auto buttons = PromptWidgets::buttonRow(this, QString::fromUtf8(OperatorCredentialPromptText::cancelTitle.data()),
                                            QString::fromUtf8(OperatorCredentialPromptText::continueTitle.data()));
    cancel_ = buttons.cancel;
    progress_ = buttons.progress;
    primary_ = buttons.primary;
    primary_->setObjectName("operator-credential-submit");
    cancel_->setObjectName("operator-credential-cancel");
    column->addLayout(buttons.row);

    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto held = model_.lock()) held->setOperatorCredentialValue(PromptWidgets::secretBytes(text));
    });
    QObject::connect(input_, &QLineEdit::returnPressed, this, [this] { submitIfReady(); });
    QObject::connect(primary_, &QPushButton::clicked, this, [this] { submitIfReady(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });
    refresh();
    QTimer::singleShot(0, input_, [this] { input_->setFocus(Qt::OtherFocusReason); });
}

OperatorCredentialPromptWindow::~OperatorCredentialPromptWindow() { wipeSecretInput(); }

void OperatorCredentialPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

void OperatorCredentialPromptWindow::submitIfReady() {
    auto model = model_.lock();
    if (!model || !model->canSubmitOperatorCredential()) return;
    std::weak_ptr<VaultModel> weak = model;
    QTimer::singleShot(0, this, [weak] {
        if (auto held = weak.lock(); held && held->canSubmitOperatorCredential()) held->submitOperatorCredential();
    });
}

void OperatorCredentialPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto view = OperatorCredentialPromptPresentation::of(*model, std::chrono::system_clock::now());
    header_->setVisible(view.header.has_value());
    if (view.header) header_->setDisplay(*view.header);
    label_->setText(QString::fromStdString(view.label));
    consent_->setVisible(view.consent.has_value());
    consent_->setText(QString::fromStdString(view.consent.value_or("")));
    input_->setReadOnly(!view.inputEnabled);
    if (model->operatorCredentialValue().empty() && !input_->text().isEmpty()) PromptWidgets::wipe(*input_);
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
