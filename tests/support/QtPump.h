#pragma once

// Qt's events pumped by hand while a test waits for a window, a focus or an answer.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace vantle::testing {

// Runs Qt's events until `condition` holds or `limit` passes; its last answer. The window
// manager and the X server answer in milliseconds on an idle machine and in seconds on two busy
// cores; a wait ends as soon as its condition holds, so the default limit is a generous one.
//
// It waits in Qt's event loop, so that an event of this program's (a call of a client of the
// accessibility bus, an X event) is handled as it comes; a timer wakes the wait every 10 ms for a
// condition no event of this program's announces (another program's window, a file).
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer tick;
    tick.start(10);
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (condition()) return true;
    }
    QApplication::processEvents();
    return condition();
}

inline void pumpFor(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

}  // namespace vantle::testing
