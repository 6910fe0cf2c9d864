#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Shell/QtStartup.h"

namespace vantle::LaneDeviceOwnerPrompt {

DeviceOwnerPrompt make() {
    QtStartup::ensureLaneApplication();
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    prompt.whileAgentAsks = DeviceOwnerReasonWindow::showWhileAsking;
    return prompt;
}

void install() { LaneDeviceOwner::installPromptMaker(make); }

}  // namespace vantle::LaneDeviceOwnerPrompt
