#pragma once

// A desktop for the tests that drive windows with real X input: a private Xvfb, openbox on it
// (so windows get frames, focus and a title bar as on a person's desktop) and one QApplication
// on that display for the whole suite. Qt's events are pumped by hand while a test waits.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/QtPump.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vantle::testing {

// The frame extents the window manager set on `window` (_NET_FRAME_EXTENTS), in Qt's pixels, as
// the X server has them now; none before the manager has framed it.
inline std::optional<QMargins> frameExtents(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (handle == nullptr || x11 == nullptr) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    static constexpr char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (atom == nullptr) return std::nullopt;
    const xcb_atom_t extents = atom->atom;
    std::free(atom);
    if (extents == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, static_cast<xcb_window_t>(handle->winId()), extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<QMargins> margins;
    if (reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const qreal scale = handle->devicePixelRatio();
        const auto pixels = [&](std::uint32_t native) { return qRound(native / scale); };
        margins = QMargins(pixels(value[0]), pixels(value[2]), pixels(value[1]), pixels(value[3]));
    }
    std::free(reply);
    return margins;
}

// The frame the window manager drew around a shown window, title bar included, as the X server
// has it now. Qt's own frame geometry (QWidget's, and its QWindow's) is read from the window tree
// once a configure event: read while the manager was still building its frame (on busy cores),
// it can stay a frame one pixel wide or none at all until the window next moves. The extents the
// manager set on the window are read anew each time.
inline QRect drawnFrame(const QWidget& window) {
    if (const auto extents = frameExtents(window)) return window.geometry().marginsAdded(*extents);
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
