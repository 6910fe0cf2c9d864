#pragma once

// The step's reason in view while the desktop's authentication agent asks: the agent shows only
// the action's one fixed message, so without it the person would confirm a step they cannot see
// (over a window that says something else, such as the Recovery window). A window of its own that
// names the step and says where to confirm it; it never takes the keyboard from the agent's
// dialog (shown without activation, a tool window that takes no focus) and its title is its own.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

namespace vantle::DeviceOwnerReasonWindow {

inline constexpr const char* objectName = "device-owner-agent-window";
inline constexpr const char* title = "Vantle: Step Awaiting Your Confirmation";
inline constexpr const char* headingSentence =
    "Confirm that it is you in your desktop's authentication window. This is what you are confirming:";

// DeviceOwnerPrompt::whileAgentAsks: runs `ask` and returns once it has, with the window up
// meanwhile. On the main thread (a lane run) the window is drawn by an event loop run here while
// `ask` runs on a thread of its own; off it (the app's checks) `ask` runs on the calling thread
// and the window lives on the main thread. An answer that comes at once (no agent) brings up no
// window. What `ask` throws passes on.
void showWhileAsking(const std::string& reason, const std::function<void()>& ask);

// Where the window's frame goes in the screen's free area: a corner, 12 px in from its edges, the
// first of top right, bottom right, top left and bottom left that covers none of `centres` (the
// screen's centre, where the desktop's agents put their dialogs, and the centres of the app's
// other windows); top right when each covers one.
QPoint cornerBeside(const QRect& available, const QSize& frame, const std::vector<QPoint>& centres);

}  // namespace vantle::DeviceOwnerReasonWindow
