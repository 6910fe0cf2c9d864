#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/QtStartup.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <exception>
#include <thread>

namespace vantle::LaneDeviceOwnerPrompt {

namespace {

// Where no authentication agent runs, polkit answers at once and the fallback's own dialog shows
// the reason: the window comes up only when the agent is still asking after this long.
constexpr int reasonWindowDelayMilliseconds = 300;

// The lane's reason while the desktop's agent asks, in a window of its own: the agent shows only
// the action's one message, and a lane has no other window that names the step. The agent's
// question runs on a thread of its own so that this window is drawn (and redrawn) meanwhile.
void showReasonWhileAsking(const std::string& reason, const std::function<void()>& ask) {
    if (qApp == nullptr) return ask();
    QEventLoop loop;
    std::atomic<bool> answered{false};
    std::exception_ptr failure;
    std::thread asking([&] {
        try {
            ask();
        } catch (...) {
            failure = std::current_exception();
        }
        answered = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QWidget window;
    window.setObjectName(reasonWindowName);
    window.setWindowTitle(DeviceOwnerPasswordDialog::title);
    auto* column = new QVBoxLayout(&window);
    column->setSpacing(10);
    auto* heading = PromptWidgets::label(&window, {}, headingSentence);
    WindowParts::embolden(heading);
    heading->setWordWrap(true);
    column->addWidget(heading);
    // Plain text, never markup: the reason is the caller's.
    auto* reasonLabel = PromptWidgets::label(&window, "device-owner-agent-reason", QString::fromStdString(reason));
    reasonLabel->setWordWrap(true);
    column->addWidget(reasonLabel);
    window.setMinimumWidth(420);
    QTimer::singleShot(reasonWindowDelayMilliseconds, &window, [&] {
        if (!answered) window.show();
    });
    if (!answered) loop.exec();
    asking.join();
    window.hide();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

DeviceOwnerPrompt make() {
    QtStartup::ensureLaneApplication();
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    prompt.whileAgentAsks = showReasonWhileAsking;
    return prompt;
}

void showNotice(const std::string& heading, const std::string& text, const std::string& button) {
    QtStartup::ensureLaneApplication();
    QMessageBox box(QMessageBox::Information, DeviceOwnerPasswordDialog::title, QString::fromStdString(heading), QMessageBox::NoButton);
    box.setObjectName(noticeName);
    // Plain text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QString::fromStdString(text));
    QPushButton* close = box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
    close->setObjectName("lane-notice-close");
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    box.raise();
    box.activateWindow();
    (void)box.exec();
}

void install() {
    LaneDeviceOwner::installPromptMaker(make);
    LaneDeviceOwner::installNoticeMaker(showNotice);
}

}  // namespace vantle::LaneDeviceOwnerPrompt
