#include "engine/core/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using Sample = ClockOffsetEstimator::Sample;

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

const std::string emptyLine =
    "mesure wifi : 0 images/s envoyées (0 clé, 0 sautées), 0.00 Mbit/s, encodage médian ? ms, 0 rapports, transit "
    "médian ? ms, retard jusqu'à la couche vidéo médian ? p95 ? max ? ms, aller-retour -1 µs, décalage d'horloge 0 "
    "µs";

TEST(MeasureLine, WorkedFigures) {
    EXPECT_EQ(HostEngine::measureLine(LinkKind::cable, workedSecond(), Sample{12345, -678}), workedLine);
    SessionFigures f = HostEngine::figures(workedSecond(), Sample{12345, -678});
    EXPECT_EQ(f, (SessionFigures{60, 10, 0, 12.345, 30}));
}

TEST(MeasureLine, EmptyListsAndNoEstimate) {
    EXPECT_EQ(HostEngine::measureLine(LinkKind::wifi, SecondOfSession{}, std::nullopt), emptyLine);
    EXPECT_EQ(HostEngine::figures(SecondOfSession{}, std::nullopt), SessionFigures{});
}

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
        {{}, 0.5, std::nullopt},
        {{5}, 0.95, 5},
        {{4, 1, 3, 2}, 0.5, 3},   // the upper middle of an even count
        {{4, 1, 3, 2}, 0.95, 4},
        {{3, 1, 2}, 0.5, 2},
        {twenty, 0.95, 20},       // up to 20 values: the largest
        {hundred, 0.95, 96},
        {hundred, 0.5, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.values.size() << " values, q " << c.q);
        EXPECT_EQ(HostEngine::percentile(c.values, c.q), c.expected);
    }
}

// Decimals stay points whatever the process locale says.
TEST(MeasureLine, FrenchLocaleKeepsThePoint) {
    const char* names[] = {"fr_FR.UTF-8", "fr_FR.utf8"};
    std::locale previous;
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
    std::locale::global(previous);
    std::setlocale(LC_ALL, cPrevious.c_str());
    EXPECT_EQ(line, workedLine);
}

class OneSecondTickTest : public EngineFixture {};

TEST_F(OneSecondTickTest, InSessionTheCountersArePublishedAndLoggedOnce) {
    HostEngine::Options options = quiet();
    options.displayOnRequest = true;
    start(options);
    connect(LinkKind::wifi);
    moveTo(SessionState::inSession(LinkKind::wifi));
    engine->second = workedSecond();
    capture.clear();

    dispatcher.advance(1s);
    auto lines = linesStartingWith("mesure ");
    ASSERT_EQ(lines.size(), 1u);
    // No pong yet: no estimate.
    EXPECT_EQ(lines[0], HostEngine::measureLine(LinkKind::wifi, workedSecond(), std::nullopt));
    EXPECT_EQ(monitor->figures(), HostEngine::figures(workedSecond(), std::nullopt));
    EXPECT_EQ(engine->second.framesSent, 0);
    EXPECT_TRUE(engine->second.delayMicros.empty());

    // The next second counts afresh.
    dispatcher.advance(1s);
    lines = linesStartingWith("mesure ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], HostEngine::measureLine(LinkKind::wifi, SecondOfSession{}, std::nullopt));
}

TEST_F(OneSecondTickTest, LinkedButNotInSessionTheCountersAreDroppedSilently) {
    HostEngine::Options options = quiet();
    options.displayOnRequest = true;
    start(options);
    connect(LinkKind::cable);
    moveTo(SessionState::linked(LinkKind::cable));
    monitor->updateFigures(SessionFigures{1, 2, 0, 3, 4});
    engine->second = workedSecond();
    dispatcher.advance(1s);
    EXPECT_TRUE(linesStartingWith("mesure ").empty());
    EXPECT_EQ(engine->second.framesSent, 0);
    EXPECT_EQ(monitor->figures(), (SessionFigures{1, 2, 0, 3, 4}));
}

TEST_F(OneSecondTickTest, SearchingTooLongIsLostOnlyWhenNotWaitingForARequest) {
    struct Case {
        bool cable;
        bool displayOnRequest;
        std::optional<int> lostAfter; // seconds
    };
    const Case cases[] = {{true, false, 16}, {false, false, 21}, {true, true, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cable " << c.cable << " on request " << c.displayOnRequest);
        SetUp();
        HostEngine::Options options = quiet();
        options.cableEnabled = c.cable;
        options.displayOnRequest = c.displayOnRequest;
        start(options);
        int limit = c.cable ? 15 : 20;
        dispatcher.advance(std::chrono::seconds(limit));
        EXPECT_EQ(engine->machine.state, SessionState::searching()) << "exactly at the limit is not past it";
        dispatcher.advance(1s);
        if (c.lostAfter) {
            EXPECT_EQ(engine->machine.state, SessionState::lost(LossReason::timeout));
            EXPECT_TRUE(engine->lostAt);
        } else {
            EXPECT_EQ(engine->machine.state, SessionState::searching());
        }
    }
}

TEST_F(OneSecondTickTest, InputIsRequestedOnceAfterTheFirstFrameReport) {
    HostEngine::Options options = quiet();
    options.displayOnRequest = true;
    options.inputRequestAfterFirstFrame = true;
    start(options);
    dispatcher.advance(3s);
    EXPECT_EQ(permissions->postRequests, 0) << "no request before the first frame";

    engine->firstFrameReported = true;
    permissions->postRequestAnswer = true;
    capture.clear();
    dispatcher.advance(1s);
    EXPECT_EQ(permissions->postRequests, 1);
    EXPECT_TRUE(engine->inputGranted);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "toucher : autorisation demandée après la première image, "
                                   "CGRequestPostEventAccess() rend true",
                                   "toucher : autorisation accordée, l'entrée devient réelle (même processus, "
                                   "sans relance)"}));

    capture.clear();
    permissions->postAllowed = false;
    dispatcher.advance(5s);
    EXPECT_EQ(permissions->postRequests, 1) << "never a second request";
    EXPECT_FALSE(engine->inputGranted);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"toucher : autorisation retirée, l'entrée repasse à blanc"});
}

TEST_F(OneSecondTickTest, TheInputSummaryWaitsForASecondOfQuietAndAnInjector) {
    HostEngine::Options options = quiet();
    options.displayOnRequest = true;
    start(options);
    dispatcher.advance(500ms);
    engine->inputSummaryAt = dispatcher.clock().now();
    dispatcher.advance(500ms); // tick at 1 s: only half a second of quiet
    EXPECT_TRUE(engine->inputSummaryAt);
    dispatcher.advance(1s); // no injector: the time stays set
    EXPECT_TRUE(engine->inputSummaryAt);

    engine->injector = std::make_unique<InputInjector>(InputInjector::Mode::inactive, InputInjector::Environment{});
    const std::string summary = engine->injector->summary();
    capture.clear();
    dispatcher.advance(1s);
    EXPECT_FALSE(engine->inputSummaryAt);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{summary});
    dispatcher.advance(2s);
    EXPECT_EQ(capture.lines().size(), 1u) << "written once";
}

} // namespace
} // namespace kestrion::test
