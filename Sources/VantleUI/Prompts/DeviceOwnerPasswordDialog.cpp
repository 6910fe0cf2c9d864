#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"

#include "VantleUI/Fields/PersonalButtons.h"
#include "VantleUI/Fields/SecretTextField.h"

#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/QtWipe.h"
#include "VantleUI/Shell/WindowParts.h"
#include "VantlePlatform/Session/DeviceOwnerStep.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace vantle {

namespace {

bool onMainThread() { return QThread::currentThread() == qApp->thread(); }

// The dialog closes, as a cancel, when the step it asks for is withdrawn (from any thread).
std::optional<SecretBytes> askOnMainThread(const std::string& reason, const std::string& prompt,
                                           const std::shared_ptr<DeviceOwnerStep>& step) {
    DeviceOwnerPasswordDialog dialog(reason, prompt);
    const DeviceOwnerStep::Hold held = DeviceOwnerStep::hold(step, [shown = QPointer<QDialog>(&dialog)] {
        QMetaObject::invokeMethod(
            qApp,
            [shown] {
                if (shown) shown->reject();
            },
            Qt::QueuedConnection);
    });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.takePassword();
}

}  // namespace

DeviceOwnerPasswordDialog::DeviceOwnerPasswordDialog(const std::string& reason, const std::string& prompt, QWidget* parent)
    : QDialog(parent) {
    setObjectName("device-owner-password-dialog");
    setWindowTitle(title);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    auto* heading = PromptWidgets::label(this, {}, "Vantle is asking for your account password.");
    WindowParts::embolden(heading);
    column->addWidget(heading);
    // The dialog is only the fallback where no authentication agent of the desktop answers: a
    // window of ours, which the person's own programs can read and drive, and it says so.
    auto* exposure = PromptWidgets::label(this, "device-owner-exposure", exposureSentence);
    exposure->setWordWrap(true);
    column->addWidget(exposure);
    // The reason and PAM's prompt are shown as plain text, never as markup.
    auto* reasonLabel = PromptWidgets::label(this, "device-owner-reason", QString::fromStdString(reason));
    reasonLabel->setWordWrap(true);
    column->addWidget(reasonLabel);
    auto* promptLabel = PromptWidgets::label(this, "device-owner-prompt", QString::fromStdString(prompt).trimmed());
    column->addWidget(promptLabel);
    password_ = new SecretTextField(this);
    password_->setObjectName("device-owner-password");
    promptLabel->setBuddy(password_);
    column->addWidget(password_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // Authenticate hands the password on: only the person's own pointer or key presses it, so the
    // box's accepted(), which any click() gives, is not what accepts.
    auto* authenticate = new PersonalPushButton("Authenticate", this);
    buttons->addButton(authenticate, QDialogButtonBox::AcceptRole);
    authenticate->setObjectName("device-owner-authenticate");
    authenticate->setDefault(true);
    connect(authenticate, &PersonalPushButton::chosen, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setMinimumWidth(380);
    password_->setFocus();
}

void DeviceOwnerPasswordDialog::keyPressEvent(QKeyEvent* event) {
    if (PersonalPushButton::pressDefaultFor(*this, *event)) return;
    QDialog::keyPressEvent(event);
}

std::optional<SecretBytes> DeviceOwnerPasswordDialog::takePassword() {
    QString text = password_->text();
    password_->clear();
    QByteArray bytes = text.toUtf8();
    SecretBytes password(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    // Qt keeps no wiping buffers: the two copies made here are overwritten before they go.
    wipeBytes(bytes);
    if (!text.isEmpty()) std::fill(text.begin(), text.end(), QChar(u'\0'));
    return password;
}

DeviceOwnerPrompt DeviceOwnerPasswordDialog::prompt() {
    DeviceOwnerPrompt conversation;
    conversation.password = [](const std::string& reason, const std::string& prompt) -> std::optional<SecretBytes> {
        if (qApp == nullptr) return std::nullopt;
        const std::shared_ptr<DeviceOwnerStep> step = DeviceOwnerStep::current();
        if (onMainThread()) return askOnMainThread(reason, prompt, step);
        std::optional<SecretBytes> answer;
        QMetaObject::invokeMethod(
            qApp, [&] { answer = askOnMainThread(reason, prompt, step); }, Qt::BlockingQueuedConnection);
        return answer;
    };
    conversation.show = [](const std::string& reason, PamMessageKind kind, const std::string& text) {
        if (qApp == nullptr) return;
        QMetaObject::invokeMethod(qApp, [reason, kind, text] {
            // Parented to the window the person is in (never the password dialog, which goes before
            // the message may be read), so that a compositor that places windows itself shows it
            // over that window.
            QWidget* parent = QApplication::activeWindow();
            if (dynamic_cast<DeviceOwnerPasswordDialog*>(parent)) parent = parent->parentWidget();
            auto* box = new QMessageBox(kind == PamMessageKind::error ? QMessageBox::Warning : QMessageBox::Information,
                                        DeviceOwnerPasswordDialog::title, QString::fromStdString(text), QMessageBox::Ok, parent);
            if (box->parentWidget()) WindowParts::windowModal(*box);
            box->setTextFormat(Qt::PlainText);
            box->setInformativeText(QString::fromStdString(reason));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        });
    };
    return conversation;
}

}  // namespace vantle
