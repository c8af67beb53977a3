/*
 * Queues tasks for the application object's event loop, so a task posted from the main thread also
 * runs later and not inside the caller; with no application object it is dropped.
 */
#include "Kestrion/app/QtMainExecutor.h"

#include <QCoreApplication>
#include <QThread>

namespace kestrion {

void QtMainExecutor::post(Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const {
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace kestrion
