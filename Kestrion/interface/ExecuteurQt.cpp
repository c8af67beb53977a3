/*
 * Queues tasks on the event loop of the context object's thread, so a task runs later even when it
 * is posted from that same thread.
 */
#include "Kestrion/interface/ExecuteurQt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kestrion {

ExecuteurQt::ExecuteurQt(QObject* contexte) : contexte_(contexte) {}

void ExecuteurQt::post(Task task) {
    if (!contexte_) return;
    QMetaObject::invokeMethod(contexte_.data(), std::move(task), Qt::QueuedConnection);
}

bool ExecuteurQt::isMainThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace kestrion
