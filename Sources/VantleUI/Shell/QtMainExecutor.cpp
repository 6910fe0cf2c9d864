#include "VantleUI/Shell/QtMainExecutor.h"

#include "VantlePlatform/Process/BootClockTimers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

namespace vantle {

// The boot-clock timers of the current application's loop, watched by a notifier that the
// application owns: when the application goes, so do the notifier and the tasks still waiting,
// as its own timers would.
struct QtMainExecutor::Timers {
    std::shared_ptr<BootClockTimers> timers;
    QPointer<QSocketNotifier> notifier;

    // On the main thread.
    void start(std::chrono::milliseconds delay, Task task, std::chrono::milliseconds lead) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        if (notifier.isNull()) {
            try {
                timers = std::make_shared<BootClockTimers>();
                notifier = new QSocketNotifier(timers->descriptor(), QSocketNotifier::Read, application);
                QObject::connect(notifier.data(), &QSocketNotifier::activated, application, [timers = timers] { timers->fire(); });
            } catch (const std::exception&) {
                timers.reset();
            }
        }
        // Without a kernel timer: the loop's own precise timer, which at least never fires early.
        if (!timers) {
            QTimer::singleShot(delay, Qt::PreciseTimer, application, std::move(task));
            return;
        }
        timers->add(delay, std::move(task), lead);
    }
};

QtMainExecutor::QtMainExecutor() : timers_(std::make_shared<Timers>()) {}

void QtMainExecutor::post(Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    // After the event loop is gone there is nowhere to run: the task is dropped.
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(std::chrono::milliseconds delay, Task task) {
    postAfterCoarse(delay, std::chrono::milliseconds(0), std::move(task));
}

void QtMainExecutor::postAfterCoarse(std::chrono::milliseconds delay, std::chrono::milliseconds lead, Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // The timers belong to the main thread: off it they are reached by a post; on it (the
    // runtime's own passes) at once, so that a pass costs no second wake-up.
    if (QThread::currentThread() == application->thread()) {
        timers_->start(delay, std::move(task), lead);
        return;
    }
    post([timers = timers_, delay, lead, task = std::move(task)]() mutable { timers->start(delay, std::move(task), lead); });
}

}  // namespace vantle
