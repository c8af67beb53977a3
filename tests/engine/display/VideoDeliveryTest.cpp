#include "engine/display/support/DisplayFixture.h"

#include <deque>

namespace kestrion::test {
namespace {

// Gives, for each image, the output the test lined up: a configuration, a key
// mark and a payload size. Outputs come at once, on the caller's thread.
class ScriptedEncoder final : public VideoEncoder {
public:
    struct Planned {
        VideoConfig config;
        bool key = false;
        std::size_t bytes = 16;
    };

    void encode(const SourceFrame& image, std::uint64_t, OutputHandler output, FailureHandler) override {
        if (plan.empty()) return;
        Planned next = plan.front();
        plan.pop_front();
        Output out;
        out.config = next.config;
        out.frame.number = image.number;
        out.frame.captureMicros = image.captureMicros;
        out.frame.isKeyFrame = next.key;
        out.frame.data.assign(next.bytes, 0x5a);
        out.encodeMicros = 1500;
        output(std::move(out));
    }
    void requestKeyFrame() override { ++keyFrameRequests; }
    void invalidate() override {}
    int width() const override { return 640; }
    int height() const override { return 480; }

    std::deque<Planned> plan;
    int keyFrameRequests = 0;
};

class VideoDeliveryTest : public DisplayFixture {
protected:
    // A display whose encoder the test scripts; nothing is sent yet.
    void scriptedDisplay() {
        customEncoder = [this](int, int) -> std::unique_ptr<VideoEncoder> {
            return std::make_unique<KeptEncoder>(scripted);
        };
        linkScreen();
        request();
        link->forget();
    }
    void frame(std::uint32_t number, std::uint64_t captureMicros = 0) {
        source->emit(number, captureMicros ? captureMicros : 1000 * number);
        dispatcher.runUntilIdle();
    }
    VideoEncoder::Output output(std::uint32_t number, const VideoConfig& config, bool key = false) {
        VideoEncoder::Output out;
        out.config = config;
        out.frame.number = number;
        out.frame.captureMicros = 100 + number;
        out.frame.isKeyFrame = key;
        return out;
    }

    std::shared_ptr<ScriptedEncoder> scripted = std::make_shared<ScriptedEncoder>();
    const VideoConfig configA{640, 480, {{1, 2, 3}}};
    const VideoConfig configB{640, 480, {{1, 2, 3}, {4, 5}}};
};

TEST_F(VideoDeliveryTest, TheConfigurationGoesBeforeTheFirstKeyFrameAndTheFirstFrameMakesTheSession) {
    linkScreen();
    request();
    ASSERT_TRUE(engine->machine.state.is(SessionState::Case::linked));
    engine->inputSuspended = true;
    frame(1);
    frame(2);

    EXPECT_EQ(link->video(), (std::vector<std::string>{"config 640x480", "key 1", "frame 2"}));
    EXPECT_EQ(lines("vidéo : "), std::vector<std::string>{"vidéo : videoConfig envoyé (640 × 480, 1 jeux de paramètres)"});
    EXPECT_TRUE(engine->machine.state.is(SessionState::Case::inSession));
    EXPECT_EQ(lines("état : linked"), std::vector<std::string>{"état : linked(cable) → inSession(cable)"});
    EXPECT_FALSE(engine->inputSuspended);
    EXPECT_TRUE(engine->firstFrameCaptured);
    EXPECT_EQ(engine->second.framesSent, 2);
    EXPECT_EQ(engine->second.keyFrames, 1);
    EXPECT_EQ(engine->second.encodeMicros.size(), 2u);
}

TEST_F(VideoDeliveryTest, EveryConfigurationChangeGoesWithAKeyFrameThatUsesIt) {
    scriptedDisplay();
    scripted->plan = {{configA, true}, {configA, false}, {configB, false}, {configB, true}, {configB, false}};
    for (std::uint32_t n = 1; n <= 5; ++n) frame(n);

    // Image 3 carries a configuration the screen does not have and is no key frame.
    EXPECT_EQ(link->video(),
              (std::vector<std::string>{"config 640x480", "key 1", "frame 2", "config 640x480", "key 4", "frame 5"}));
    std::vector<WireMessage> configs = link->messages(MessageType::videoConfig);
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(VideoConfig::decode(configs[1].payload), configB);
    EXPECT_EQ(lines("vidéo : ").back(), "vidéo : videoConfig envoyé (640 × 480, 2 jeux de paramètres)");
    EXPECT_EQ(engine->second.framesSent, 4);
    EXPECT_EQ(engine->recentCaptures.count(3), 0u);
}

TEST_F(VideoDeliveryTest, AFrameThatCannotBeDecodedYetAsksForAKeyFrameAtOnce) {
    scriptedDisplay();
    scripted->plan = {{configA, false}};
    frame(1);
    EXPECT_TRUE(link->video().empty());
    EXPECT_EQ(engine->second.framesSent, 0);
    EXPECT_EQ(scripted->keyFrameRequests, 1);
    // Also when no new image comes: the tenth-second tick encodes the last one again.
    EXPECT_TRUE(engine->resendNeeded);
    scripted->plan = {{configA, true}};
    dispatcher.advance(100ms);
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video(), (std::vector<std::string>{"config 640x480", "key 1"}));
}

TEST_F(VideoDeliveryTest, AfterARestartTheNewEncodersFirstKeyFrameBringsTheConfigurationAgain) {
    showDisplay();
    frame(2);
    engine->choose(std::nullopt, DisplaySize::larger);
    dispatcher.runUntilIdle();
    EXPECT_FALSE(engine->sentConfig.has_value());
    EXPECT_TRUE(engine->inputSuspended);
    link->forget();

    frame(1);
    EXPECT_EQ(link->video(), (std::vector<std::string>{"config 640x480", "key 1"}));
    EXPECT_FALSE(engine->inputSuspended);
}

struct PressureCase {
    std::size_t pending;
    bool encoded;
};

class BackPressureTest : public DisplayFixture, public ::testing::WithParamInterface<PressureCase> {};

TEST_P(BackPressureTest, AnImageIsEncodedWhileAtMostFourMillionBytesWait) {
    showDisplay();
    link->forget();
    engine->second = SecondOfSession{};
    link->pending = GetParam().pending;
    source->emit(2, 2000);
    dispatcher.runUntilIdle();

    if (GetParam().encoded) {
        EXPECT_EQ(link->video(), std::vector<std::string>{"frame 2"});
        EXPECT_EQ(engine->second.framesSkipped, 0);
        EXPECT_FALSE(engine->resendNeeded);
    } else {
        EXPECT_TRUE(link->video().empty());
        EXPECT_EQ(engine->second.framesSkipped, 1);
        EXPECT_TRUE(engine->resendNeeded);
    }
    EXPECT_EQ(engine->lastFrame->number, 2u);
}

INSTANTIATE_TEST_SUITE_P(Limit, BackPressureTest,
                         ::testing::Values(PressureCase{0, true}, PressureCase{4'000'000, true},
                                           PressureCase{4'000'001, false}),
                         [](const auto& info) { return "pending" + std::to_string(info.param.pending); });

TEST_F(VideoDeliveryTest, ASkippedImageIsSentAgainOnceTheLinkDrainedAndATenthPassed) {
    showDisplay();
    link->forget();
    link->pending = 4'000'001;
    frame(2, 2000);
    const auto imageAt = engine->lastFrameAt;

    dispatcher.advance(100ms);
    engine->resendLastFrame(); // still full
    dispatcher.runUntilIdle();
    EXPECT_TRUE(link->video().empty());
    EXPECT_TRUE(engine->resendNeeded);

    link->pending = 4'000'000;
    dispatcher.advance(100ms);
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video(), std::vector<std::string>{"frame 2"});
    EXPECT_FALSE(engine->resendNeeded);
    EXPECT_EQ(engine->lastFrameAt, imageAt);
    // Stamped at the resend: the screen's delay counts from this encoding.
    auto sent = VideoFrame::decode(link->messages(MessageType::videoFrame)[0]);
    EXPECT_EQ(sent->captureMicros, dispatcher.clock().monotonicMicros());
    EXPECT_EQ(engine->recentCaptures.at(2), dispatcher.clock().monotonicMicros());
}

TEST_F(VideoDeliveryTest, AServedKeyFrameRequestIsAnsweredAtTheFirstTickATenthAfterTheImage) {
    showDisplay();
    frame(2);
    link->forget();
    dispatcher.advance(50ms);
    engine->onMessage(rawValue(MessageType::keyFrameRequest), {}, engine->generation);
    ASSERT_TRUE(engine->resendNeeded);

    dispatcher.advance(49ms);
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(link->video().empty());

    dispatcher.advance(1ms);
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video(), std::vector<std::string>{"key 2"});

    // Nothing more until something asks again.
    dispatcher.advance(100ms);
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video().size(), 1u);
}

TEST_F(VideoDeliveryTest, ADateSteppedBackDoesNotStallTheResend) {
    showDisplay();
    frame(2);
    link->forget();
    engine->onMessage(rawValue(MessageType::keyFrameRequest), {}, engine->generation);
    ASSERT_TRUE(engine->resendNeeded);
    dispatcher.clock().stepDate(-std::chrono::hours(1));
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video(), std::vector<std::string>{"key 2"});
}

TEST_F(VideoDeliveryTest, AFreshImageBeforeTheTickTakesTheForcedKeyFrame) {
    showDisplay();
    frame(2);
    link->forget();
    engine->onMessage(rawValue(MessageType::keyFrameRequest), {}, engine->generation);
    dispatcher.advance(50ms);
    frame(3);
    dispatcher.advance(100ms);
    engine->resendLastFrame();
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video(), std::vector<std::string>{"key 3"});
}

TEST_F(VideoDeliveryTest, EncoderRefusalsEndTheDisplayOnlyAtTheFifthInARow) {
    struct Case {
        const char* name;
        std::vector<int> refusalsBetweenImages; // refusals, then one delivered image, and so on
        bool fails;
    } cases[] = {
        {"fourThenOneThenFour", {4, 4}, false},
        {"five", {5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        showDisplay();
        capture.clear();
        std::uint32_t number = 2;
        for (std::size_t run = 0; run < c.refusalsBetweenImages.size(); ++run) {
            for (int i = 0; i < c.refusalsBetweenImages[run]; ++i) {
                encoder->refuseNext(-12909);
                frame(number++);
            }
            if (run + 1 < c.refusalsBetweenImages.size()) frame(number++);
        }
        // One line for each run of refusals.
        EXPECT_EQ(lines("encodeur : image refusée"),
                  std::vector<std::string>(c.refusalsBetweenImages.size(), "encodeur : image refusée (code -12909)"));
        if (c.fails) {
            EXPECT_EQ(lines("affichage : "),
                      std::vector<std::string>{"affichage : ÉCHEC, encodeur : 5 images refusées d'affilée (code "
                                               "-12909) ; sessionEnd(failed) envoyé, l'écran virtuel est rendu"});
            EXPECT_FALSE(engine->displaying);
            EXPECT_EQ(engine->encodeFailures, 0);
        } else {
            EXPECT_TRUE(lines("affichage : ").empty());
            EXPECT_TRUE(engine->displaying);
            EXPECT_EQ(engine->encodeFailures, 4);
        }
        engine.reset();
        source = std::make_shared<ScriptedFrameSource>(layout);
    }
}

TEST_F(VideoDeliveryTest, ARefusalOfAnEndedDisplayIsIgnored) {
    showDisplay();
    encoder->refuseNext(-12909);
    source->emit(2, 2000); // the refusal is on its way to the engine queue
    engine->stopDisplayFromMacNow();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(lines("encodeur : image refusée").empty());
}

TEST_F(VideoDeliveryTest, AFrameCountsItsPayloadAndTheFrameHeader) {
    scriptedDisplay();
    scripted->plan = {{configA, true, 988}}; // 12 header bytes + 988 = 1,000
    frame(1);
    EXPECT_EQ(engine->second.bytesSent, 1008);
    EXPECT_EQ(engine->second.encodeMicros, std::vector<std::uint64_t>{1500});
}

TEST_F(VideoDeliveryTest, OutputsOfAnEarlierLinkOrDisplayAreIgnored) {
    showDisplay();
    link->forget();
    FrameSource::FrameHandler oldStream = source->frameHandler();
    engine->generation += 1;
    oldStream(SourceFrame{std::make_shared<PixelBuffer>(640, 480), 5, 5000});
    dispatcher.runUntilIdle();
    EXPECT_TRUE(link->video().empty());
}

struct RecentCase {
    const char* name;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint32_t> gone;
    std::vector<std::uint32_t> kept;
};

class RecentCapturesTest : public DisplayFixture, public ::testing::WithParamInterface<RecentCase> {};

TEST_P(RecentCapturesTest, KeepsTheLastSixHundredFramesSent) {
    linkScreen();
    engine->sentConfig = VideoConfig{640, 480, {}};
    for (std::uint32_t number : GetParam().numbers) {
        VideoEncoder::Output out;
        out.config = *engine->sentConfig;
        out.frame.number = number;
        out.frame.captureMicros = 1'000'000 + number;
        engine->deliver(out);
    }
    EXPECT_EQ(engine->recentCaptures.size(), std::min<std::size_t>(600, GetParam().numbers.size()));
    for (std::uint32_t number : GetParam().gone) EXPECT_EQ(engine->recentCaptures.count(number), 0u) << number;
    for (std::uint32_t number : GetParam().kept) EXPECT_EQ(engine->recentCaptures.count(number), 1u) << number;
}

std::vector<std::uint32_t> run(std::uint32_t first, std::uint32_t count, std::uint32_t step = 1) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(first + i * step);
    return out;
}

std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, RecentCapturesTest,
    ::testing::Values(RecentCase{"sixHundred", run(1, 600), {}, {1, 600}},
                      RecentCase{"sixHundredAndOne", run(1, 601), {1}, {2, 601}},
                      // Skipped images leave gaps: the entry 600 back goes when it is there,
                      // else the one furthest behind.
                      RecentCase{"gaps", join(run(1, 600), {602, 700, 1000, 5000}), {1, 2, 100, 400},
                                 {3, 99, 101, 600, 5000}},
                      RecentCase{"sparse", run(1, 2000, 7), {1, 8}, {1 + 1999 * 7}},
                      // Numbers wrap from 4,294,967,295 to 0.
                      RecentCase{"wrapping", join(run(4294967000u, 296), run(0, 400)), run(4294967000u, 96),
                                 {4294967096u, 4294967295u, 0, 399}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrion::test
