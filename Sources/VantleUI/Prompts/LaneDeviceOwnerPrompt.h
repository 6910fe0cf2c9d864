#pragma once

// The password dialog of a lane run: a lane process has no running app, so the first lane that
// must authenticate gets an application object made for it here, on its main thread, and the
// device-owner dialog's conversation over it.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"

namespace vantle::LaneDeviceOwnerPrompt {

// The dialog's conversation; makes the application object first when there is none. While the
// desktop's authentication agent asks, a window of the lane's (DeviceOwnerReasonWindow) shows the
// reason and says where to confirm it.
DeviceOwnerPrompt make();

inline constexpr const char* reasonWindowName = DeviceOwnerReasonWindow::objectName;

// Hands make() to the core's lanes (LaneDeviceOwner).
void install();

}  // namespace vantle::LaneDeviceOwnerPrompt
