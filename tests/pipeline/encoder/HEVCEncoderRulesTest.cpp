// The encoder's own rules (creation attempts, key-frame forcing, one report per
// image, invalidation), with a scripted compressor.
#include "Kestrion/pipeline/HEVCEncoder.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"

#include "Kestrion/pipeline/SourceFrame.h"
#include "platform/clock/VirtualClock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kestrion {
namespace {

// Shared by the test and the compressor. The harness keeps its own reference, so the recorded
// calls can still be read once the session is gone. `changed` serves both directions: the
// compressor signals that an image came in, the test signals that the gate opened.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> forced;
    std::vector<std::int64_t> presentations;
    std::deque<CompressionResult> answers; // default: a frame, key when forced
    // A closed gate holds compress() after `entered` is counted but before `forced` grows. So
    // `entered == 1` with the gate closed means that image 1 is inside the compressor and no
    // longer waiting in the encoder.
    bool gateClosed = false;
    int entered = 0;
    VirtualClock* clock = nullptr;
    std::chrono::milliseconds cost{0};
};

class ScriptedSession final : public CompressionSession {
public:
    explicit ScriptedSession(std::shared_ptr<Script> s) : script_(std::move(s)) {}
    const std::vector<std::vector<std::uint8_t>>& parameterSets() const override { return sets_; }
    CompressionResult compress(const BgraImage&, std::int64_t pts, bool force) override {
        std::unique_lock<std::mutex> g(script_->mutex);
        ++script_->entered;
        // The signal comes before the call is recorded, yet encodeAndWait misses nothing: with the
        // gate open the mutex stays held until return, so the woken waiter can check `forced` only
        // after it has grown.
        script_->changed.notify_all();
        script_->changed.wait(g, [&] { return !script_->gateClosed; });
        script_->forced.push_back(force);
        script_->presentations.push_back(pts);
        // Time passes only here, inside the compressor, so a measured encode time equals `cost`
        // exactly.
        if (script_->clock) script_->clock->advance(script_->cost);
        // Scripted answers are used up in order, one per image, and ignore `force`. That is how a
        // case can return a plain frame where a key frame was demanded.
        if (!script_->answers.empty()) {
            CompressionResult r = std::move(script_->answers.front());
            script_->answers.pop_front();
            return r;
        }
        return CompressionResult{0, CompressedImage{{0, 0, 0, 1, 0x26}, force}};
    }

private:
    std::shared_ptr<Script> script_;
    std::vector<std::vector<std::uint8_t>> sets_{{0x40, 1}, {0x42, 1}, {0x44, 1}};
};

// Declare it before the encoder in a test: locals are destroyed in reverse order, and the handlers
// capture this object. `outputs` and `failures` are filled under `mutex`; the tests read them
// without it only after invalidate(), relying on every report being in by then.
struct Harness {
    VirtualClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<CompressionSettings> attempts;
    std::vector<VideoEncoder::Output> outputs;
    std::vector<std::int32_t> failures;
    std::mutex mutex;

    // Each session made here shares the one script, and each attempt succeeds, so `attempts`
    // simply lists the settings asked for.
    HEVCEncoder::SessionMaker maker() {
        return [this](const CompressionSettings& s) {
            attempts.push_back(s);
            return SessionCreation{0, std::make_unique<ScriptedSession>(script)};
        };
    }
    std::shared_ptr<FramePacer> pacer = std::make_shared<FramePacer>();
    std::unique_ptr<HEVCEncoder> make(int w = 64, int h = 32) {
        auto made = HEVCEncoder::create(w, h, 20'000'000, maker(), clock, pacer);
        // std::get throws if creation returned an error, so a test cannot go on without an
        // encoder.
        return std::get<std::unique_ptr<HEVCEncoder>>(std::move(made));
    }
    VideoEncoder::OutputHandler output() {
        return [this](VideoEncoder::Output o) {
            std::lock_guard<std::mutex> g(mutex);
            outputs.push_back(std::move(o));
        };
    }
    VideoEncoder::FailureHandler failure() {
        return [this](std::int32_t s) {
            std::lock_guard<std::mutex> g(mutex);
            failures.push_back(s);
        };
    }
    // Hands one image over and waits until the compressor has seen it, so that
    // images are not merged; reports may still be on their way.
    void encodeAndWait(HEVCEncoder& e, std::uint32_t number, std::uint64_t pts, int w = 64, int h = 32) {
        // The count is taken before the hand-over. Taken afterwards, it could already include this
        // image, and the wait would sit out its full ten seconds.
        std::size_t seen = 0;
        {
            std::lock_guard<std::mutex> g(script->mutex);
            seen = script->forced.size();
        }
        e.encode(SourceFrame{std::make_shared<PixelBuffer>(w, h), number, number * 10}, pts, output(), failure());
        std::unique_lock<std::mutex> g(script->mutex);
        script->changed.wait_for(g, std::chrono::seconds(10), [&] { return script->forced.size() > seen; });
    }
};

TEST(HEVCEncoderCreation, TriesLowLatencyThenPlainAndReportsTheSecondStatus) {
    struct Case {
        const char* name;
        std::vector<SessionCreation (*)()> answers;
        std::size_t attempts;
        std::optional<std::string> error;
    };
    // The plus turns a captureless lambda into a plain function pointer, the element type of
    // `answers`. Each call builds a fresh SessionCreation, because the unique_ptr put into it
    // cannot be copied.
    auto ok = +[] { return SessionCreation{0, std::make_unique<ScriptedSession>(std::make_shared<Script>())}; };
    auto refused = +[] { return SessionCreation{-3, nullptr}; };
    // Differs from -3 so that "create(-12)" proves the second attempt's status is reported, not
    // the first's.
    auto otherRefusal = +[] { return SessionCreation{-12, nullptr}; };
    // Status 0 without a session is still a failed attempt: one leads to the second try, two end
    // in "create(0)".
    auto empty = +[] { return SessionCreation{0, nullptr}; };
    const Case cases[] = {
        {"firstWorks", {ok}, 1, std::nullopt},
        {"lowLatencyRefused", {refused, ok}, 2, std::nullopt},
        {"bothRefused", {refused, otherRefusal}, 2, "create(-12)"},
        {"noSessionTwice", {empty, empty}, 2, "create(0)"},
        {"firstEmptyThenWorks", {empty, ok}, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<CompressionSettings> seen;
        auto maker = [&](const CompressionSettings& s) {
            seen.push_back(s);
            // The number of attempts so far picks the answer, so a case must list one answer for
            // each attempt it expects.
            return c.answers[seen.size() - 1]();
        };
        VirtualClock clock;
        std::optional<std::string> error;
        auto made = HEVCEncoder::create(2732, 2048, 20'000'000, maker, clock);
        if (auto* e = std::get_if<EncoderError>(&made)) error = e->text();
        EXPECT_EQ(error, c.error) << c.name;
        // Must be an ASSERT: seen[0] below would be out of range if no attempt was made.
        ASSERT_EQ(seen.size(), c.attempts) << c.name;
        EXPECT_TRUE(seen[0].lowLatency) << c.name;
        if (seen.size() > 1) {
            EXPECT_FALSE(seen[1].lowLatency) << c.name;
        }
        for (const auto& s : seen) {
            EXPECT_EQ(s.width, 2732);
            EXPECT_EQ(s.height, 2048);
            EXPECT_EQ(s.bitsPerSecond, 20'000'000);
            EXPECT_EQ(s.framesPerSecond, 60);
            EXPECT_EQ(s.maxKeyFrameInterval, 300);
        }
    }
}

TEST(HEVCEncoderPacing, BusyFromTheHandOverUntilTheLastImageIsDoneThenTheCaptureIsWoken) {
    Harness h;
    auto encoder = h.make();
    int wakes = 0;
    // The pacer is free here, so this callback must not be kept. `wakes` ends at 1, from the
    // callback left at the second call, when the pacer was busy.
    EXPECT_TRUE(h.pacer->readyOrWake([&] { ++wakes; }));
    {
        std::lock_guard<std::mutex> g(h.script->mutex);
        h.script->gateClosed = true;
    }
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 1, 10}, 1, h.output(), h.failure());
    {
        std::unique_lock<std::mutex> g(h.script->mutex);
        // Image 1 has to be in the compressor before the others are handed over. If it were still
        // waiting, image 2 would replace it and only one output would come.
        h.script->changed.wait_for(g, std::chrono::seconds(10), [&] { return h.script->entered == 1; });
    }
    // One image in the compressor, then two more handed over: the newer takes the other's place.
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 2, 20}, 2, h.output(), h.failure());
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 3, 30}, 3, h.output(), h.failure());
    EXPECT_FALSE(h.pacer->readyOrWake([&] { ++wakes; }));
    {
        std::lock_guard<std::mutex> g(h.script->mutex);
        h.script->gateClosed = false;
        h.script->changed.notify_all();
    }
    // The gate is opened first, since a closed one would hold image 1 in the compressor. Images 1
    // and 3 still come out although invalidate() follows at once.
    encoder->invalidate();
    EXPECT_FALSE(h.pacer->busy()) << "every image taken was counted done, the replaced one too";
    EXPECT_EQ(wakes, 1);
    ASSERT_EQ(h.outputs.size(), 2u);
    EXPECT_EQ(h.outputs.back().frame.number, 3u);
}

// What the compressor answers for each image, and which images it was told to make key frames.
struct ForceCase {
    const char* name;
    // An entry of nullopt, or an index past the end, leaves the script empty, so the default
    // answer applies.
    std::vector<std::optional<CompressionResult>> answers; // none: the default frame
    // An index listed twice means two requests before the same image, as in {1, 1}, which must
    // still give one key frame.
    std::vector<int> requestBefore;                        // image indexes (0-based)
    // Its length also sets how many images the case encodes.
    std::vector<bool> forced;
    std::size_t outputs;
    std::size_t failures;
};

// Reported as a failure, with no output.
CompressionResult refusedImage() { return CompressionResult{-11, std::nullopt}; }
// Success without an image counts as neither output nor failure: in firstGaveNothing three images
// give 2 outputs and 0 failures.
CompressionResult nothingOut() { return CompressionResult{0, std::nullopt}; }
// Still delivered as an output when a key frame was demanded, but the demand stays due for the
// next image.
CompressionResult plainFrame() { return CompressionResult{0, CompressedImage{{0, 0, 0, 1, 2}, false}}; }

class KeyFrameForcing : public testing::TestWithParam<ForceCase> {};

TEST_P(KeyFrameForcing, AForcedKeyFrameStaysDueUntilOneComesOut) {
    const ForceCase& c = GetParam();
    Harness h;
    auto encoder = h.make();
    for (std::size_t i = 0; i < c.forced.size(); ++i) {
        for (int r : c.requestBefore)
            if (std::size_t(r) == i) encoder->requestKeyFrame();
        if (i < c.answers.size() && c.answers[i]) {
            std::lock_guard<std::mutex> g(h.script->mutex);
            // Queued just before its own image; as encodeAndWait lets the compressor take each
            // image before the next, answers and image indexes stay in step.
            h.script->answers.push_back(*c.answers[i]);
        }
        // Presentation times 1/60 s apart, so only the requests force key frames.
        h.encodeAndWait(*encoder, std::uint32_t(i + 1), i * 16'667);
    }
    encoder->invalidate();
    EXPECT_EQ(h.script->forced, c.forced);
    EXPECT_EQ(h.outputs.size(), c.outputs);
    EXPECT_EQ(h.failures.size(), c.failures);
}

// In requestedRefusedTwice, image 0 is forced as the first. The request before image 1 is refused
// there and again at image 2, so image 3 is forced too and comes out as a key frame, which leaves
// image 4 plain: 3 outputs, 2 failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFrameForcing,
    testing::Values(
        ForceCase{"firstOnly", {}, {}, {true, false, false}, 3, 0},
        ForceCase{"requestedBetween", {}, {2}, {true, false, true, false}, 4, 0},
        ForceCase{"twoRequestsOneKeyFrame", {}, {1, 1}, {true, true, false}, 3, 0},
        ForceCase{"firstRefused", {refusedImage()}, {}, {true, true, false}, 2, 1},
        ForceCase{"firstGaveNothing", {nothingOut()}, {}, {true, true, false}, 2, 0},
        ForceCase{"forcedButNotKey", {plainFrame()}, {}, {true, true, false}, 3, 0},
        ForceCase{"requestedRefusedTwice",
                  {std::nullopt, refusedImage(), refusedImage()},
                  {1},
                  {true, true, true, true, false},
                  3,
                  2},
        ForceCase{"unforcedRefusalForcesNothing", {std::nullopt, refusedImage()}, {}, {true, false, false}, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HEVCEncoder, KeyFrameOnceFiveSecondsOfPresentationTimePassed) {
    Harness h;
    auto encoder = h.make();
    // Times in microseconds around the limit: 4'999'999 is one short, 5'000'000 forces and
    // restarts the count. So 6'000'000 and 9'999'999 stay plain, 10'000'000 forces again and
    // 10'000'001 does not.
    const std::uint64_t times[] = {0, 4'999'999, 5'000'000, 6'000'000, 9'999'999, 10'000'000, 10'000'001};
    std::uint32_t n = 0;
    for (std::uint64_t t : times) h.encodeAndWait(*encoder, ++n, t);
    encoder->invalidate();
    EXPECT_EQ(h.script->forced, (std::vector<bool>{true, false, true, false, false, true, false}));
    EXPECT_EQ(h.script->presentations,
              (std::vector<std::int64_t>{0, 4'999'999, 5'000'000, 6'000'000, 9'999'999, 10'000'000, 10'000'001}));
}

TEST(HEVCEncoder, OutputCarriesTheImageAndTheTimeFromHandOver) {
    Harness h;
    h.script->clock = &h.clock;
    // 7 ms on the virtual clock must show up as exactly 7000 in encodeMicros.
    h.script->cost = std::chrono::milliseconds(7);
    auto encoder = h.make(64, 32);
    // Number 41 gives a capture time of 410. The presentation time 123 differs from it, so a
    // mix-up of the two would show.
    h.encodeAndWait(*encoder, 41, 123);
    encoder->invalidate();
    ASSERT_EQ(h.outputs.size(), 1u);
    const auto& out = h.outputs[0];
    EXPECT_EQ(out.frame.number, 41u);
    EXPECT_EQ(out.frame.captureMicros, 410u);
    EXPECT_TRUE(out.frame.isKeyFrame);
    EXPECT_EQ(out.frame.data, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x26}));
    EXPECT_EQ(out.encodeMicros, 7000u);
    EXPECT_EQ(out.config, VideoConfig(64, 32, {{0x40, 1}, {0x42, 1}, {0x44, 1}}));
}

TEST(HEVCEncoder, WrongSizedOrMissingPixelsAreRefusedAtOnceAndKeepTheForce) {
    Harness h;
    auto encoder = h.make(64, 32);
    // One buffer is 32 wide for an encoder 64 wide, the other is missing altogether.
    for (SourceFrame bad : {SourceFrame{std::make_shared<PixelBuffer>(32, 32), 1, 1}, SourceFrame{nullptr, 2, 2}}) {
        std::vector<std::int32_t> refusals;
        std::thread::id where;
        // The refusal comes on the calling thread before encode() returns, so these locals need no
        // lock.
        encoder->encode(bad, 0, h.output(), [&](std::int32_t s) {
            refusals.push_back(s);
            where = std::this_thread::get_id();
        });
        EXPECT_EQ(refusals, std::vector<std::int32_t>{compression::badImage}) << "during the call";
        EXPECT_EQ(where, std::this_thread::get_id());
    }
    h.encodeAndWait(*encoder, 3, 0);
    encoder->invalidate();
    // A single entry shows two things: neither bad image reached the compressor, and the first key
    // frame was still due for image 3.
    EXPECT_EQ(h.script->forced, std::vector<bool>{true});
}

TEST(HEVCEncoder, ANewerImageTakesTheWaitingOnesPlaceAndItsForce) {
    Harness h;
    auto encoder = h.make();
    // Set without the lock because no image has been handed over yet, so no compress() call can be
    // reading it.
    h.script->gateClosed = true;
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 1, 1}, 1, h.output(), h.failure());
    {
        std::unique_lock<std::mutex> g(h.script->mutex);
        h.script->changed.wait(g, [&] { return h.script->entered == 1; });
    }
    // Made once image 1 is in the compressor, so the request belongs to the next image. Image 2
    // takes it and is then replaced, and image 3 must inherit it.
    encoder->requestKeyFrame();
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 2, 2}, 2, h.output(), h.failure());
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 3, 3}, 3, h.output(), h.failure());
    {
        std::lock_guard<std::mutex> g(h.script->mutex);
        h.script->gateClosed = false;
        h.script->changed.notify_all();
    }
    encoder->invalidate();
    ASSERT_EQ(h.outputs.size(), 2u);
    EXPECT_EQ(h.outputs[0].frame.number, 1u);
    EXPECT_EQ(h.outputs[1].frame.number, 3u);
    EXPECT_EQ(h.script->forced, (std::vector<bool>{true, true})) << "image 2's key frame went with image 3";
}

TEST(HEVCEncoder, AFailedKeyFrameForcesTheImageAlreadyWaiting) {
    Harness h;
    auto encoder = h.make();
    h.script->gateClosed = true;
    // Image 1 is forced as the first one and refused, but only after image 2 has been handed over.
    // Image 2's force therefore cannot be settled at hand-over; the failure has to reach an image
    // already waiting.
    h.script->answers.push_back(refusedImage());
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 1, 1}, 1, h.output(), h.failure());
    {
        std::unique_lock<std::mutex> g(h.script->mutex);
        h.script->changed.wait(g, [&] { return h.script->entered == 1; });
    }
    encoder->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 2, 2}, 2, h.output(), h.failure());
    {
        std::lock_guard<std::mutex> g(h.script->mutex);
        h.script->gateClosed = false;
        h.script->changed.notify_all();
    }
    encoder->invalidate();
    EXPECT_EQ(h.script->forced, (std::vector<bool>{true, true}));
    EXPECT_EQ(h.failures, std::vector<std::int32_t>{-11});
    ASSERT_EQ(h.outputs.size(), 1u);
    EXPECT_TRUE(h.outputs[0].frame.isKeyFrame);
}

TEST(HEVCEncoder, AfterInvalidateNothingRunsAndNothingIsForced) {
    Harness h;
    auto encoder = h.make();
    encoder->invalidate();
    encoder->requestKeyFrame();
    bool called = false;
    encoder->encode(
        SourceFrame{std::make_shared<PixelBuffer>(64, 32), 1, 1}, 0, [&](VideoEncoder::Output) { called = true; },
        [&](std::int32_t) { called = true; });
    // Missing pixels would earn a badImage refusal on a live encoder; after invalidate() even that
    // report must stay away.
    encoder->encode(
        SourceFrame{nullptr, 2, 2}, 0, [&](VideoEncoder::Output) { called = true; },
        [&](std::int32_t) { called = true; });
    // A second invalidate() must do no harm.
    encoder->invalidate();
    EXPECT_FALSE(called);
    EXPECT_TRUE(h.script->forced.empty());
}

TEST(HEVCEncoder, MayBeDroppedFromItsOwnCallback) {
    Harness h;
    auto encoder = h.make();
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false;
    // The callback empties `holder`, possibly while encode() is still returning on this thread, so
    // the call goes through the raw pointer.
    HEVCEncoder* raw = encoder.get();
    std::unique_ptr<HEVCEncoder> holder = std::move(encoder);
    raw->encode(SourceFrame{std::make_shared<PixelBuffer>(64, 32), 1, 1}, 0,
                [&](VideoEncoder::Output) {
                    // `dropped` is set only after the destructor has returned. A destructor that
                    // waited for this very callback to end would never get there, and the wait
                    // below would time out.
                    holder.reset();
                    std::lock_guard<std::mutex> g(m);
                    dropped = true;
                    cv.notify_all();
                },
                {});
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return dropped; }));
}

TEST(PassThroughEncoder, HandsOverPackedPixelsWithKeyFramesAndRefusals) {
    PassThroughEncoder encoder(3, 2);
    auto pixels = std::make_shared<PixelBuffer>(3, 2);
    // Each byte holds its own index, so shifted or missing bytes show in the comparison of all 24
    // (3 x 2 pixels of 4 bytes).
    for (std::size_t i = 0; i < pixels->size(); ++i) pixels->data()[i] = std::uint8_t(i);
    std::vector<VideoEncoder::Output> outputs;
    std::vector<std::int32_t> failures;
    auto encode = [&](std::uint32_t n) {
        encoder.encode(
            SourceFrame{pixels, n, n * 100}, 0, [&](VideoEncoder::Output o) { outputs.push_back(o); },
            [&](std::int32_t s) { failures.push_back(s); });
    };
    // Only image 1 is refused. Image 2 then takes over the due key frame, 3 is plain, 4 is key by
    // request, and 5 comes after invalidate() and reports nothing: 3 outputs, 1 failure.
    encoder.refuseNext(-5);
    encode(1);
    encode(2);
    encode(3);
    encoder.requestKeyFrame();
    encode(4);
    encoder.invalidate();
    encode(5);
    EXPECT_EQ(failures, std::vector<std::int32_t>{-5});
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].frame.number, 2u);
    EXPECT_EQ(outputs[0].frame.captureMicros, 200u);
    EXPECT_TRUE(outputs[0].frame.isKeyFrame) << "a refused first image leaves the key frame due";
    EXPECT_FALSE(outputs[1].frame.isKeyFrame);
    EXPECT_TRUE(outputs[2].frame.isKeyFrame);
    EXPECT_EQ(outputs[0].frame.data, std::vector<std::uint8_t>(pixels->data(), pixels->data() + 24));
    EXPECT_EQ(outputs[0].config, VideoConfig(3, 2, {PassThroughEncoder::formatTag}));
}

} // namespace
} // namespace kestrion
