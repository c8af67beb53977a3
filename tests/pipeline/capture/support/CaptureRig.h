#pragma once

#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/FramePacer.h"
#include "Kestrion/pipeline/ScreenCaptureSource.h"
#include "platform/capture/FakeDisplayServer.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/power/FakeDisplayPower.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrion::test {

// A capture source on a fake display server, every queue on one virtual timeline.
struct CaptureRig {
    CaptureRig();
    ~CaptureRig();

    // Runs the timeline in 10 ms steps until `done` or `limit` of virtual time.
    void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::optional<StartResult> start(int width, int height);
    void stopAndRelease();
    std::vector<std::string> lines(const std::string& prefix) const { return logs.linesStartingWith(prefix); }

    ManualDispatcher dispatcher;
    ScopedProcessClock processClock{dispatcher.clock()};
    MeasurementLog::LogCapture logs;
    std::shared_ptr<FakeDisplayServer> server = std::make_shared<FakeDisplayServer>(dispatcher.clock());
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    // Stands for the encoder: free unless a test says otherwise.
    std::shared_ptr<FramePacer> pacer = std::make_shared<FramePacer>();
    std::shared_ptr<ScreenCaptureSource> source;
    std::vector<SourceFrame> frames;
    bool keepFrames = false;
    // The grab count each time the source said a stop had let go of its stream.
    std::vector<int> grabsWhenStopped;
};

} // namespace kestrion::test
