#pragma once

#include "platform/capture/DisplayServer.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrion {

// Tells, on a thread of its own, when the X screen's layout changed (RandR
// screen, CRTC or output notices). Dropping the subscription joins the thread.
class X11ChangeWatcher {
public:
    // Null when the server cannot be reached.
    static std::unique_ptr<DisplayServer::Subscription> start(const std::string& displayName,
                                                              std::function<void()> changed);
};

} // namespace kestrion
