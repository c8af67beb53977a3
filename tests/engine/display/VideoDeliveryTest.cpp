#include "engine/display/support/DisplayScenes.h"
#include "engine/support/EngineRig.h"

#include "kit/FrameReport.h"
#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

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

// ---- Scenes --------------------------------------------------------------------------

WireMessage keyFrameRequest() { return WireMessage(MessageType::keyFrameRequest, 0, {}); }

// The screen tells when it got frame `number` and handed it to its video layer, on its clock.
WireMessage report(std::uint32_t number, std::uint64_t receivedMicros, std::uint64_t queuedMicros) {
    return FrameReport{number, receivedMicros, queuedMicros}.wireMessage();
}

// Runs to the next whole second, where the one-second tick writes the
// "mesure" line of the second that ended; returns that line.
std::string measuredSecond(EngineRig& rig) {
    const auto now = rig.dispatcher.clock().elapsed();
    const auto next = (now / 1s + 1) * std::chrono::nanoseconds(1s);
    const std::size_t before = rig.lines("mesure ").size();
    rig.advance(next - now);
    std::vector<std::string> lines = rig.lines("mesure ");
    EXPECT_EQ(lines.size(), before + 1);
    return lines.size() > before ? lines.back() : std::string();
}

class VideoDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { rig.start(); }

    // A display whose encoder the test scripts; nothing is sent yet.
    void scriptedDisplay() {
        rig.customEncoder = [this](int, int) -> std::unique_ptr<VideoEncoder> {
            return std::make_unique<KeptEncoder>(scripted);
        };
        linkScreen(rig);
        requestDisplay(rig);
        rig.screen().received.clear();
    }
    void frame(std::uint32_t number, std::uint64_t captureMicros = 0) {
        rig.source->emit(number, captureMicros ? captureMicros : 1000 * number);
        rig.run();
    }
    std::vector<std::string> video() { return rig.screen().video(); }

    EngineRig rig;
    std::shared_ptr<ScriptedEncoder> scripted = std::make_shared<ScriptedEncoder>();
    const VideoConfig configA{640, 480, {{1, 2, 3}}};
    const VideoConfig configB{640, 480, {{1, 2, 3}, {4, 5}}};
};

TEST_F(VideoDeliveryTest, TheConfigurationGoesBeforeTheFirstKeyFrameAndTheFirstFrameMakesTheSession) {
    // With the permission, a display without images would fail after 15 s.
    reportScreenRecording(rig, PermissionState::granted);
    linkScreen(rig);
    requestDisplay(rig);
    ASSERT_TRUE(rig.state().is(SessionState::Case::linked));
    frame(1);
    frame(2);

    EXPECT_EQ(video(), (std::vector<std::string>{"config 640x480", "key 1", "frame 2"}));
    EXPECT_EQ(rig.lines("vidéo : "),
              std::vector<std::string>{"vidéo : videoConfig envoyé (640 × 480, 1 jeux de paramètres)"});
    EXPECT_TRUE(rig.state().is(SessionState::Case::inSession));
    EXPECT_EQ(rig.lines("état : linked"), std::vector<std::string>{"état : linked(cable) → inSession(cable)"});
    const std::string second = measuredSecond(rig);
    EXPECT_THAT(second, HasSubstr("mesure cable : 2 images/s envoyées (1 clé, 0 sautées)"));
    EXPECT_THAT(second, HasSubstr("encodage médian 0.0 ms"));
    EXPECT_DOUBLE_EQ(rig.monitor->figures().framesPerSecond, 2);
    // The image came: the first-image watchdog lets the display be.
    rig.advance(15s);
    EXPECT_TRUE(rig.lines("affichage : ").empty());
    EXPECT_TRUE(rig.screen().sessionEnds().empty());
}

TEST_F(VideoDeliveryTest, EveryConfigurationChangeGoesWithAKeyFrameThatUsesIt) {
    scriptedDisplay();
    scripted->plan = {{configA, true}, {configA, false}, {configB, false}, {configB, true}, {configB, false}};
    for (std::uint32_t n = 1; n <= 5; ++n) frame(n);

    // Image 3 carries a configuration the screen does not have and is no key frame.
    EXPECT_EQ(video(),
              (std::vector<std::string>{"config 640x480", "key 1", "frame 2", "config 640x480", "key 4", "frame 5"}));
    std::vector<WireMessage> configs = rig.screen().of(MessageType::videoConfig);
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(VideoConfig::decode(configs[1].payload), configB);
    EXPECT_EQ(rig.lines("vidéo : ").back(), "vidéo : videoConfig envoyé (640 × 480, 2 jeux de paramètres)");

    // A report of the image never sent finds no capture time; one of a sent image does.
    rig.advance(600ms); // the clock estimate needs a ping answered
    const std::uint64_t now = rig.dispatcher.clock().monotonicMicros();
    rig.screenSays(report(3, now, now));
    rig.screenSays(report(4, now, now));
    const std::string second = measuredSecond(rig);
    EXPECT_THAT(second, HasSubstr("4 images/s envoyées (2 clé, 0 sautées)"));
    EXPECT_THAT(second, HasSubstr(", 1 rapports,"));
}

TEST_F(VideoDeliveryTest, AFrameThatCannotBeDecodedYetAsksForAKeyFrameAtOnce) {
    scriptedDisplay();
    scripted->plan = {{configA, false}};
    frame(1);
    EXPECT_TRUE(video().empty());
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
    EXPECT_EQ(scripted->keyFrameRequests, 1);
    // Also when no new image comes: the tenth-second tick encodes the last one again.
    scripted->plan = {{configA, true}};
    rig.advance(100ms);
    EXPECT_EQ(video(), (std::vector<std::string>{"config 640x480", "key 1"}));
}

TEST_F(VideoDeliveryTest, AfterARestartTheNewEncodersFirstKeyFrameBringsTheConfigurationAgain) {
    linkScreen(rig);
    showDisplay(rig);
    frame(2);
    rig.engine->choose(std::nullopt, DisplaySize::larger);
    rig.run();
    rig.screen().received.clear();
    // Until the new configuration is out, the screen's input waits.
    rig.screenSays(touchBegan(1));
    EXPECT_EQ(rig.lines("entrée : ignorée"),
              std::vector<std::string>{"entrée : ignorée hors affichage (1 événements)"});

    frame(1);
    EXPECT_EQ(video(), (std::vector<std::string>{"config 640x480", "key 1"}));
    rig.screenSays(touchBegan(2));
    rig.advance(1s);
    std::vector<std::string> summary = rig.lines("entrée : ");
    ASSERT_FALSE(summary.empty());
    EXPECT_THAT(summary.back(), HasSubstr("entrée : 1 événements reçus, numéros 1 à 2, 1 manquants"));
}

struct PressureCase {
    std::size_t pending;
    bool encoded;
    const char* second;
};

class BackPressureTest : public VideoDeliveryTest, public ::testing::WithParamInterface<PressureCase> {};

TEST_P(BackPressureTest, AnImageIsEncodedWhileAtMostFourMillionBytesWait) {
    auto shown = linkScreen(rig);
    requestDisplay(rig);
    frame(1);
    measuredSecond(rig);
    rig.screen().received.clear();
    shown.pipe.host->setPendingBytes(GetParam().pending);
    frame(2);

    if (GetParam().encoded) EXPECT_EQ(video(), std::vector<std::string>{"frame 2"});
    else EXPECT_TRUE(video().empty());
    EXPECT_THAT(measuredSecond(rig), HasSubstr(GetParam().second));
    // Once the link drained, a skipped image goes at the next tick; a sent one is not sent again.
    shown.pipe.host->setPendingBytes(0);
    rig.advance(100ms);
    EXPECT_EQ(video(), std::vector<std::string>{"frame 2"});
}

INSTANTIATE_TEST_SUITE_P(Limit, BackPressureTest,
                         ::testing::Values(PressureCase{0, true, "1 images/s envoyées (0 clé, 0 sautées)"},
                                           PressureCase{4'000'000, true, "1 images/s envoyées (0 clé, 0 sautées)"},
                                           PressureCase{4'000'001, false, "0 images/s envoyées (0 clé, 1 sautées)"}),
                         [](const auto& info) { return "pending" + std::to_string(info.param.pending); });

TEST_F(VideoDeliveryTest, ASkippedImageIsSentAgainOnceTheLinkDrainedAndATenthPassed) {
    auto shown = linkScreen(rig);
    requestDisplay(rig);
    frame(1);
    rig.screen().received.clear();
    shown.pipe.host->setPendingBytes(4'000'001);
    frame(2, 2000);

    rig.advance(100ms); // still full
    EXPECT_TRUE(video().empty());

    shown.pipe.host->setPendingBytes(4'000'000);
    rig.advance(100ms);
    EXPECT_EQ(video(), std::vector<std::string>{"frame 2"});
    // Stamped at the resend: the screen's delay counts from this encoding.
    const std::uint64_t resentAt = rig.dispatcher.clock().monotonicMicros();
    auto sent = VideoFrame::decode(rig.screen().of(MessageType::videoFrame)[0]);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->captureMicros, resentAt);
    // And the screen's report of it is measured from there too.
    rig.advance(400ms);
    rig.screenSays(report(2, resentAt + 5000, resentAt + 7000));
    const std::string second = measuredSecond(rig);
    EXPECT_THAT(second, HasSubstr(", 1 rapports, transit médian 5.0 ms, retard jusqu'à la couche vidéo médian 7.0"));
    // Nothing more to send once it went.
    EXPECT_EQ(video(), std::vector<std::string>{"frame 2"});
}

// A served key-frame request is answered by the tenth-second tick, once a
// tenth has passed since the image.
struct ServedCase {
    const char* name;
    std::chrono::milliseconds imageAt;
    std::chrono::milliseconds answeredAt;
};

class ServedKeyFrameTest : public VideoDeliveryTest, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(ServedKeyFrameTest, IsAnsweredAtTheFirstTickATenthAfterTheImage) {
    linkScreen(rig);
    showDisplay(rig);
    rig.advance(GetParam().imageAt);
    frame(2);
    rig.screen().received.clear();
    rig.advance(50ms - GetParam().imageAt);
    rig.screenSays(keyFrameRequest());

    for (auto tick = 100ms; tick <= 300ms; tick += 100ms) {
        rig.advance(100ms);
        SCOPED_TRACE(tick.count());
        // Once answered, nothing more until something asks again.
        if (tick < GetParam().answeredAt) EXPECT_TRUE(video().empty());
        else EXPECT_EQ(video(), std::vector<std::string>{"key 2"});
    }
}

INSTANTIATE_TEST_SUITE_P(Ticks, ServedKeyFrameTest,
                         ::testing::Values(ServedCase{"imageAtATick", 0ms, 100ms},
                                           ServedCase{"imageJustAfter", 1ms, 200ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoDeliveryTest, ADateSteppedBackDoesNotStallTheResend) {
    linkScreen(rig);
    showDisplay(rig);
    rig.advance(50ms);
    frame(2);
    rig.screen().received.clear();
    rig.screenSays(keyFrameRequest());
    rig.dispatcher.clock().stepDate(-std::chrono::hours(1));
    rig.advance(50ms);
    EXPECT_EQ(video(), std::vector<std::string>{"key 2"});
}

TEST_F(VideoDeliveryTest, AFreshImageBeforeTheTickTakesTheForcedKeyFrame) {
    linkScreen(rig);
    showDisplay(rig);
    frame(2);
    rig.screen().received.clear();
    rig.screenSays(keyFrameRequest());
    rig.advance(50ms);
    frame(3);
    rig.advance(200ms);
    EXPECT_EQ(video(), std::vector<std::string>{"key 3"});
}

struct RefusalCase {
    const char* name;
    std::vector<int> refusalsBetweenImages; // refusals, then one delivered image, and so on
    bool fails;
};

class EncoderRefusalTest : public VideoDeliveryTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EncoderRefusalTest, EndsTheDisplayOnlyAtTheFifthInARow) {
    const RefusalCase& c = GetParam();
    linkScreen(rig);
    showDisplay(rig);
    rig.capture.clear();
    std::uint32_t number = 2;
    for (std::size_t run = 0; run < c.refusalsBetweenImages.size(); ++run) {
        for (int i = 0; i < c.refusalsBetweenImages[run]; ++i) {
            rig.encoder->refuseNext(-12909);
            frame(number++);
        }
        if (run + 1 < c.refusalsBetweenImages.size()) frame(number++);
    }
    // One line for each run of refusals.
    EXPECT_EQ(rig.lines("encodeur : image refusée"),
              std::vector<std::string>(c.refusalsBetweenImages.size(), "encodeur : image refusée (code -12909)"));
    const std::string failed = "affichage : ÉCHEC, encodeur : 5 images refusées d'affilée (code -12909) ; "
                               "sessionEnd(failed) envoyé, l'écran virtuel est rendu";
    if (c.fails) {
        EXPECT_EQ(rig.lines("affichage : "), std::vector<std::string>{failed});
        EXPECT_EQ(rig.screen().sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
        EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
        EXPECT_FALSE(rig.monitor->displayRequested());
        // The next display counts afresh: one refusal ends nothing.
        requestDisplay(rig);
        frame(number++);
        rig.encoder->refuseNext(-12909);
        frame(number++);
        EXPECT_EQ(rig.lines("encodeur : image refusée").size(), 2u);
        EXPECT_EQ(rig.lines("affichage : ").size(), 1u);
        EXPECT_TRUE(rig.state().is(SessionState::Case::inSession));
    } else {
        EXPECT_TRUE(rig.lines("affichage : ").empty());
        EXPECT_TRUE(rig.screen().sessionEnds().empty());
        EXPECT_TRUE(rig.state().is(SessionState::Case::inSession));
        // Four in a row so far: the next refusal is the fifth.
        rig.encoder->refuseNext(-12909);
        frame(number++);
        EXPECT_EQ(rig.lines("affichage : "), std::vector<std::string>{failed});
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, EncoderRefusalTest,
                         ::testing::Values(RefusalCase{"fourThenOneThenFour", {4, 4}, false},
                                           RefusalCase{"five", {5}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoDeliveryTest, ARefusalOfAnEndedDisplayIsIgnored) {
    linkScreen(rig);
    showDisplay(rig);
    rig.encoder->refuseNext(-12909);
    rig.source->emit(2, 2000); // the refusal is on its way to the engine queue
    rig.engine->stopDisplayFromMac();
    rig.run();
    EXPECT_TRUE(rig.lines("encodeur : image refusée").empty());
}

TEST_F(VideoDeliveryTest, AFrameCountsItsPayloadAndTheFrameHeader) {
    scriptedDisplay();
    scripted->plan = {{configA, true, 988}}; // 12 header bytes + 988 = 1,000
    frame(1);
    EXPECT_THAT(measuredSecond(rig), HasSubstr("encodage médian 1.5 ms"));
    // 1,000 bytes and the 8 of the wire's own header.
    EXPECT_DOUBLE_EQ(rig.monitor->figures().megabitsPerSecond, 1008 * 8 / 1'000'000.0);
}

// How a test leaves the link or display the old stream's images were made for.
struct EarlierCase {
    const char* name;
    void (*moveOn)(EngineRig& rig, EngineRig::Linked& linked);
};

class EarlierOutputTest : public VideoDeliveryTest, public ::testing::WithParamInterface<EarlierCase> {};

TEST_P(EarlierOutputTest, IsIgnored) {
    auto linked = linkScreen(rig);
    requestDisplay(rig);
    frame(1);
    FrameSource::FrameHandler oldStream = rig.source->frameHandler();
    GetParam().moveOn(rig, linked);
    requestDisplay(rig);
    rig.screen().received.clear();

    oldStream(SourceFrame{std::make_shared<PixelBuffer>(640, 480), 5, 5000});
    rig.run();
    EXPECT_TRUE(video().empty());
    // The new stream's images go out.
    frame(6);
    EXPECT_EQ(video(), (std::vector<std::string>{"config 640x480", "key 6"}));
}

INSTANTIATE_TEST_SUITE_P(Moves, EarlierOutputTest,
                         ::testing::Values(EarlierCase{"display",
                                                       [](EngineRig& rig, EngineRig::Linked&) {
                                                           rig.engine->stopDisplayFromMac();
                                                           rig.run();
                                                       }},
                                           EarlierCase{"link",
                                                       [](EngineRig& rig, EngineRig::Linked& linked) {
                                                           linked.pipe.screen->close();
                                                           rig.run();
                                                           linked = linkScreen(rig);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RecentCase {
    const char* name;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint32_t> gone;
    std::vector<std::uint32_t> kept;
};

class RecentCapturesTest : public VideoDeliveryTest, public ::testing::WithParamInterface<RecentCase> {};

TEST_P(RecentCapturesTest, KeepsTheLastSixHundredFramesSent) {
    scriptedDisplay();
    scripted->plan.push_back({configA, true});
    for (std::size_t i = 1; i < GetParam().numbers.size(); ++i) scripted->plan.push_back({configA, false});
    for (std::uint32_t number : GetParam().numbers) frame(number, 1'000'000 + number);
    ASSERT_EQ(rig.screen().of(MessageType::videoFrame).size(), GetParam().numbers.size());
    measuredSecond(rig); // also lets a ping be answered, for the clock estimate

    // Reports of frames whose capture time went find nothing to measure against.
    std::uint64_t now = rig.dispatcher.clock().monotonicMicros();
    for (std::uint32_t number : GetParam().gone) rig.screenSays(report(number, now, now));
    EXPECT_THAT(measuredSecond(rig), HasSubstr(", 0 rapports,"));
    now = rig.dispatcher.clock().monotonicMicros();
    for (std::uint32_t number : GetParam().kept) rig.screenSays(report(number, now, now));
    EXPECT_THAT(measuredSecond(rig), HasSubstr(", " + std::to_string(GetParam().kept.size()) + " rapports,"));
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

INSTANTIATE_TEST_SUITE_P(Numbers, RecentCapturesTest,
                         ::testing::Values(RecentCase{"sixHundred", run(1, 600), {}, {1, 600}},
                                           RecentCase{"sixHundredAndOne", run(1, 601), {1}, {2, 601}},
                                           // Skipped images leave gaps: the entry 600 back goes when it is there,
                                           // else the one furthest behind.
                                           RecentCase{"gaps",
                                                      join(run(1, 600), {602, 700, 1000, 5000}),
                                                      {1, 2, 100, 400},
                                                      {3, 99, 101, 600, 5000}},
                                           RecentCase{"sparse", run(1, 2000, 7), {1, 8}, {1 + 1999 * 7}},
                                           // Numbers wrap from 4,294,967,295 to 0.
                                           RecentCase{"wrapping",
                                                      join(run(4294967000u, 296), run(0, 400)),
                                                      run(4294967000u, 96),
                                                      {4294967096u, 4294967295u, 0, 399}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrion::test
