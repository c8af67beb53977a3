/*
 * Builds the desktop objects the engine runs on, then copies them into its environment through
 * install. The layout and the frame sources share one display server, and the sources share the
 * awake assertion that install gives the engine. The socket address parser stands apart and keeps
 * no state.
 */
#include "Kestrion/desktop/DesktopBackends.h"

#include "Kestrion/pipeline/ScreenCaptureSource.h"
#include "Kestrion/pipeline/ScreenDisplayLayout.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/events/DoubleClickInterval.h"
#include "platform/power/DisplayPower.h"

namespace kestrion {

DesktopBackends composeDesktopBackends(MainExecutor& main, LineLog& log) {
    DesktopBackends made;
    made.server = makeX11DisplayServer();
    made.awake = std::make_shared<DisplayAwakeAssertion>(log);
    made.layout = std::make_shared<ScreenDisplayLayout>(made.server);
    if (auto factory = makeEventPosterFactory()) made.poster = std::shared_ptr<EventPoster>(factory->make());
    made.permissions = std::shared_ptr<PermissionBackend>(makePermissionBackend());
    // Holds the server and the assertion by shared ownership, but main and log by address, so
    // those two must outlive this function object. Each call creates its own pair of queues.
    made.makeSource = [server = made.server, awake = made.awake, main = &main,
                       log = &log]() -> std::shared_ptr<FrameSource> {
        ScreenCaptureSource::Environment capture;
        capture.server = server;
        capture.awake = awake;
        capture.log = log;
        capture.power = makeDisplayPower();
        capture.main = main;
        capture.waitQueue = SerialQueue::create("kestrion.source.wait");
        capture.captureQueue = SerialQueue::create(ScreenCaptureSource::captureQueueLabel);
        capture.clock = &systemClock();
        return ScreenCaptureSource::create(std::move(capture));
    };
    return made;
}

void DesktopBackends::install(HostEngine::Environment& environment) const {
    environment.displayAwake = awake;
    environment.layout = layout;
    environment.injector.poster = poster;
    // Clicks are counted at the desktop's double-click speed.
    environment.injector.doubleClickInterval = desktopDoubleClickInterval;
    // Asks the layout at each call, so a display gone offline or left without area gives nothing.
    environment.injector.displayBounds = [layout = layout](std::uint32_t display) -> std::optional<DisplayRect> {
        if (!layout->isOnline(display)) return std::nullopt;
        DisplayRect r = layout->bounds(display);
        if (r.width <= 0 || r.height <= 0) return std::nullopt;
        return r;
    };
}

MuxSocketChoice muxSocketFromEnvironment(const char* value) {
    // Unset or empty is no problem: neither field is set, and main then leaves the socket path
    // alone.
    if (!value || !*value) return {};
    const std::string text(value);
    static const std::string prefix = "UNIX:";
    // The prefix has 5 characters, so "UNIX:/" (6) is refused and "UNIX:/a" (7) gives "/a".
    if (text.size() > prefix.size() + 1 && text.starts_with(prefix) && text[prefix.size()] == '/')
        return {text.substr(prefix.size()), std::nullopt};
    return {std::nullopt, std::string("seule la forme UNIX:/chemin est comprise")};
}

} // namespace kestrion
