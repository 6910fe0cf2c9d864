#pragma once

// The app's main working window, "Vantle": at most one exists; presenting it again brings the
// same window forward where it is, and closing it lets it go, so the next request builds a fresh
// one, centred again.

#include "VantleUI/Windows/Main/MainWindow.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vantle {

class ShellEvents;
class VaultModel;

class SecretsWindowPresenter {
public:
    explicit SecretsWindowPresenter(ShellEvents& events) : events_(events) {}

    static constexpr int width = 980;
    static constexpr int height = 680;
    static constexpr int minimumWidth = 820;
    static constexpr int minimumHeight = 560;

    // Ends launch suppression first when asked, then shows the window.
    void present(const std::shared_ptr<VaultModel>& model, bool endingLaunchSuppression);
    QWidget* window() const { return window_.data(); }

    // What the main window asks of the app; read when a window is built.
    MainWindowHooks hooks;

private:
    ShellEvents& events_;
    QPointer<QWidget> window_;
};

}  // namespace vantle
