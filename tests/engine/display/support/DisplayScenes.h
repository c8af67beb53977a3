#pragma once

#include "engine/support/EngineRig.h"
#include "kit/DisplayModeRequest.h"
#include "kit/HostStatus.h"
#include "kit/InputEvent.h"
#include "kit/SessionRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// The scenes of a display, played on the shared rig: an engine started as the
// application starts it, a screen linked, its request and the first image.

// A screen of `width` × `height` pixels at scale 2. Small by default: the
// pass-through encoder copies every pixel.
inline Hello screenOf(std::int64_t width = 480, std::int64_t height = 640,
                      std::optional<std::string> id = std::string("A")) {
    Hello hello = screenHello(std::move(id));
    hello.screen = ScreenDescription{width, height, 2.0};
    return hello;
}

// What the application reports of the screen-recording permission.
inline void reportScreenRecording(EngineRig& rig, PermissionState state) {
    HostStatus status;
    status.screenRecording = state;
    rig.engine->update(status);
    rig.run();
}

// The engine started with `options`, screen recording granted beforehand.
inline void startWithRecording(EngineRig& rig, HostEngine::Options options, bool withSource = true) {
    reportScreenRecording(rig, PermissionState::granted);
    rig.start(std::move(options), withSource);
}
inline void startWithRecording(EngineRig& rig) { startWithRecording(rig, rig.options()); }

// A screen of the given pixels linked to the started engine, no display asked for yet.
inline EngineRig::Linked linkScreen(EngineRig& rig, std::int64_t width = 480, std::int64_t height = 640,
                                    LinkKind kind = LinkKind::cable, std::optional<std::string> id = std::string("A")) {
    EngineRig::Linked linked = rig.link(kind, screenOf(width, height, std::move(id)));
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked)) << rig.state().label();
    return linked;
}

inline WireMessage displayRequest(DisplayModeRequest mode = DisplayModeRequest::extend) {
    SessionRequest request;
    request.mode = mode;
    return request.wireMessage();
}

// The linked screen asks for a display; the engine starts it at once when it can.
inline void requestDisplay(EngineRig& rig, DisplayModeRequest mode = DisplayModeRequest::extend) {
    rig.screenSays(displayRequest(mode));
}

// The linked screen asks for a display and its first image goes out: in session.
inline void showDisplay(EngineRig& rig, DisplayModeRequest mode = DisplayModeRequest::extend) {
    requestDisplay(rig, mode);
    rig.source->emit(1, 1000);
    rig.run();
    ASSERT_TRUE(rig.state().is(SessionState::Case::inSession)) << rig.state().label();
}

// The source's starts, in order ("start WxH", "start WxH mirror").
inline std::vector<std::string> starts(const ScriptedFrameSource& source) {
    std::vector<std::string> out;
    for (const std::string& operation : source.operations())
        if (operation.rfind("start ", 0) == 0) out.push_back(operation);
    return out;
}

// The display-awake assertions held now.
inline std::size_t heldAssertions(const EngineRig& rig) { return rig.power->heldIds().size(); }

// A finger put down in the middle of the screen's display, the `sequence`-th input event.
inline WireMessage touchBegan(std::uint32_t sequence) {
    InputEvent::Encoded encoded =
        InputEvent(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}).encode(InputStamp{sequence, 1000});
    return WireMessage(encoded.type, 0, encoded.payload);
}

} // namespace kestrion::test
