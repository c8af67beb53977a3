#pragma once

#include "platform/dispatch/MainExecutor.h"

#include <QPointer>

class QObject;

namespace kestrion {

// The main thread of the application: tasks run on Qt's event loop, in order.
// Bound to an object, a task posted for an object that is gone by the time it
// runs is dropped; unbound, tasks go to the application object.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor() = default;
    explicit QtMainExecutor(QObject* context);
    void post(Task task) override;

private:
    bool bound_ = false;
    QPointer<QObject> context_;
};

} // namespace kestrion
