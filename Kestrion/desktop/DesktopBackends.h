#pragma once

#include "Kestrion/pipeline/DisplayLayout.h"
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/FrameSource.h"
#include "platform/capture/DisplayServer.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/events/EventPoster.h"
#include "platform/permissions/PermissionBackend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

// What the engine reaches on the person's desktop (the X server of $DISPLAY):
// capture and the virtual display, keep-awake, the display layout, input
// posting and the permission answers. Made in one place for the application and
// for host-run, so both run the same desktop.
struct DesktopBackends {
    std::shared_ptr<DisplayServer> server;
    std::shared_ptr<DisplayAwakeAssertion> awake;
    std::shared_ptr<DisplayLayout> layout;
    std::shared_ptr<EventPoster> poster; // none when the desktop lets nothing post
    std::shared_ptr<PermissionBackend> permissions;
    // A new capture source over the server; the launcher makes one at its start.
    std::function<std::shared_ptr<FrameSource>()> makeSource;

    // Hands the engine the keep-awake assertion, the layout, the input poster
    // with the desktop's double-click speed and the displays' bounds.
    void install(HostEngine::Environment& environment) const;
};

DesktopBackends composeDesktopBackends(MainExecutor& main, LineLog& log);

// The multiplexer daemon's socket named by USBMUXD_SOCKET_ADDRESS ("UNIX:/path",
// the form the daemon's own client library reads). Nothing for an unset value;
// an error text for any other form (a TCP address among them): the engine stays
// on the standard socket.
struct MuxSocketChoice {
    std::optional<std::string> path;
    std::optional<std::string> problem;
};
MuxSocketChoice muxSocketFromEnvironment(const char* value);

} // namespace kestrion
