#include "VantleUI/App/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vantle {

void QtMainExecutor::post(Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    // After the event loop is gone there is nowhere to run: the task is dropped.
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

}  // namespace vantle
