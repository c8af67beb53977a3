#include "Kestrion/app/QtMainExecutor.h"

#include <QCoreApplication>

namespace kestrion {

void QtMainExecutor::post(Task task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

} // namespace kestrion
