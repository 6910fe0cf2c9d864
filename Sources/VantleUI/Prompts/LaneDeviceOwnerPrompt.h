#pragma once

// The password dialog of a lane run: a lane process has no running app, so the first lane that
// must authenticate gets an application object made for it here, on its main thread, and the
// device-owner dialog's conversation over it.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"

#include <string>

namespace vantle::LaneDeviceOwnerPrompt {

// The dialog's conversation; makes the application object first when there is none. While the
// desktop's authentication agent asks, a window of the lane's (DeviceOwnerReasonWindow) shows the
// reason and says where to confirm it.
DeviceOwnerPrompt make();

inline constexpr const char* reasonWindowName = DeviceOwnerReasonWindow::objectName;

// A lane's notice after its dialog: an information box with the heading, the text as plain text
// and one button of the given title, modal on the lane's main thread until it is closed. Makes
// the application object first when there is none.
void showNotice(const std::string& heading, const std::string& text, const std::string& button);
inline constexpr const char* noticeName = "lane-notice";

// Hands make() and showNotice() to the core's lanes (LaneDeviceOwner).
void install();

}  // namespace vantle::LaneDeviceOwnerPrompt
