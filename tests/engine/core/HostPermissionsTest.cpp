/*
 * Checks how the permission model turns the desktop's answers and four stored flags into one state
 * for screen recording and one for input. The fixture builds models over a fake backend, in-memory
 * defaults and a manual dispatcher, so timer ticks and queued content queries happen only when a
 * test advances or drains that dispatcher. Flags and backend settings live in the fixture and
 * outlast a model, so a second model starts from what the first one stored. The usual order is to
 * set flags, create the model, start its timer, clear the captured log and then move time.
 */
#include "Kestrion/engine/HostPermissions.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrion {
namespace {

using namespace std::chrono_literals;
using P = PermissionState;

// These are storage keys. The fields of the same name in Initial are booleans, so c.srAsked is a
// table value while a bare srAsked is a key.
constexpr const char* srAsked = HostPermissions::screenRecordingAskedKey;
constexpr const char* srWas = HostPermissions::screenRecordingWasGrantedKey;
constexpr const char* inAsked = HostPermissions::inputAskedKey;
constexpr const char* inWas = HostPermissions::inputWasGrantedKey;

constexpr const char* closingLine =
    "autorisations : l'accord de l'écran n'est plus relu chaque seconde (deux minutes écoulées) ; il le sera "
    "au retour au premier plan ou à une nouvelle demande d'affichage";

class HostPermissionsTest : public ::testing::Test {
protected:
    // Each call gives a new model over the same fixture state. Defaults, clock, main queue and log
    // go in as raw pointers, so the model must not be used once the fixture, or a log passed in by
    // a test, is gone.
    std::shared_ptr<HostPermissions> make(LineLog* log = nullptr) {
        HostPermissions::Environment env;
        env.backend = backend;
        env.defaults = &defaults;
        env.clock = &dispatcher.clock();
        env.main = &dispatcher.main();
        env.log = log ? log : &test::journal();
        env.timerQueue = timerQueue;
        env.probeQueue = probeQueue;
        return HostPermissions::create(env);
    }
    // Needed between the rows of a table: a model that becomes granted stores its flag, and the
    // next row would start from it.
    void clearFlags() {
        for (const char* key : {srAsked, srWas, inAsked, inWas}) defaults.remove(key);
    }
    bool stored(const char* key) const { return defaults.boolean(key).value_or(false); }
    std::size_t count(const std::string& line) const {
        auto lines = capture.lines();
        return std::size_t(std::count(lines.begin(), lines.end(), line));
    }

    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    // Members are initialised in declaration order, so the dispatcher has to stay above the two
    // queues it makes.
    std::shared_ptr<DispatchQueue> timerQueue = dispatcher.queue("main.timer");
    std::shared_ptr<DispatchQueue> probeQueue = dispatcher.queue("kestrion.autorisations");
    std::shared_ptr<FakePermissionBackend> backend = std::make_shared<FakePermissionBackend>();
    MemoryDefaults defaults;
};

struct Initial {
    bool capture, srAsked, srWas;
    bool post, inAsked, inWas;
    P screen, input;
    bool probeWindow;
};

// The rows give these rules. A screen that may be captured is granted whatever is stored;
// otherwise the was-granted flag gives revoked, even with no asked flag, then the asked flag gives
// denied, and neither gives unknown. Input looks at its asked flag first: without it the state is
// unknown even when posting is allowed. The probe window is open exactly when the screen was asked
// for and is refused, so the row with only srWas set is revoked with no window.
TEST_F(HostPermissionsTest, InitialStatesFollowTheDesktopAndTheStoredFlags) {
    const Initial cases[] = {
        // First launch, nothing stored, the desktop refuses both.
        {false, false, false, false, false, false, P::unknown, P::unknown, false},
        {true, false, false, false, false, false, P::granted, P::unknown, false},
        {false, false, true, false, false, false, P::revoked, P::unknown, false},
        {false, true, false, false, false, false, P::denied, P::unknown, true},
        {false, true, true, false, false, false, P::revoked, P::unknown, true},
        {true, true, true, false, false, false, P::granted, P::unknown, false},
        // Posting allowed but never asked: still unknown.
        {false, false, false, true, false, true, P::unknown, P::unknown, false},
        {false, false, false, true, true, false, P::unknown, P::granted, false},
        {false, false, false, false, true, false, P::unknown, P::denied, false},
        {false, false, false, false, true, true, P::unknown, P::revoked, false},
    };
    for (const Initial& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capture " << c.capture << " asked " << c.srAsked << " was " << c.srWas
                                          << " post " << c.post << " asked " << c.inAsked << " was " << c.inWas);
        clearFlags();
        if (c.srAsked) defaults.set(srAsked, true);
        if (c.srWas) defaults.set(srWas, true);
        if (c.inAsked) defaults.set(inAsked, true);
        if (c.inWas) defaults.set(inWas, true);
        backend->captureAllowed = c.capture;
        backend->postAllowed = c.post;
        capture.clear();

        auto model = make();
        EXPECT_EQ(model->screenRecording().value(), c.screen);
        EXPECT_EQ(model->input().value(), c.input);
        EXPECT_EQ(model->probeUntil().has_value(), c.probeWindow);
        // A grant seen at creation is stored at once. For input it counts only together with the
        // asked flag: posting allowed with nothing asked leaves inWas as it was.
        EXPECT_EQ(stored(srWas), c.srWas || c.capture);
        EXPECT_EQ(stored(inWas), c.inWas || (c.post && c.inAsked));
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"autorisations : enregistrement de l'écran " +
                                                            std::string(rawValue(c.screen)) + ", toucher " +
                                                            std::string(rawValue(c.input))});
        // Nothing else is asked of the desktop at creation.
        EXPECT_EQ(backend->captureRequests, 0);
        EXPECT_EQ(backend->postRequests, 0);
    }
}

// A log that is no MeasurementLog: what reaches it was handed to the model.
struct RecordingLog final : LineLog {
    std::vector<std::string> lines;
    void write(const std::string& line) override { lines.push_back(line); }
};

TEST_F(HostPermissionsTest, LinesGoToTheLogItIsGivenAndNowhereElse) {
    RecordingLog own;
    auto model = make(&own);
    model->requestScreenRecording();
    ASSERT_FALSE(own.lines.empty());
    // With position 0, rfind can match only at the start of the line, which makes it a prefix
    // test.
    EXPECT_EQ(own.lines.front().rfind("autorisations : enregistrement de l'écran ", 0), 0u) << own.lines.front();
    EXPECT_EQ(std::count_if(own.lines.begin(), own.lines.end(),
                            [](const std::string& l) {
                                return l.rfind("autorisations : enregistrement de l'écran demandé, ", 0) == 0;
                            }),
              1);
    EXPECT_TRUE(capture.lines().empty()) << "no line went to the process's engine log";
}

// The re-read must not promote input on its own: posting is allowed for five seconds, yet the
// state stays unknown and no flag is stored. The request sets the asked flag, and its answer of
// true then gives granted and the second flag.
TEST_F(HostPermissionsTest, InputAllowedButNeverAskedBecomesGrantedOnlyWhenRequested) {
    backend->postAllowed = true;
    auto model = make();
    model->startTimer();
    std::vector<P> seen;
    auto subscription = model->input().subscribe([&](const P& s) { seen.push_back(s); });
    dispatcher.advance(5s);
    EXPECT_EQ(model->input().value(), P::unknown);
    EXPECT_FALSE(stored(inWas));

    capture.clear();
    backend->postRequestAnswer = true;
    model->requestInput();
    EXPECT_EQ(model->input().value(), P::granted);
    EXPECT_TRUE(stored(inAsked));
    EXPECT_TRUE(stored(inWas));
    EXPECT_EQ(seen, (std::vector<P>{P::unknown, P::granted}));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"autorisations : toucher demandé, CGRequestPostEventAccess() rend true",
                                        "autorisations : toucher granted"}));
}

TEST_F(HostPermissionsTest, InputIsReReadEverySecondOnceAsked) {
    // Set before the model is made, which reads the flags at creation: asked and allowed starts it
    // at granted.
    defaults.set(inAsked, true);
    backend->postAllowed = true;
    auto model = make();
    model->startTimer();
    model->startTimer(); // a second call arms nothing more
    std::vector<P> seen;
    auto subscription = model->input().subscribe([&](const P& s) { seen.push_back(s); });
    capture.clear();

    backend->postAllowed = false;
    dispatcher.advance(999ms);
    EXPECT_EQ(model->input().value(), P::granted) << "the first re-read comes one second after the start";
    dispatcher.advance(1ms);
    EXPECT_EQ(model->input().value(), P::revoked);
    // Goes from 1 s to 4 s with posting still refused; the next second brings the grant back at 5
    // s. Subscribers get three values: the one given on subscription and one for each change.
    dispatcher.advance(3s); // unchanged: no more publication, no more lines
    backend->postAllowed = true;
    dispatcher.advance(1s);
    EXPECT_EQ(seen, (std::vector<P>{P::granted, P::revoked, P::granted}));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"autorisations : toucher revoked", "autorisations : toucher granted"}));
}

// The asked flag with a refusing desktop opens the 120 s window at creation. The ticks from 1 s to
// 119 s send one content query each, 119 in all; the tick at 120 s finds the window over, sends
// none, writes the closing line and empties probeUntil().
TEST_F(HostPermissionsTest, ProbesRunEverySecondForTwoMinutesAndTheClosingLineIsWrittenOnce) {
    defaults.set(srAsked, true);
    auto model = make();
    ASSERT_TRUE(model->probeUntil());
    model->startTimer();
    capture.clear();

    dispatcher.advance(119s);
    EXPECT_EQ(backend->contentQueries, 119);
    EXPECT_EQ(count(closingLine), 0u);
    dispatcher.advance(1s); // exactly 120 s: the window is over
    EXPECT_EQ(backend->contentQueries, 119);
    EXPECT_EQ(count(closingLine), 1u);
    EXPECT_FALSE(model->probeUntil());
    dispatcher.advance(300s);
    EXPECT_EQ(backend->contentQueries, 119);
    EXPECT_EQ(count(closingLine), 1u);
    EXPECT_EQ(model->screenRecording().value(), P::denied);
}

// The content query overrules the quick test: the model starts as denied, and the first query, at
// 1 s, moves it to granted and stores the flag.
TEST_F(HostPermissionsTest, ASuccessfulContentQueryGrantsScreenRecording) {
    defaults.set(srAsked, true);
    backend->contentAnswer = 1; // the quick test says no, the real read works
    auto model = make();
    model->startTimer();
    std::vector<P> seen;
    auto subscription = model->screenRecording().subscribe([&](const P& s) { seen.push_back(s); });
    capture.clear();

    dispatcher.advance(1s);
    EXPECT_EQ(model->screenRecording().value(), P::granted);
    EXPECT_TRUE(stored(srWas));
    EXPECT_FALSE(model->probing());
    EXPECT_EQ(seen, (std::vector<P>{P::denied, P::granted}));
    dispatcher.advance(200s); // granted: no more queries, no closing line
    EXPECT_EQ(backend->contentQueries, 1);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"autorisations : enregistrement de l'écran granted"});
}

// A refusal does not turn revoked into denied. What changes is the asked flag, and with it the
// window, which was not open at creation because only srWas was stored.
TEST_F(HostPermissionsTest, ARefusedRequestKeepsRevokedAndOpensTheWindow) {
    defaults.set(srWas, true);
    auto model = make();
    ASSERT_EQ(model->screenRecording().value(), P::revoked);
    EXPECT_FALSE(model->probeUntil());
    model->startTimer();
    capture.clear();

    model->requestScreenRecording();
    EXPECT_EQ(model->screenRecording().value(), P::revoked);
    EXPECT_TRUE(stored(srAsked));
    ASSERT_TRUE(model->probeUntil());
    // The window is measured from the request, and the clock has not moved since.
    EXPECT_EQ(*model->probeUntil(), dispatcher.clock().steadyNow() + 120s);
    dispatcher.advance(120s);
    EXPECT_EQ(backend->contentQueries, 119);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"autorisations : enregistrement de l'écran demandé, "
                                                         "CGRequestScreenCaptureAccess() rend false",
                                                         closingLine}));
}

TEST_F(HostPermissionsTest, RequestAnswers) {
    struct Case {
        P before;
        bool answer;
        P after;
    };
    const Case cases[] = {
        {P::unknown, false, P::denied},
        {P::unknown, true, P::granted},
        {P::denied, false, P::denied},
        {P::revoked, true, P::granted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.before));
        // The second row stores srWas. Left in place, it would fail the third row, which ends in
        // denied and expects that flag to be unset.
        clearFlags();
        backend->captureAllowed = false;
        backend->captureRequestAnswer = c.answer;
        auto model = make();
        model->setScreenRecording(c.before);
        model->requestScreenRecording();
        EXPECT_EQ(model->screenRecording().value(), c.after);
        EXPECT_EQ(stored(srWas), c.after == P::granted);
    }
}

// No timer is started, so a content query can only come from recheck(). Each block has a model of
// its own, but the flags stay: the asked flag set in the second block is what lets the third one
// probe.
TEST_F(HostPermissionsTest, RecheckOnlyWhenAskedNotGrantedAndNoProbeRuns) {
    const std::string line = "autorisations : accord de l'écran relu (retour de l'app au premier plan)";
    {
        auto model = make(); // never asked
        capture.clear();
        model->recheck("retour de l'app au premier plan");
        dispatcher.runUntilIdle();
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_EQ(backend->contentQueries, 0);
    }
    {
        defaults.set(srAsked, true);
        backend->captureAllowed = true; // granted
        auto model = make();
        capture.clear();
        model->recheck("retour de l'app au premier plan");
        dispatcher.runUntilIdle();
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_EQ(backend->contentQueries, 0);
    }
    {
        // The grant of the previous block stored srWas, so this model starts as revoked and may be
        // probed.
        backend->captureAllowed = false;
        auto model = make();
        capture.clear();
        model->recheck("retour de l'app au premier plan");
        // The query waits on its queue until the dispatcher runs, and the second recheck() falls
        // in that gap: it sends nothing and writes no line.
        EXPECT_TRUE(model->probing());
        model->recheck("nouvelle demande d'affichage"); // a probe runs: nothing
        dispatcher.runUntilIdle();
        EXPECT_FALSE(model->probing());
        EXPECT_EQ(backend->contentQueries, 1);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{line});
    }
}

TEST_F(HostPermissionsTest, SettingTheCurrentStateIsSilentButGrantedStillStoresItsFlag) {
    backend->captureAllowed = true;
    auto model = make();
    // Removed after creation, which had stored it, so the check below can only see a write made by
    // setScreenRecording().
    defaults.remove(srWas);
    int deliveries = 0;
    auto subscription = model->screenRecording().subscribe([&](const P&) { ++deliveries; });
    capture.clear();
    model->setScreenRecording(P::granted);
    EXPECT_EQ(deliveries, 1); // the value given on subscription only
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(stored(srWas));

    model->setScreenRecording(P::revoked);
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"autorisations : enregistrement de l'écran revoked"});
}

// The queued query outlives the model: it still runs once, and its answer of 1 would have meant
// granted, but no line is written for it. Ten seconds without a second query, and nothing left
// pending, show that the timer went with the model.
TEST_F(HostPermissionsTest, DroppingTheModelCancelsItsTimerAndDropsALateProbeAnswer) {
    defaults.set(srAsked, true);
    backend->contentAnswer = 1;
    auto model = make();
    model->startTimer();
    model->recheck("retour de l'app au premier plan"); // the query is queued, not yet run
    capture.clear();
    model.reset();
    dispatcher.advance(10s);
    EXPECT_EQ(backend->contentQueries, 1);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(dispatcher.pending(), 0u);
}

} // namespace
} // namespace kestrion
