#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleUI/Shell/QtStartup.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"

#include <QApplication>

namespace vantle::LaneDeviceOwnerPrompt {

DeviceOwnerPrompt make() {
    if (qApp == nullptr) {
        // The lane ends the process soon after; the application object lives until then and is
        // never torn down during static destruction.
        QtStartup::installLoggingRules();
        new QApplication(QtStartup::argumentCount(), QtStartup::argumentVector());
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return DeviceOwnerPasswordDialog::prompt();
}

void install() { LaneDeviceOwner::installPromptMaker(make); }

}  // namespace vantle::LaneDeviceOwnerPrompt
