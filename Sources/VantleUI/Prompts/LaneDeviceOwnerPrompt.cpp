/*
 * Gives lane runs their device-owner password conversation and a closing notice, both as Qt
 * dialogs. install() registers the two makers; each ensures an application object when called,
 * because Qt widgets cannot exist without one.
 */
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Shell/QtStartup.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace vantle::LaneDeviceOwnerPrompt {

DeviceOwnerPrompt make() {
    QtStartup::ensureLaneApplication();
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    // Adds the reason window to the password dialog's conversation, for the time the desktop's
    // agent is asking.
    prompt.whileAgentAsks = DeviceOwnerReasonWindow::showWhileAsking;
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
    // With this button as the escape button too, Escape and the close box end the notice just as a
    // click does.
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
