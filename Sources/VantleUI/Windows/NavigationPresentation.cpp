/*
 * Brings windows to the front by id or by title, creating them through the factory when needed.
 * present works in two steps: it finds or builds the window and shows it at once, then on the next
 * turn of the event loop looks for visible windows with the wanted title, closes duplicates and
 * fronts the one it keeps. The windows_ map remembers the window of each id between calls. Both
 * present and bringSettingsForward end launch suppression first and finish through frontWindow.
 */
#include "VantleUI/Windows/NavigationPresentation.h"

#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Palette/CompositorSizing.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantle {

void frontWindow(QWidget* window) {
    const QRect frame = window->frameGeometry();
    bool visibleSomewhere = false;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(frame)) visibleSomewhere = true;
    // A window left on a screen that is no longer there is centred on the primary one, unless the
    // compositor holds its size. On an available area of 1920 by 1040 at the origin, an 800 by 600
    // frame moves to 560, 220.
    if (!visibleSomewhere && !CompositorSizing::compositorHoldsSize(*window)) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect geometry = window->frameGeometry();
            geometry.moveCenter(screen->availableGeometry().center());
            window->move(geometry.topLeft());
        }
    }
    // A minimized window is restored first, since raising it alone would not bring it back.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

NavigationPresentation::NavigationPresentation(SceneFactory factory) : factory_(std::move(factory)) {}

void NavigationPresentation::present(std::string_view id, std::string_view title) {
    VantleAppDelegate::endLaunchSuppression();
    Diagnostics::record(DiagnosticEvent::windowRequested);
    const auto started = std::chrono::steady_clock::now();

    auto found = windows_.find(id);
    // An id without an entry and an entry whose pointer is null are treated alike: the factory is
    // asked for a window.
    QWidget* window = found != windows_.end() ? found->second.data() : nullptr;
    if (window == nullptr && factory_) {
        window = factory_(id);
        if (window != nullptr) {
            windows_[std::string(id)] = window;
            // A new window opens in the middle of the screen; a reopened one where it was left.
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = window->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                window->move(frame.topLeft());
            }
            ScreenFit::keepInside(*window);
        }
    }
    // Shown before the deferred step, which counts visible windows only.
    if (window != nullptr) window->show();

    QPointer<QWidget> opened(window);
    // The title is copied into a QString because the view passed in may be gone by the next turn.
    // The QPointer becomes null if the window is deleted before then.
    QTimer::singleShot(0, qApp, [wanted = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), started, opened] {
        std::vector<QWidget*> titled;
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (candidate->isVisible() && candidate->windowTitle() == wanted) titled.push_back(candidate);
        // Reached when the window could not be built, or when its title is not exactly the wanted
        // one.
        if (titled.empty()) {
            Diagnostics::record(DiagnosticEvent::windowMissing, std::nullopt, std::nullopt, Diagnostics::Outcome::unavailable);
            return;
        }
        // The window of the id is the one kept; Qt gives top-level windows in no useful order.
        QWidget* kept = titled.back();
        if (opened && std::find(titled.begin(), titled.end(), opened.data()) != titled.end()) kept = opened.data();
        for (QWidget* duplicate : titled)
            if (duplicate != kept) duplicate->close();
        frontWindow(kept);
        // Measured from the call to present, so it includes the wait for the event loop.
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        Instrumentation::record(InstrumentedOperation::windowPresent, static_cast<std::uint64_t>(elapsed.count()));
        // The count includes the duplicates just closed: two windows with the title are recorded
        // as 2.
        Diagnostics::record(DiagnosticEvent::windowPresented, std::nullopt, static_cast<std::int64_t>(titled.size()),
                            Diagnostics::Outcome::ok);
    });
}

// Presents only once a scene opener has been captured; before that the request is recorded as a
// missing window and dropped.
void NavigationPresentation::presentWithoutView(const NavigationWindow& window) {
    if (!sceneOpenerCaptured_) {
        Diagnostics::record(DiagnosticEvent::windowMissing, std::nullopt, std::nullopt, Diagnostics::Outcome::unavailable);
        return;
    }
    present(window);
}

void NavigationPresentation::bringSettingsForward() {
    VantleAppDelegate::endLaunchSuppression();
    QTimer::singleShot(0, qApp, [] {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        // Goes through the list from the end and stops at the first visible match. The title must
        // end with the word, so "Vantle Settings" matches and "Settings for Vantle" does not.
        // Without a match nothing happens.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            QWidget* window = *it;
            if (!window->isVisible()) continue;
            const QString title = window->windowTitle();
            if (title.endsWith(QLatin1String("Settings")) || title.endsWith(QLatin1String("Preferences"))) {
                frontWindow(window);
                return;
            }
        }
    });
}

// A lookup that creates nothing: an unknown id gives null.
QWidget* NavigationPresentation::window(std::string_view id) const {
    auto found = windows_.find(id);
    return found != windows_.end() ? found->second.data() : nullptr;
}

}  // namespace vantle
