#pragma once

// Saves a prompt window's picture as <name>.png in the folder VANTLE_PROMPT_SCREENSHOTS names, for a
// person to look at; without that variable it does nothing.

#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace vantle::testing {

inline void savePromptShot(QWidget& window, const std::string& name) {
    const char* folder = std::getenv("VANTLE_PROMPT_SCREENSHOTS");
    if (folder == nullptr) return;
    QApplication::processEvents();
    window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

}  // namespace vantle::testing
