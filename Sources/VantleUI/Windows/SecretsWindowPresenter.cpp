#include "VantleUI/Windows/SecretsWindowPresenter.h"

#include "VantleObservability/Diagnostics.h"
#include "VantleUI/App/VantleAppDelegate.h"
#include "VantleUI/Windows/NavigationPresentation.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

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

void SecretsWindowPresenter::present(const std::shared_ptr<VaultModel>&, bool endingLaunchSuppression) {
    if (endingLaunchSuppression) VantleAppDelegate::endLaunchSuppression();
    if (!window_) {
        auto* window = new QWidget;
        window->setObjectName("secrets-window");
        window->setWindowTitle("Vantle");
        // Closing lets the window and its content go; the next request builds a fresh one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(24, 24, 24, 24);
        auto* placeholder = new QLabel("Projects and their secrets will appear here.", window);
        placeholder->setObjectName("secrets-placeholder");
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(placeholder);
        window->resize(width, height);
        window->setMinimumSize(minimumWidth, minimumHeight);
        centerOnActiveScreen(window);
        window_ = window;
    }
    frontWindow(window_);
    Diagnostics::record(DiagnosticEvent::windowPresented, std::nullopt, 1, Diagnostics::Outcome::ok);
}

}  // namespace vantle
