#include "VantleUI/Shell/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace vantle {

void QtMainExecutor::post(Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    // After the event loop is gone there is nowhere to run: the task is dropped.
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(std::chrono::milliseconds delay, Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // A timer belongs to the thread that starts it: off the main thread it is started there by a
    // post; on it (the runtime's own ticks) at once, so that a tick costs no second wake-up. A
    // coarse timer lets the loop serve it together with its other timers.
    if (QThread::currentThread() == application->thread()) {
        QTimer::singleShot(delay, Qt::CoarseTimer, application, std::move(task));
        return;
    }
    post([delay, task = std::move(task)]() mutable {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QTimer::singleShot(delay, Qt::CoarseTimer, application, std::move(task));
    });
}

}  // namespace vantle
