#pragma once

// Keeps a window on the screen it opens on: no larger than the screen's available area (the
// desktop's panels left out) with room for the window manager's frame, and placed inside it.
// A large desktop font or a 2x scale shrinks that area in the app's own units, so a size that
// suits a laptop at 1x can be taller than the screen there; content that can grow scrolls.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vantle::ScreenFit {

// What the window manager is assumed to add around a window that has not been shown yet.
QMargins assumedFrame();
// The largest part of `wanted` whose frame fits `available`.
QSize fittedSize(QSize wanted, const QRect& available, const QMargins& frame);
// The top-left corner that keeps `frame` inside `available`, moving it as little as possible
// (an oversized frame keeps its top-left corner on the area's).
QPoint keptInside(const QRect& frame, const QRect& available);
// The available area of the screen that holds the window (the primary screen before it shows).
QRect availableFor(const QWidget& window);
// Resizes the window to `wanted`, or to what fits; lowers its minimum size to what fits, so the
// person can size it to the screen; then moves it inside the area.
void fit(QWidget& window, QSize wanted);
// Fixes the window's size (on Wayland its least size: CompositorSizing), unless the compositor
// holds its size now (maximized or full screen there).
void fixSize(QWidget& window, QSize size);
// Moves the window inside its screen's available area without resizing it.
void keepInside(QWidget& window);

}  // namespace vantle::ScreenFit
