#pragma once

#include "engine/support/EngineRig.h"
#include "kit/FrameReport.h"
#include "kit/SessionRequest.h"

#include <cstdint>
#include <memory>

namespace kestrion::test {

// Small pictures keep the pass-through frames light.
inline constexpr std::int64_t pictureWidth = 480;
inline constexpr std::int64_t pictureHeight = 320;

// Far more bytes waiting on a link than the engine lets an image wait behind.
inline constexpr std::size_t linkFull = std::size_t{64} << 20;

inline SessionRequest smallRequest(DisplayModeRequest mode = DisplayModeRequest::extend) {
    SessionRequest request;
    request.mode = mode;
    request.width = pictureWidth;
    request.height = pictureHeight;
    return request;
}

// A screen on a new link ("A"; on Wi-Fi with its key) that asks for a display:
// the source starts and the encoder is made. No image yet.
inline EngineRig::Linked displayOn(EngineRig& rig, LinkKind kind = LinkKind::cable,
                                   DisplayModeRequest mode = DisplayModeRequest::extend) {
    EngineRig::Linked linked = kind == LinkKind::wifi ? rig.link(kind, screenHello(), rig.pair("A"), "A")
                                                      : rig.link(kind);
    rig.screenSays(smallRequest(mode).wireMessage());
    return linked;
}

// The linked screen asks for a display of the small picture and its first image goes out: in session.
inline void showSmallDisplay(EngineRig& rig) {
    rig.screenSays(smallRequest().wireMessage());
    rig.source->emit(1, 1000);
    rig.run();
    ASSERT_TRUE(rig.state().is(SessionState::Case::inSession)) << rig.state().label();
}

// One image captured now, handed over as the capture queue would.
inline void captureImage(EngineRig& rig, std::uint32_t number) {
    rig.source->emit(number, rig.dispatcher.clock().monotonicMicros());
    rig.run();
}

// The screen says image `number` reached it and its video layer now; its clock
// agrees with ours, so the estimated offset is zero.
inline void reportShown(EngineRig& rig, std::uint32_t number) {
    const std::uint64_t now = rig.dispatcher.clock().monotonicMicros();
    rig.screenSays(FrameReport{number, now, now}.wireMessage());
}

// An image of the small picture's size, for handlers kept by a test.
inline SourceFrame smallImage(std::uint32_t number, std::uint64_t captureMicros) {
    return SourceFrame{std::make_shared<PixelBuffer>(int(pictureWidth), int(pictureHeight)), number, captureMicros};
}

// isRunning reads the state directly: asked on the engine queue.
inline bool running(EngineRig& rig) {
    bool answer = false;
    rig.engineQueue->sync([&] { answer = rig.engine->isRunning(); });
    return answer;
}

} // namespace kestrion::test
