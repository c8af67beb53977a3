/*
 * Queues each task on Qt's event loop; bound_ tells a destroyed context, whose tasks are dropped,
 * from no context, which means the application object.
 */
#include "Kestrion/app/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrion {

QtMainExecutor::QtMainExecutor(QObject* context) : bound_(true), context_(context) {}

void QtMainExecutor::post(Task task) {
    QObject* target = bound_ ? context_.data() : QCoreApplication::instance();
    if (!target) return;
    QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
}

} // namespace kestrion
