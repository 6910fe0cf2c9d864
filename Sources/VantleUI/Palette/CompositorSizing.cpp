#include "VantleUI/Palette/CompositorSizing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vantle::CompositorSizing {

namespace {

constexpr const char* watchedProperty = "vantleCompositorSized";

// Sees every window of the application before its platform window is mapped: a window's show
// event comes before the compositor learns of it.
class ShownWindows final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWindowType()) return false;
        auto* window = static_cast<QWindow*>(watched);
        if (!window->isTopLevel() || !onWayland()) return false;
        if (!window->property(watchedProperty).toBool()) {
            window->setProperty(watchedProperty, true);
            // A widget sets its limits on its platform window whenever they change (a prompt
            // sizes itself to a new line): they are lifted again before the next frame.
            const QPointer<QWindow> guarded(window);
            const auto again = [guarded] {
                if (guarded) loosen(*guarded);
            };
            connect(window, &QWindow::maximumWidthChanged, this, again);
            connect(window, &QWindow::maximumHeightChanged, this, again);
            connect(window, &QWindow::minimumWidthChanged, this, again);
            connect(window, &QWindow::minimumHeightChanged, this, again);
        }
        loosen(*window);
        return false;
    }
};

}  // namespace

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

QSize leastSizeFor(QSize wanted, const QRect& available) {
    if (available.isEmpty()) return wanted;
    return {std::min(wanted.width(), available.width() / 2), std::min(wanted.height(), available.height() / 2)};
}

void loosen(QWindow& window) {
    if (!onWayland()) return;
    const QSize unbounded(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (window.maximumSize() != unbounded) window.setMaximumSize(unbounded);
    const QScreen* screen = window.screen();
    const QSize least = leastSizeFor(window.minimumSize(), screen != nullptr ? screen->availableGeometry() : QRect());
    if (window.minimumSize() != least) window.setMinimumSize(least);
}

bool compositorHoldsSize(const QWidget& window) {
    return onWayland() && (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

void adjustSize(QWidget& window) {
    if (!compositorHoldsSize(window)) window.adjustSize();
}

void install() {
    // One watcher per application object; it goes with the application.
    static QPointer<QObject> watcher;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || (watcher != nullptr && watcher->parent() == application)) return;
    watcher = new ShownWindows(application);
    application->installEventFilter(watcher);
}

}  // namespace vantle::CompositorSizing

namespace {

void installCompositorSizing() { vantle::CompositorSizing::install(); }

}  // namespace

// Made with every application object of a process that links this library, the helper's and the
// lanes' included, so that no window is shown without it.
Q_COREAPP_STARTUP_FUNCTION(installCompositorSizing)
