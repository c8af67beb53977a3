/*
 * Checks what the engine does on its one-second tick: it turns the counters of a SecondOfSession
 * into a log line and published figures, gives up a search that lasts too long, asks for the input
 * permission and writes the input summary. The first tests call the formatting functions directly
 * with hand-made seconds. The later ones drive an engine through a rig whose clock moves on
 * advance(), and play the screen's messages between two ticks, so the order of captures, reports
 * and advances decides which second counts them.
 */
#include "engine/support/SmallDisplay.h"
#include "engine/support/EngineRig.h"

#include "kit/InputEvent.h"
#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using Sample = ClockOffsetEstimator::Sample;

// The lists are out of order, so taking a median needs an ordering first: delays of 10, 20, 30 and
// 40 ms give 30 as median and 40 as p95, and transits of 7 and 9 ms give 9. The 1,250,000 bytes
// times 8 make 10 Mbit for the one second.
SecondOfSession workedSecond() {
    SecondOfSession s;
    s.framesSent = 60;
    s.bytesSent = 1'250'000;
    s.keyFrames = 1;
    s.framesSkipped = 2;
    s.encodeMicros = {5000, 3000, 4000};
    s.delayMicros = {40'000, 10'000, 30'000, 20'000};
    s.transitMicros = {7000, 9000};
    s.framesReported = 4;
    return s;
}

const std::string workedLine =
    "mesure cable : 60 images/s envoyées (1 clé, 2 sautées), 10.00 Mbit/s, encodage médian 4.0 ms, 4 rapports, "
    "transit médian 9.0 ms, retard jusqu'à la couche vidéo médian 30.0 p95 40.0 max 40.0 ms, aller-retour 12345 "
    "µs, décalage d'horloge -678 µs";

// A median with no values prints as a question mark, and a missing clock estimate as a round trip
// of -1 µs with an offset of 0.
const std::string emptyLine =
    "mesure wifi : 0 images/s envoyées (0 clé, 0 sautées), 0.00 Mbit/s, encodage médian ? ms, 0 rapports, transit "
    "médian ? ms, retard jusqu'à la couche vidéo médian ? p95 ? max ? ms, aller-retour -1 µs, décalage d'horloge 0 "
    "µs";

// The line keeps the round trip in microseconds, 12345, while the figures hold it in milliseconds,
// 12.345.
TEST(MeasureLine, WorkedFigures) {
    EXPECT_EQ(HostEngine::measureLine(LinkKind::cable, workedSecond(), Sample{12345, -678}), workedLine);
    SessionFigures f = HostEngine::figures(workedSecond(), Sample{12345, -678});
    EXPECT_EQ(f, (SessionFigures{60, 10, 0, 12.345, 30}));
}

TEST(MeasureLine, EmptyListsAndNoEstimate) {
    EXPECT_EQ(HostEngine::measureLine(LinkKind::wifi, SecondOfSession{}, std::nullopt), emptyLine);
    EXPECT_EQ(HostEngine::figures(SecondOfSession{}, std::nullopt), SessionFigures{});
}

// Only the two lists are emptied; framesReported stays 4. The line shows the delays as unknown,
// whereas the figures have no such mark and fall back to 0.
TEST(MeasureLine, NoFrameReportLeavesTheDelaysUnknown) {
    SecondOfSession s = workedSecond();
    s.delayMicros.clear();
    s.transitMicros.clear();
    std::string line = HostEngine::measureLine(LinkKind::cable, s, std::nullopt);
    EXPECT_NE(line.find("transit médian ? ms, retard jusqu'à la couche vidéo médian ? p95 ? max ? ms, "
                        "aller-retour -1 µs, décalage d'horloge 0 µs"),
              std::string::npos)
        << line;
    SessionFigures f = HostEngine::figures(s, std::nullopt);
    EXPECT_EQ(f.delayMillis, 0);
    EXPECT_EQ(f.roundTripMillis, 0);
}

// Each expected value sits at index count times q, rounded down, in the sorted list. For 100
// values and 0.95 that is index 95, the value 96; for 20 values it is index 19, the largest. An
// empty list gives no value.
TEST(MeasureLine, Percentiles) {
    struct Case {
        std::vector<double> values;
        double q;
        std::optional<double> expected;
    };
    std::vector<double> twenty, hundred;
    for (int i = 1; i <= 20; ++i) twenty.push_back(i);
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    const Case cases[] = {
        {{}, 0.5, std::nullopt}, {{5}, 0.95, 5},      {{4, 1, 3, 2}, 0.5, 3}, // the upper middle of an even count
        {{4, 1, 3, 2}, 0.95, 4}, {{3, 1, 2}, 0.5, 2}, {twenty, 0.95, 20},     // up to 20 values: the largest
        {hundred, 0.95, 96},     {hundred, 0.5, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.values.size() << " values, q " << c.q);
        EXPECT_EQ(HostEngine::percentile(c.values, c.q), c.expected);
    }
}

// Decimals stay points whatever the process locale says.
TEST(MeasureLine, FrenchLocaleKeepsThePoint) {
    // The spelling of the locale differs between systems, and std::locale throws
    // std::runtime_error for a name it does not know, so each is tried in turn.
    const char* names[] = {"fr_FR.UTF-8", "fr_FR.utf8"};
    std::locale previous;
    // Copied into a string, because a later setlocale call may overwrite the buffer it returns.
    std::string cPrevious = std::setlocale(LC_ALL, nullptr);
    bool set = false;
    for (const char* name : names) {
        try {
            std::locale::global(std::locale(name));
            std::setlocale(LC_ALL, name);
            set = true;
            break;
        } catch (const std::runtime_error&) {
        }
    }
    if (!set) GTEST_SKIP() << "no fr_FR.UTF-8 locale on this machine (package locales-all)";
    std::string line = HostEngine::measureLine(LinkKind::cable, workedSecond(), Sample{12345, -678});
    // Both locales are process-wide, so they are put back before the check and later tests format
    // as before.
    std::locale::global(previous);
    std::setlocale(LC_ALL, cPrevious.c_str());
    EXPECT_EQ(line, workedLine);
}

// A frame as it went on the wire: its payload and the wire header.
std::int64_t frameBytes(const WireMessage& frame) {
    return static_cast<std::int64_t>(frame.payload.size() + ProtocolV1::headerSize);
}

WireMessage touch(std::uint32_t sequence) {
    InputEvent::Encoded encoded = InputEvent(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}).encode({sequence, 0});
    return WireMessage(encoded.type, 0, encoded.payload);
}

// The screen answers every ping at once on the same clock: the estimate is zero.
const Sample sameClock{0, 0};

// The clock stands still while images are captured, so encoding takes 0 µs and the expected lists
// can be written by hand. Delays of 40 and 10 ms have 40 as their upper median, transits of 7 and
// 9 ms have 9.
TEST(OneSecondTickTest, InSessionTheCountersArePublishedAndLoggedOnce) {
    EngineRig rig;
    rig.start();
    auto linked = displayOn(rig, LinkKind::wifi);
    captureImage(rig, 1);
    ASSERT_EQ(rig.state(), SessionState::inSession(LinkKind::wifi));
    rig.advance(1s); // the second that brought the session up
    rig.capture.clear();
    const std::size_t before = rig.screen().of(MessageType::videoFrame).size();

    // One second's work: an image skipped while the link is full, two sent
    // (the second a key frame), and the screen's reports of both.
    linked.pipe.host->setPendingBytes(linkFull);
    // Skipped rather than kept for later: it counts in framesSkipped and adds no frame, so two
    // frames and not three are expected below.
    captureImage(rig, 2);
    linked.pipe.host->setPendingBytes(0);
    // Read just before the capture, with the clock at rest, this serves as the image's capture
    // time. The report's two times are offsets from it: 7,000 µs of transit and 40,000 µs of whole
    // delay.
    const std::uint64_t third = rig.dispatcher.clock().monotonicMicros();
    captureImage(rig, 3);
    // Has to come before the fourth capture, which then goes out as the one key frame counted
    // below.
    rig.encoder->requestKeyFrame();
    const std::uint64_t fourth = rig.dispatcher.clock().monotonicMicros();
    captureImage(rig, 4);
    rig.screenSays(FrameReport{3, third + 7000, third + 40'000}.wireMessage());
    rig.screenSays(FrameReport{4, fourth + 9000, fourth + 10'000}.wireMessage());
    auto frames = rig.screen().of(MessageType::videoFrame);
    ASSERT_EQ(frames.size(), before + 2);

    SecondOfSession worked;
    worked.framesSent = 2;
    worked.bytesSent = frameBytes(frames[before]) + frameBytes(frames[before + 1]);
    worked.keyFrames = 1;
    worked.framesSkipped = 1;
    worked.encodeMicros = {0, 0};
    worked.delayMicros = {40'000, 10'000};
    worked.transitMicros = {7000, 9000};
    worked.framesReported = 2;

    rig.advance(1s);
    EXPECT_EQ(rig.lines("mesure "),
              std::vector<std::string>{HostEngine::measureLine(LinkKind::wifi, worked, sameClock)});
    EXPECT_EQ(rig.monitor->figures(), HostEngine::figures(worked, sameClock));

    // The next second counts afresh.
    rig.advance(1s);
    auto lines = rig.lines("mesure ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], HostEngine::measureLine(LinkKind::wifi, SecondOfSession{}, sameClock));
    EXPECT_EQ(rig.monitor->figures(), HostEngine::figures(SecondOfSession{}, sameClock));
}

// Image 2 is counted while in session, but at the tick the state is only linked: no line is
// written, the published figures stay as they were, and the counters are dropped. Had they been
// kept, the next session's line would say 2 images instead of 1.
TEST(OneSecondTickTest, LinkedButNotInSessionTheCountersAreDroppedSilently) {
    EngineRig rig;
    rig.start();
    displayOn(rig);
    captureImage(rig, 1);
    rig.advance(1s);
    rig.capture.clear();

    // An image goes out, then the screen ends the display within the same second.
    captureImage(rig, 2);
    rig.screenSays(SessionEnd{SessionEndReason::user}.wireMessage());
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    const SessionFigures figures = rig.monitor->figures();
    rig.advance(1s);
    EXPECT_TRUE(rig.lines("mesure ").empty());
    EXPECT_EQ(rig.monitor->figures(), figures);

    // What that second counted is gone: the next session's second holds its own image only.
    rig.screenSays(smallRequest().wireMessage());
    captureImage(rig, 3);
    rig.advance(1s);
    auto lines = rig.lines("mesure ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("mesure cable : 1 images/s envoyées (1 clé, 0 sautées)")) << lines[0];
}

// The limit is 15 s with the cable enabled and 20 s without, and only going past it counts: a
// cable search is still on at 15 s and lost at 16 s. With displayOnRequest the same wait leaves it
// searching. A lost search starts again 5 s later, hence still lost after 4 s more.
TEST(OneSecondTickTest, SearchingTooLongIsLostOnlyWhenNotWaitingForARequest) {
    struct Case {
        bool cable;
        bool displayOnRequest;
        bool lost;
    };
    const Case cases[] = {{true, false, true}, {false, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cable " << c.cable << " on request " << c.displayOnRequest);
        EngineRig rig;
        HostEngine::Options options = rig.options();
        options.cableEnabled = c.cable;
        options.displayOnRequest = c.displayOnRequest;
        rig.start(options);
        const int limit = c.cable ? 15 : 20;
        rig.advance(std::chrono::seconds(limit));
        EXPECT_EQ(rig.state(), SessionState::searching()) << "exactly at the limit is not past it";
        rig.advance(1s);
        if (!c.lost) {
            EXPECT_EQ(rig.state(), SessionState::searching());
            continue;
        }
        EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
        // The loss is dated: the search takes up again after its pause.
        rig.advance(4s);
        EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
        rig.advance(1s);
        EXPECT_EQ(rig.state(), SessionState::searching());
    }
}

// The request depends on a frame report, not on time passed or an image sent, and is made on the
// tick after that report. Each stage runs past a tick, so a request made too early would be
// counted.
TEST(OneSecondTickTest, InputIsRequestedOnceAfterTheFirstFrameReport) {
    EngineRig rig;
    HostEngine::Options options = rig.options();
    options.inputRequestAfterFirstFrame = true;
    rig.start(options);
    rig.advance(3s);
    EXPECT_EQ(rig.permissions->postRequests, 0) << "no request before the first frame";

    displayOn(rig);
    captureImage(rig, 1);
    rig.advance(1s);
    EXPECT_EQ(rig.permissions->postRequests, 0) << "an image sent is not yet an image shown";

    reportShown(rig, 1);
    rig.permissions->postRequestAnswer = true;
    rig.capture.clear();
    rig.advance(1s);
    EXPECT_EQ(rig.permissions->postRequests, 1);
    EXPECT_EQ(rig.lines("toucher : "),
              (std::vector<std::string>{"toucher : autorisation demandée après la première image, "
                                        "CGRequestPostEventAccess() rend true",
                                        "toucher : autorisation accordée, l'entrée devient réelle (même processus, "
                                        "sans relance)"}));

    rig.capture.clear();
    // The ticks that follow notice the withdrawal and log it, yet they do not ask again.
    rig.permissions->postAllowed = false;
    rig.advance(5s);
    EXPECT_EQ(rig.permissions->postRequests, 1) << "never a second request";
    EXPECT_EQ(rig.lines("toucher : "),
              std::vector<std::string>{"toucher : autorisation retirée, l'entrée repasse à blanc"});
}

// The touch falls halfway between two ticks. The first tick after it finds 0.5 s of quiet and
// writes nothing; the next finds 1.5 s and writes the summary.
TEST(OneSecondTickTest, TheInputSummaryWaitsForASecondOfQuiet) {
    EngineRig rig;
    rig.start();
    displayOn(rig);
    captureImage(rig, 1);
    rig.advance(500ms);
    rig.screenSays(touch(1));
    rig.advance(500ms); // tick at 1 s: only half a second of quiet
    EXPECT_TRUE(rig.lines("entrée : 1 événements reçus").empty());
    rig.advance(1s);
    auto lines = rig.lines("entrée : 1 événements reçus");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("entrée : 1 événements reçus, numéros 1 à 1, 0 manquants")) << lines[0];
    rig.advance(2s);
    EXPECT_EQ(rig.lines("entrée : 1 événements reçus").size(), 1u) << "written once";
}

// The rig is linked but no display is started, so the touch is counted as ignored and gets no
// summary, even after three quiet seconds.
TEST(OneSecondTickTest, InputOutsideADisplayIsCountedAndNeverSummedUp) {
    EngineRig rig;
    rig.start();
    rig.link();
    rig.screenSays(touch(1));
    rig.advance(3s);
    EXPECT_EQ(rig.lines("entrée : ignorée"),
              std::vector<std::string>{"entrée : ignorée hors affichage (1 événements)"});
    for (const auto& line : rig.lines("entrée : ")) EXPECT_EQ(line.find("événements reçus"), std::string::npos) << line;
}

} // namespace
} // namespace kestrion::test
