#pragma once

#include "platform/dispatch/MainExecutor.h"

namespace kestrion {

// The main thread of the application: tasks run on Qt's event loop, in order.
class QtMainExecutor final : public MainExecutor {
public:
    void post(Task task) override;
};

} // namespace kestrion
