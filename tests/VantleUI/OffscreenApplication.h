#pragma once

// One QApplication at a time per test program, on Qt's offscreen platform: the widget tests need
// no display. It is made on first use and lives until the program ends, unless a suite that
// drives windows on a real X display ends it to make its own (ManagedXDesktop); the next widget
// test then gets an offscreen one again.

#include <QApplication>
#include <QByteArray>

namespace vantle::testing {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "VantleUITests";
    static char* argv[] = {name, nullptr};
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return *made;
}

}  // namespace vantle::testing
