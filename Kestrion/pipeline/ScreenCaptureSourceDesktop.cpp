#include "Kestrion/pipeline/ScreenCaptureSource.h"

#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/FramePacer.h"
#include "platform/capture/DisplayServer.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/power/DisplayPower.h"
#include "platform/system/AllocatorPolicy.h"

namespace kestrion {

std::shared_ptr<ScreenCaptureSource> ScreenCaptureSource::create(MainExecutor& main, LineLog& log) {
    Environment env;
    env.server = makeX11DisplayServer();
    env.power = makeDisplayPower();
    env.awake = std::make_shared<DisplayAwakeAssertion>(log);
    env.main = &main;
    env.waitQueue = SerialQueue::create("kestrion.source.wait");
    env.captureQueue = SerialQueue::create(captureQueueLabel);
    env.clock = &systemClock();
    env.log = &log;
    env.pacer = FramePacer::shared();
    // The engine drops a display's encoder before it stops the source: after
    // the stop both are gone, and what they freed goes back to the system.
    env.afterStop = returnFreedMemory;
    return create(std::move(env));
}

} // namespace kestrion
