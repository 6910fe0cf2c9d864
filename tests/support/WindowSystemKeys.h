#pragma once

// A key as the window system gives it: to a window's native window, for whatever has the focus
// there, through the whole of Qt's delivery, and nothing run after it. The buttons that approve
// take Return only so; QTest's keys sent straight to a widget skip the window, and its keys sent
// to a QWindow run the event loop after them.

#include <QTest>
#include <QWidget>
#include <QWindow>

namespace vantle::testing {

inline void windowSystemKeyClick(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget& window = *widget.window();
    (void)window.winId();  // a window not shown yet gets its native window
    QWindow* handle = window.windowHandle();
    qt_handleKeyEvent(handle, QEvent::KeyPress, key, modifiers);
    qt_handleKeyEvent(handle, QEvent::KeyRelease, key, modifiers);
}

}  // namespace vantle::testing
