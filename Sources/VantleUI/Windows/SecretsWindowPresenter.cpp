#include "VantleUI/Windows/SecretsWindowPresenter.h"

#include "VantleObservability/Diagnostics.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Windows/NavigationPresentation.h"
#include "VantleUI/Shell/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>

namespace vantle {

namespace {

void centerOnActiveScreen(QWidget* window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace

void SecretsWindowPresenter::present(const std::shared_ptr<VaultModel>& model, bool endingLaunchSuppression) {
    if (endingLaunchSuppression) VantleAppDelegate::endLaunchSuppression();
    if (!window_) {
        auto* window = new MainWindow(model, events_, hooks);
        // Closing lets the window and its content go; the next request builds a fresh one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setMinimumSize(minimumWidth, minimumHeight);
        centerOnActiveScreen(window);
        // On a small screen (or at a large scale) the window and its minimum shrink to fit.
        ScreenFit::fit(*window, QSize(width, height));
        window_ = window;
    }
    frontWindow(window_);
    Diagnostics::record(DiagnosticEvent::windowPresented, std::nullopt, 1, Diagnostics::Outcome::ok);
}

}  // namespace vantle
