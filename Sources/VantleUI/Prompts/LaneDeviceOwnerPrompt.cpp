#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleUI/Shell/QtStartup.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"

#include <QApplication>

namespace vantle::LaneDeviceOwnerPrompt {

DeviceOwnerPrompt make() {
    QtStartup::ensureLaneApplication();
    return DeviceOwnerPasswordDialog::prompt();
}

void install() { LaneDeviceOwner::installPromptMaker(make); }

}  // namespace vantle::LaneDeviceOwnerPrompt
