/*
 * Builds a screen capture source on a fake display server and fake power, with a manual dispatcher
 * supplying its queues and clock, so virtual time moves only when the rig advances it. Starting
 * and stopping hand the source a callback, then step the timeline until it has fired or the limit
 * is spent. Frames and grab counts collect in the rig for tests to read.
 */
#include "pipeline/capture/support/CaptureRig.h"
#include "support/TestJournal.h"

namespace kestrion::test {

CaptureRig::CaptureRig() {
    VirtualDisplay::resetCountsSinceLaunch();
    ScreenCaptureSource::Environment env;
    env.server = server;
    env.power = power;
    env.awake = std::make_shared<DisplayAwakeAssertion>(power, dispatcher.queue("kestrion.awake.wait"),
                                                        dispatcher.clock(), &test::journal());
    env.main = &dispatcher.main();
    env.log = &test::journal();
    env.waitQueue = dispatcher.queue("kestrion.source.wait");
    env.captureQueue = dispatcher.queue(ScreenCaptureSource::captureQueueLabel);
    env.clock = &dispatcher.clock();
    env.pacer = pacer;
    env.afterStop = [this] { grabsWhenStopped.push_back(server->calls().grabs); };
    source = ScreenCaptureSource::create(std::move(env));
}

// The last drain runs in the body, while the members that queued work may still reach are alive.
CaptureRig::~CaptureRig() {
    frames.clear();
    source.reset();
    dispatcher.runUntilIdle();
}

void CaptureRig::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    dispatcher.runUntilIdle();
    const auto end = dispatcher.clock().elapsed() + limit;
    while (!done() && dispatcher.clock().elapsed() < end) dispatcher.advance(std::chrono::milliseconds(10));
}

std::optional<StartResult> CaptureRig::start(int width, int height) {
    std::optional<StartResult> result;
    source->start(
        width, height,
        [this](const SourceFrame& frame) {
            // Without keepFrames the pixel reference is dropped here; only the number and capture
            // time stay.
            if (keepFrames) frames.push_back(frame);
            else frames.push_back(SourceFrame{nullptr, frame.number, frame.captureMicros});
        },
        [&result](StartResult r) { result = std::move(r); });
    runUntil([&] { return result.has_value(); });
    return result;
}

void CaptureRig::stopAndRelease() {
    bool done = false;
    source->stopAndRelease([&done] { done = true; });
    runUntil([&] { return done; });
}

} // namespace kestrion::test
