#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"

#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace vantle::DeviceOwnerReasonWindow {

namespace {

// Where no authentication agent runs, polkit answers at once and the fallback's own dialog shows
// the reason: the window comes up only when the agent is still asking after this long.
constexpr int delayMilliseconds = 300;

constexpr int edgeGap = 12;

// Beside the agent's dialog, never over it: the desktop's agents centre their dialog on the
// screen. On Wayland the compositor places every window and the move does nothing.
void place(QWidget& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    std::vector<QPoint> centres{available.center()};
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != &window && other->isVisible()) centres.push_back(other->frameGeometry().center());
    window.move(cornerBeside(available, window.frameGeometry().size(), centres));
}

void show(QWidget& window) {
    window.adjustSize();
    place(window);
    window.show();
    // The frame is known once the window manager has framed it.
    QTimer::singleShot(50, &window, [&window] { place(window); });
}

QWidget* makeWindow(const std::string& reason) {
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    window->setObjectName(objectName);
    window->setWindowTitle(title);
    // Shown beside the agent's dialog, never in front of its keyboard.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(window);
    column->setSpacing(10);
    auto* heading = PromptWidgets::label(window, {}, headingSentence);
    WindowParts::embolden(heading);
    heading->setWordWrap(true);
    column->addWidget(heading);
    // Plain text, never markup: the reason is the caller's.
    auto* reasonLabel = PromptWidgets::label(window, "device-owner-agent-reason", QString::fromStdString(reason));
    reasonLabel->setWordWrap(true);
    column->addWidget(reasonLabel);
    window->setMinimumWidth(420);
    return window;
}

// A lane: the question runs on a thread of its own so that the window is drawn (and redrawn)
// by the event loop of this, the main, thread.
void showOnThisThread(const std::string& reason, const std::function<void()>& ask) {
    QEventLoop loop;
    std::atomic<bool> answered{false};
    std::exception_ptr failure;
    std::thread asking([&] {
        try {
            ask();
        } catch (...) {
            failure = std::current_exception();
        }
        answered = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    std::unique_ptr<QWidget> window(makeWindow(reason));
    QTimer::singleShot(delayMilliseconds, window.get(), [&] {
        if (!answered) show(*window);
    });
    if (!answered) loop.exec();
    asking.join();
    window->hide();
    if (failure) std::rethrow_exception(failure);
}

// The app: its checks run off the main thread, where its windows live.
struct Shown {
    bool answered = false;
    QPointer<QWidget> window;
};

void showFromAnotherThread(const std::string& reason, const std::function<void()>& ask) {
    auto shown = std::make_shared<Shown>();
    QMetaObject::invokeMethod(
        qApp,
        [shown, reason] {
            QTimer::singleShot(delayMilliseconds, qApp, [shown, reason] {
                if (shown->answered) return;
                shown->window = makeWindow(reason);
                show(*shown->window);
            });
        },
        Qt::QueuedConnection);
    // The window goes with the answer, however the question ends.
    struct Close {
        std::shared_ptr<Shown> shown;
        ~Close() {
            QMetaObject::invokeMethod(
                qApp,
                [shown = shown] {
                    shown->answered = true;
                    delete shown->window.data();
                },
                Qt::QueuedConnection);
        }
    } close{shown};
    ask();
}

}  // namespace

QPoint cornerBeside(const QRect& available, const QSize& frame, const std::vector<QPoint>& centres) {
    // A window as large as the area keeps to its top left.
    const int left = available.left() + std::clamp(available.width() - frame.width(), 0, edgeGap);
    const int right = available.left() + std::max(0, available.width() - frame.width() - edgeGap);
    const int top = available.top() + std::clamp(available.height() - frame.height(), 0, edgeGap);
    const int bottom = available.top() + std::max(0, available.height() - frame.height() - edgeGap);
    const QPoint corners[] = {{right, top}, {right, bottom}, {left, top}, {left, bottom}};
    for (const QPoint& corner : corners) {
        const QRect covered(corner, frame);
        if (std::none_of(centres.begin(), centres.end(), [&](const QPoint& centre) { return covered.contains(centre); })) return corner;
    }
    return corners[0];
}

void showWhileAsking(const std::string& reason, const std::function<void()>& ask) {
    if (qApp == nullptr) return ask();
    if (QThread::currentThread() == qApp->thread()) return showOnThisThread(reason, ask);
    showFromAnotherThread(reason, ask);
}

}  // namespace vantle::DeviceOwnerReasonWindow
