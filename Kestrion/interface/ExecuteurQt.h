#pragma once

#include "platform/dispatch/MainExecutor.h"

#include <QPointer>

class QObject;

namespace kestrion {

// The main thread's tasks on Qt's event loop, bound to an object: a task posted
// for an object that is gone by the time it runs is dropped.
class ExecuteurQt final : public MainExecutor {
public:
    explicit ExecuteurQt(QObject* contexte);
    void post(Task task) override;

private:
    QPointer<QObject> contexte_;
};

} // namespace kestrion
