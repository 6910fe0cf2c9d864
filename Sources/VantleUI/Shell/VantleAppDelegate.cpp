/*
 * Catches unwanted navigation windows by two routes: sweeps over the windows already open, and an
 * application-wide event filter for those that show later. Both end in closeIfSuppressed(), which
 * passes over registered windows and windows with a parent before it judges the title. One flag
 * gates both routes; it starts true, and end() clears it for good, whether the timer or a
 * presenter gets there first.
 */
#include "VantleUI/Shell/VantleAppDelegate.h"

#include "Vantle/VaultModel/NavigationWindow.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace vantle {

namespace {

VantleAppDelegate*& current() {
    static VantleAppDelegate* delegate = nullptr;
    return delegate;
}

bool contains(const std::vector<std::string>& arguments, std::string_view wanted) {
    return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

}  // namespace

VantleAppDelegate::VantleAppDelegate(std::vector<std::string> arguments, Lang lang, QObject* parent)
    : QObject(parent), launchArguments_(std::move(arguments)), lang_(lang) {
    current() = this;
}

VantleAppDelegate::~VantleAppDelegate() {
    // A later delegate may have taken the slot, so this one clears it only while it still holds
    // it.
    if (current() == this) current() = nullptr;
}

VantleAppDelegate* VantleAppDelegate::shared() { return current(); }

void VantleAppDelegate::endLaunchSuppression() {
    if (VantleAppDelegate* delegate = current()) delegate->end();
}

std::set<std::string, std::less<>> VantleAppDelegate::navigationWindowTitles(Lang lang) {
    std::set<std::string, std::less<>> titles = {"Vantle", "Set Up Access"};
    for (const NavigationWindow& window : NavigationWindow::all(lang)) titles.emplace(window.title);
    return titles;
}

bool VantleAppDelegate::shouldSuppressNavigationWindow(std::string_view title, const std::vector<std::string>& arguments, Lang lang) {
    // Titles must match exactly, and a window with any other title is left open whatever the
    // arguments say.
    if (!navigationWindowTitles(lang).contains(title)) return false;
    std::string_view spared;
    if (contains(arguments, "--show-setup")) {
        spared = "Set Up Access";
    } else if (contains(arguments, "--show-secrets")) {
        spared = "Vantle";
    } else {
        return true;
    }
    // With "--show-secrets" alone, "Vantle" gives false and stays open, while "Set Up Access"
    // gives true and is closed.
    return title != spared;
}

void VantleAppDelegate::didFinishLaunching(const std::function<void()>& presentSetup) {
    closeSuppressedNavigationWindows();
    if (!observingLateWindows_) {
        observingLateWindows_ = true;
        qApp->installEventFilter(this);
    }
    // The period runs from this call, not from construction. With `this` as context, the timers
    // here are dropped if the delegate is destroyed first.
    QTimer::singleShot(launchSuppressionPeriod, this, [this] { end(); });
    if (contains(launchArguments_, "--show-setup") && presentSetup) presentSetup();
    closeSuppressedNavigationWindows();
    // The zero-delay sweep runs once control is back in the event loop, and the next one 150 ms
    // after this call; both do nothing if the suppression has ended by then.
    QTimer::singleShot(0, this, [this] { closeSuppressedNavigationWindows(); });
    QTimer::singleShot(150, this, [this] { closeSuppressedNavigationWindows(); });
}

void VantleAppDelegate::closeSuppressedNavigationWindows() {
    if (!launchSuppressActive_) return;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) closeIfSuppressed(window);
}

void VantleAppDelegate::registerPresentedOnPurpose(QWidget* window) {
    if (!isPresentedOnPurpose(window)) presentedOnPurpose_.emplace_back(window);
}

bool VantleAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A window that shows late (after the launch steps) is judged when it shows.
    if (launchSuppressActive_ && event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            QPointer<QWidget> window(widget);
            // The Show event arrives while the window is still being shown, so the verdict waits
            // for the next turn of the event loop. By then the window may be hidden or deleted;
            // the QPointer is null in the second case.
            QTimer::singleShot(0, this, [this, window] {
                if (window && window->isVisible()) closeIfSuppressed(window);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

void VantleAppDelegate::end() {
    if (!launchSuppressActive_) return;
    launchSuppressActive_ = false;
    if (observingLateWindows_) {
        qApp->removeEventFilter(this);
        observingLateWindows_ = false;
    }
}

bool VantleAppDelegate::isPresentedOnPurpose(const QWidget* window) const {
    // Entries of destroyed windows turn null and match no live window, so nothing has to
    // unregister.
    return std::any_of(presentedOnPurpose_.begin(), presentedOnPurpose_.end(),
                       [window](const QPointer<QWidget>& kept) { return kept == window; });
}

void VantleAppDelegate::closeIfSuppressed(QWidget* window) {
    if (!launchSuppressActive_ || isPresentedOnPurpose(window)) return;
    // A dialog that belongs to another window (a prompt's "Vantle" alert) is not a navigation window.
    if (window->parentWidget()) return;
    if (shouldSuppressNavigationWindow(window->windowTitle().toStdString(), launchArguments_, lang_)) window->close();
}

}  // namespace vantle
