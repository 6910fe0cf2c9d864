#pragma once

// Opens the app's navigation windows by id and brings them forward by title. Each id has one
// window, built on first use by the scene factory and kept when closed, so a second request
// fronts the same window. After opening, the windows bearing the title are collected: the id's
// own window is kept and fronted, any duplicate is closed.

#include "Vantle/VaultModel/NavigationWindow.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vantle {

class NavigationPresentation {
public:
    // Builds the window of a scene id (nullptr for an id that has no scene).
    using SceneFactory = std::function<QWidget*(std::string_view id)>;

    explicit NavigationPresentation(SceneFactory factory);

    // Ends launch suppression, opens (or reopens) the id's window and, on the next turn of the
    // event loop, fronts the last window titled `title`; records "window.missing" when none bears it.
    void present(std::string_view id, std::string_view title);
    void present(const NavigationWindow& window) { present(window.id, window.title); }

    // The scene opener is captured once the tray (or its fallback window) has appeared; before
    // that, a request from outside the views records "window.missing" and opens nothing.
    void captureSceneOpener() { sceneOpenerCaptured_ = true; }
    bool hasSceneOpener() const noexcept { return sceneOpenerCaptured_; }
    void presentWithoutView(const NavigationWindow& window);

    // Fronts the last window whose title ends with "Settings" or "Preferences"; opens none.
    static void bringSettingsForward();

    // The window of an id, while it exists.
    QWidget* window(std::string_view id) const;

private:
    SceneFactory factory_;
    std::map<std::string, QPointer<QWidget>, std::less<>> windows_;
    bool sceneOpenerCaptured_ = false;
};

// Brings a window to the front of the desktop, centring it first when no screen shows any of it.
void frontWindow(QWidget* window);

}  // namespace vantle
