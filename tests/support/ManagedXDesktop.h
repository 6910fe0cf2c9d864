#pragma once

// A desktop for the tests that drive windows with real X input: a private Xvfb, openbox on it
// (so windows get frames, focus and a title bar as on a person's desktop) and one QApplication
// on that display for the whole suite. Qt's events are pumped by hand while a test waits.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/QtPump.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vantle::testing {

// The frame the window manager drew around a shown window, title bar included, as the X server
// has it now. QWidget::frameGeometry() keeps the margins it read first until the window moves or
// is resized: read while the manager was still building its frame (on busy cores), they stay
// wrong, a frame one pixel wide or none at all. The window's QWindow reads them anew.
inline QRect drawnFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameGeometry() : window.frameGeometry();
}

// Whether the window is shown inside a frame with a title bar above it.
inline bool isFramed(const QWidget& window) { return window.isVisible() && drawnFrame(window).top() < window.geometry().top(); }

class ManagedXDesktop {
public:
    static inline const std::filesystem::path windowManagerPath = "/usr/bin/openbox";
    static inline const std::filesystem::path propertyToolPath = "/usr/bin/xprop";

    explicit ManagedXDesktop(std::string homePrefix) : home_(homePrefix) {}
    ManagedXDesktop(const ManagedXDesktop&) = delete;
    ManagedXDesktop& operator=(const ManagedXDesktop&) = delete;

    // Starts the display, the window manager and the application; false when a part is missing
    // or (a failure of the test) does not come up. `beforeApplication` sets what Qt reads once, at its start (scale).
    bool start(const std::string& geometry, const char* programName, const std::function<void()>& beforeApplication = {}) {
        using namespace std::chrono_literals;
        if (!XvfbDisplay::available() || !XvfbDisplay::xdotoolAvailable() || !ChildProcess::canExecute(windowManagerPath) ||
            !ChildProcess::canExecute(propertyToolPath))
            return false;
        // Every part is here: one that does not come up is a failure, not a reason to skip.
        if (!display.start(geometry, 30s)) {
            ADD_FAILURE() << "Xvfb did not start within 30 s";
            return false;
        }
        ChildProcessOptions manager;
        manager.executable = windowManagerPath;
        manager.arguments = {"--sm-disable"};
        manager.environment = {"DISPLAY=" + display.name(), "HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + home_.path().string()};
        windowManager_.emplace(ChildProcess::spawn(manager));
        // Windows made before the manager runs stay unframed: no title bar, no close button.
        if (!eventually(30s, [&] { return windowManagerRuns(); })) {
            ADD_FAILURE() << "openbox did not announce itself on " << display.name() << " within 30 s";
            return false;
        }
        // One process has one application: an offscreen one that an earlier suite left is ended,
        // so that this suite's windows are on this display, not off screen.
        if (QCoreApplication* earlier = QCoreApplication::instance()) {
            if (QGuiApplication::platformName() == "xcb") {
                ADD_FAILURE() << "another X application is still running in this process";
                return false;
            }
            delete earlier;
        }
        // What this desktop changes in the process's environment is put back by stop().
        previousDisplay_ = variable("DISPLAY");
        previousPlatform_ = variable("QT_QPA_PLATFORM");
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (beforeApplication) beforeApplication();
        programName_ = programName;
        argv_[0] = programName_.data();
        application_ = new QApplication(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        return true;
    }

    void stop() {
        using namespace std::chrono_literals;
        delete application_;
        application_ = nullptr;
        restore("DISPLAY", previousDisplay_);
        restore("QT_QPA_PLATFORM", previousPlatform_);
        previousDisplay_.reset();
        previousPlatform_.reset();
        if (windowManager_) {
            windowManager_->terminate();
            windowManager_->waitOrForceEnd(5s);
            windowManager_.reset();
        }
        display.stop();
    }

    bool running() const { return application_ != nullptr; }

    XvfbDisplay display;

private:
    static std::optional<std::string> variable(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    // Whether a window manager has announced itself on the display's root window.
    bool windowManagerRuns() const {
        using namespace std::chrono_literals;
        ChildProcessOptions query;
        query.executable = propertyToolPath;
        query.arguments = {"-root", "_NET_SUPPORTING_WM_CHECK"};
        query.environment = {"DISPLAY=" + display.name()};
        const auto result = ChildProcess::run(query, {}, 5s);
        return std::string(result.standardOutput.begin(), result.standardOutput.end()).find("window id") != std::string::npos;
    }

    TemporaryFolder home_;
    std::optional<ChildProcess> windowManager_;
    QApplication* application_ = nullptr;
    std::optional<std::string> previousDisplay_, previousPlatform_;
    std::string programName_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
};

}  // namespace vantle::testing
