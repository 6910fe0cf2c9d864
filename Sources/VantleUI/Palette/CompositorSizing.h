#pragma once

// On Wayland the compositor sets a window's size in its maximized, tiled and full-screen states,
// and weston ends a client whose window does not take that size exactly (a protocol error, which
// ends every window of the process); Qt's own title bar there offers maximize whatever the
// window's flags. So on Wayland the platform window of every window of the process announces no
// maximum size, and at most half the screen as its minimum, so that Qt takes any size the
// compositor sets and the window's layout spreads its content over it. The widgets keep their own
// limits, which size the window as it opens. On X11 nothing changes: there a fixed size is one the
// window manager keeps, and it offers no maximize for it.

#include <QRect>
#include <QSize>

class QWidget;
class QWindow;

namespace vantle::CompositorSizing {

// Whether the process shows its windows through a Wayland compositor.
bool onWayland();
// The least size a window's platform window asks of the compositor for a widget that asks for
// `wanted`, on a screen of `available` room: half the room at most, in each direction.
QSize leastSizeFor(QSize wanted, const QRect& available);
// Lifts the platform window's limits now, and again whenever its widget sets them (Wayland only).
void loosen(QWindow& window);
// Whether the compositor holds the window's size now (maximized or full screen on Wayland): a
// size of the window's own would contradict it, so the window keeps the one it was given.
bool compositorHoldsSize(const QWidget& window);
// The window's size to its content (QWidget::adjustSize), unless the compositor holds its size.
void adjustSize(QWidget& window);
// Watches every window the application shows (done as the application object is made, by a
// start-up function of this library); safe to call again.
void install();

}  // namespace vantle::CompositorSizing
