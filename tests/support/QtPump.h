#pragma once

// Qt's events pumped by hand while a test waits for a window, a focus or an answer.

#include <QApplication>

#include <chrono>
#include <thread>

namespace vantle::testing {

// Runs Qt's events until `condition` holds or `limit` passes; its last answer. The window
// manager and the X server answer in milliseconds on an idle machine and in seconds on two busy
// cores; a wait ends as soon as its condition holds, so the default limit is a generous one.
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QApplication::processEvents();
    return condition();
}

inline void pumpFor(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

}  // namespace vantle::testing
