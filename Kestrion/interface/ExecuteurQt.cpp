/*
 * Hands tasks to Qt's event loop by a queued call, so a task never runs inside post() itself.
 */
#include "Kestrion/interface/ExecuteurQt.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrion {

ExecuteurQt::ExecuteurQt(QObject* contexte) : contexte_(contexte) {}

void ExecuteurQt::post(Task task) {
    if (!contexte_) return;
    QMetaObject::invokeMethod(contexte_.data(), std::move(task), Qt::QueuedConnection);
}

} // namespace kestrion
