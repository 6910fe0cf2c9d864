/*
 * Turns a wanted size into one that fits the screen's available area, then shifts the window so
 * that its frame lies within that area. The area and the frame margins are read afresh on each
 * call, and the margins are an estimate until the window is visible and reports a frame. Sizing
 * comes before placing, since the corner is worked out from the size the window then has. Nothing
 * is changed while the compositor holds the window's size.
 */
#include "VantleUI/Shell/ScreenFit.h"

#include "VantleUI/Palette/CompositorSizing.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vantle::ScreenFit {

namespace {

QMargins frameOf(const QWidget& window) {
    if (!window.isVisible()) return assumedFrame();
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    // Some window managers report no frame until they have decorated the window.
    return known.isNull() ? assumedFrame() : known;
}

}  // namespace

QMargins assumedFrame() { return {4, 36, 4, 4}; }

QSize fittedSize(QSize wanted, const QRect& available, const QMargins& frame) {
    const int width = available.width() - frame.left() - frame.right();
    const int height = available.height() - frame.top() - frame.bottom();
    // With a 1280x720 area and the assumed frame, 1272x680 is left, so 520x800 becomes 520x680.
    // The floor of 1 keeps the size positive when the margins use up the area.
    return {std::max(1, std::min(wanted.width(), width)), std::max(1, std::min(wanted.height(), height))};
}

QPoint keptInside(const QRect& frame, const QRect& available) {
    // QRect::right() is left + width - 1, hence the + 1. In an area 1920 wide from 0, a frame 400
    // wide at 1800 moves to 1520.
    int x = std::min(frame.left(), available.right() + 1 - frame.width());
    int y = std::min(frame.top(), available.bottom() + 1 - frame.height());
    // Applied after the right and bottom limits, so that an oversized frame overflows there and
    // its top-left corner stays reachable.
    x = std::max(x, available.left());
    y = std::max(y, available.top());
    return {x, y};
}

QRect availableFor(const QWidget& window) {
    QScreen* screen = window.isVisible() ? window.screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fit(QWidget& window, QSize wanted) {
    if (CompositorSizing::compositorHoldsSize(window)) return;
    const QRect available = availableFor(window);
    if (available.isEmpty()) {
        window.resize(wanted);
        return;
    }
    const QMargins frame = frameOf(window);
    const QSize fitted = fittedSize(wanted, available, frame);
    // Must precede the resize, which Qt would otherwise hold to the old, larger minimum.
    window.setMinimumSize(window.minimumWidth() > fitted.width() ? fitted.width() : window.minimumWidth(),
                          window.minimumHeight() > fitted.height() ? fitted.height() : window.minimumHeight());
    window.resize(fitted);
    keepInside(window);
}

void fixSize(QWidget& window, QSize size) {
    if (CompositorSizing::compositorHoldsSize(window)) return;
    window.setFixedSize(size);
}

void keepInside(QWidget& window) {
    // A move sets the widget's own size along with the place, which a compositor's maximized
    // size may not take.
    if (CompositorSizing::compositorHoldsSize(window)) return;
    const QRect available = availableFor(window);
    if (available.isEmpty()) return;
    const QMargins frame = frameOf(window);
    const QRect outer = window.geometry().marginsAdded(frame);
    const QPoint corner = keptInside(outer, available);
    // move() places the frame's top-left corner.
    if (corner != outer.topLeft()) window.move(corner);
}

}  // namespace vantle::ScreenFit
