/*
 * Checks two rules of VideoDelivery without a real encoder: when refusals in a row amount to a
 * failure, and how often a key frame request reaches the encoder. Both tests replay a scripted
 * series of events on one object, since each answer depends on the events before it. Dates are
 * passed in, so nothing waits, and each object writes to a temporary log of its own.
 */
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/engine/VideoDelivery.h"
#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

// Counts the key frames asked of it.
class CountingEncoder final : public VideoEncoder {
public:
    // The counter belongs to the test and must outlive the encoder, which is handed over to
    // VideoDelivery. Keeping it outside lets the test read it after the handover.
    explicit CountingEncoder(int& keyFrames) : keyFrames_(keyFrames) {}
    void encode(const SourceFrame&, std::uint64_t, OutputHandler, FailureHandler) override {}
    void requestKeyFrame() override { ++keyFrames_; }
    void invalidate() override {}
    int width() const override { return 64; }
    int height() const override { return 64; }

private:
    int& keyFrames_;
};

// A log of the test's own, in a folder gone after it.
struct OwnLog {
    // The order of the members matters: the log is built from the folder and the dispatcher, so
    // both must be declared before it.
    ManualDispatcher dispatcher;
    // The process id keeps test processes running side by side apart. Within one process the path
    // is the same each time, so only one OwnLog may exist at a time.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("video-rules-" + std::to_string(getpid()));
    MeasurementLog log{folder, dispatcher.clock(), dispatcher.queue("kestrion.journal"), nullptr};
    ~OwnLog() { std::filesystem::remove_all(folder); }
};

TEST(VideoDeliveryRefusals, TheFifthRefusalInARowFailsTheDisplay) {
    enum class Event { refused, delivered, cleared, restarted };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool fails; // after the last event
    };
    using E = Event;
    // Only an unbroken run counts: four refusals, an image and four more make eight without a
    // failure, while the image, the clearing and the restart each set the count back to zero.
    const Case cases[] = {
        {"four", {E::refused, E::refused, E::refused, E::refused}, false},
        {"five", {E::refused, E::refused, E::refused, E::refused, E::refused}, true},
        {"an image between",
         {E::refused, E::refused, E::refused, E::refused, E::delivered, E::refused, E::refused, E::refused, E::refused},
         false},
        {"five after an image",
         {E::refused, E::delivered, E::refused, E::refused, E::refused, E::refused, E::refused},
         true},
        {"a new encoder", {E::refused, E::refused, E::refused, E::refused, E::cleared, E::refused}, false},
        {"a restart", {E::refused, E::refused, E::refused, E::refused, E::restarted, E::refused}, false},
    };
    for (const Case& c : cases) {
        OwnLog own;
        VideoDelivery video(own.log);
        std::optional<std::string> failure;
        for (Event event : c.events) {
            switch (event) {
            // Each refusal overwrites the previous answer. Every case ends with a refusal, so the
            // value checked after the loop is the answer to the last event.
            case E::refused: failure = video.refused(-3); break;
            case E::delivered: video.delivered(1, 1000); break;
            case E::cleared: video.clearRefusals(); break;
            case E::restarted: video.restart(); break;
            }
        }
        EXPECT_EQ(failure.has_value(), c.fails) << c.name;
        if (c.fails) {
            EXPECT_EQ(*failure, "encodeur : 5 images refusées d'affilée (code -3)") << c.name;
        }
    }
}

TEST(VideoDeliveryKeyFrames, RequestsAreServedWhileDisplayingAtMostEveryNineTenthsOfASecond) {
    struct Request {
        std::chrono::milliseconds at; // since the first
        bool displaying;
        bool served;
    };
    // The delay runs from the last request served, not the last one made. The request at 2700 ms
    // is not served, so the one at 2800 ms is measured from 1800 ms and passes. After the step
    // back to 2000 ms the delay runs from there, so 2899 ms is 1 ms too early.
    const std::vector<Request> requests = {
        {0ms, true, true},     {899ms, true, false},  {900ms, true, true},
        {1000ms, true, false}, {1800ms, true, true},  {2700ms, false, false},
        {2800ms, true, true},  {3000ms, true, false}, {2000ms, true, true}, // a date stepped back
        {2899ms, true, false},
    };
    MeasurementLog::LogCapture logs;
    int keyFrames = 0;
    OwnLog own;
    VideoDelivery video(own.log);
    video.use(std::make_unique<CountingEncoder>(keyFrames));
    const VideoDelivery::Date first = VideoDelivery::Date{} + 1000h;
    for (const Request& r : requests) {
        const int before = keyFrames;
        video.keyFrameRequested(first + r.at, r.displaying);
        EXPECT_EQ(keyFrames - before, r.served ? 1 : 0) << "request at " << r.at.count() << " ms";
    }
    // Five of the ten requests are served, at 0, 900, 1800, 2800 and 2000 ms, and only those are
    // logged.
    EXPECT_EQ(logs.linesStartingWith("vidéo : l'écran demande une image clé").size(), 5u);
}

} // namespace
} // namespace kestrion
