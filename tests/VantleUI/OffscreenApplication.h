#pragma once

// One QApplication per test program, on Qt's offscreen platform: the widget tests need no
// display. It is made on first use and lives until the program ends.

#include <QApplication>
#include <QByteArray>

namespace vantle::testing {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "VantleUITests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *application;
}

}  // namespace vantle::testing
