/*
 * Drives an engine through losses of its link to a screen and checks what follows: the state, the
 * log lines, the capture source's operations, the published monitor values and the time of the
 * next call. A test brings a link up to a chosen stage, ends it in a chosen way, then moves the
 * rig's clock and looks again. Helpers near the top do the first two steps for cable and Wi-Fi
 * alike, while later fixtures add a TLS server that refuses the key or a device tried on the cable
 * beside a Wi-Fi link. Order matters throughout: a step's effects are checked after the dispatcher
 * has run, and times are read right after the loss they measure from.
 */
#include "engine/link/support/CableScene.h"
#include "engine/support/EngineRig.h"
#include "engine/support/SmallDisplay.h"
#include "engine/tls/support/TlsPskServer.h"

#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "kit/WifiKeyMessage.h"
#include "kit/WifiKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;

// Ends with the opening parenthesis, so it matches a loss line whatever the reason that follows.
// Tests count lines with this prefix to prove that one loss is told once, or that an end chosen by
// the engine is not told as a loss.
const std::string lossPrefix = "session : lien perdu (";

// Different seeds give different keys: Wi-Fi links to screen A carry seed 1, and the server that
// refuses the engine knows seed 9.
PairingStore::Key keyOf(std::uint8_t seed) { return PairingStore::Key(32, seed); }

// Compares whole strings, so "stopAndRelease" does not add to the count of "stop". Tests rely on
// this to tell a stopped stream from a display given back.
std::size_t count(const std::vector<std::string>& all, const std::string& item) {
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), item));
}

// Time on the dispatcher's own clock, the one rig.advance moves. Differences between two readings
// can therefore be held to exact bounds such as 30 s.
std::chrono::nanoseconds now(EngineRig& rig) { return rig.dispatcher.clock().elapsed(); }

// A bye of `reason` written raw on the screen's end, before any hello.
std::vector<std::uint8_t> rawBye(ByeReason reason) {
    // The payload is one byte, the raw value of the reason. Building the frame by hand lets a test
    // say goodbye through the pipe, without going through the screen's connection.
    return ProtocolV1::frame(rawValue(MessageType::bye), 0, std::vector<std::uint8_t>{rawValue(reason)});
}

// How far the link gets before it ends: no hello sent, hello exchanged, or a small display running
// on top of the hello.
enum class Before { connecting, linked, inSession };
// The first two ends go through the screen's connection; the others act on the screen's end of the
// pipe. rawRefusal carries the same reason as screenRefuses but suits a link that has had no
// hello.
enum class End { screenStops, screenRefuses, silence, farEndCloses, garbage, rawRefusal };

// Ends the link as asked and returns once the engine has handled it, so callers can check the
// state at once. The silence case also moves the clock by 3.5 s; a caller that computes the time
// of the loss beforehand must add this.
void endLink(EngineRig& rig, EngineRig::Linked& linked, End end) {
    switch (end) {
    case End::screenStops: linked.screen->connection->stopNow(ByeReason::stopped); break;
    case End::screenRefuses: linked.screen->connection->stopNow(ByeReason::version); break;
    case End::silence:
        // Muting comes before the clock moves, because the silence is counted from the last byte
        // received: anything the screen sent meanwhile would put the loss off.
        linked.pipe.screen->setMuted(true);
        rig.advance(3500ms);
        break;
    case End::farEndCloses: linked.pipe.screen->close(); break;
    // Bytes the engine is expected to reject as a protocol error, which is a different reason from
    // a closed stream or a goodbye.
    case End::garbage: linked.pipe.screen->send({0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0}); break;
    case End::rawRefusal: linked.pipe.screen->send(rawBye(ByeReason::version)); break;
    }
    // Lets the dispatcher handle what the case above only queued, such as a goodbye or an end of
    // stream.
    rig.run();
}

// A screen on a new link: Wi-Fi links come with screen A's key and id, as the search calls them.
EngineRig::Linked bringUp(EngineRig& rig, LinkKind kind, Before before) {
    // Left empty for Before::connecting, which is how the link stays without a hello.
    std::optional<Hello> hello;
    if (before != Before::connecting) hello = screenHello();
    auto linked = kind == LinkKind::wifi ? rig.link(kind, hello, keyOf(1), std::string("A")) : rig.link(kind, hello);
    // The display comes last, since it is asked for over a link that has already had its hello.
    if (before == Before::inSession) showSmallDisplay(rig);
    return linked;
}

// An engine that keeps screen A's key and browses for it on Wi-Fi.
void startWithScreenA(EngineRig& rig) {
    // The key is stored before the engine starts, so the engine knows screen A from its first
    // search.
    rig.pair("A");
    auto o = rig.options();
    o.wifiBonjour = true;
    rig.start(o);
}

// Moves on one search period at a time until the engine calls a screen over Wi-Fi;
// the index of the call among the resolver's requests.
std::optional<std::size_t> nextCall(EngineRig& rig, int periods = 40) {
    // The count before the wait is also the index of the first new request. With 3 requests
    // already made, the next one is number 3, even if the same step adds several. The default of
    // 40 periods outlasts the longest rest tested here, 30 s.
    const std::size_t before = rig.resolver->requests.size();
    for (int i = 0; i < periods && rig.resolver->requests.size() == before; ++i) rig.advance(1s);
    if (rig.resolver->requests.size() == before) return std::nullopt;
    return before;
}

// Where the loss leaves the engine in time: a recovery ends 30 s after the loss,
// a lost state pauses 5 s before searching again, and searching has no end.
void expectTimedFromNow(EngineRig& rig, const SessionState& state) {
    // Call this right after the loss, as each bound is counted from the present moment. Each limit
    // is checked from both sides: a recovery still holds at 30 s and is lost at 31 s, a lost state
    // still holds at 4 s and has given way to searching at 6 s.
    if (state.is(SessionState::Case::recovering)) {
        rig.advance(30s);
        EXPECT_EQ(rig.state(), state) << "the recovery window is 30 s from the loss";
        rig.advance(1s);
        EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
    } else if (state.is(SessionState::Case::lost)) {
        rig.advance(4s);
        EXPECT_EQ(rig.state(), state);
        rig.advance(2s);
        EXPECT_EQ(rig.state(), SessionState::searching()) << "the pause is 5 s from the loss";
    } else {
        // 31 s is longer than the recovery window, so a timer wrongly left running would have
        // changed the state by now.
        rig.advance(31s);
        EXPECT_EQ(rig.state(), state);
    }
}

// The table shows two rules. A stop, silence, close or protocol error after a hello opens a
// recovery and keeps the display, while a version goodbye gives it back and leads to
// lost(refused). Over Wi-Fi, a link that fails before its hello with no recovery running simply
// returns to searching, whereas the cable without a hello goes into recovery.
TEST(LinkLoss, OutcomeByStateAndReason) {
    struct Case {
        const char* name;
        LinkKind kind;
        Before before;
        End end;
        SessionState state;
        // True expects exactly one "stopAndRelease", false expects none. The version goodbyes
        // expect one even though no display was shown on those links.
        bool displayGivenBack;
        // The exact loss line, or nullptr where only the number of loss lines is checked.
        const char* line;
    } cases[] = {
        {"cable without a hello", LinkKind::cable, Before::connecting, End::silence,
         SessionState::recovering(LossReason::silence), false,
         "session : lien perdu (silence : aucun octet reçu depuis 3.5 s)"},
        {"screen stops", LinkKind::cable, Before::linked, End::screenStops,
         SessionState::recovering(LossReason::stopped), false, "session : lien perdu (stopped : bye 1)"},
        {"stream closed", LinkKind::cable, Before::linked, End::farEndCloses,
         SessionState::recovering(LossReason::closed), false, "session : lien perdu (closed : fin du flux)"},
        {"protocol error", LinkKind::cable, Before::linked, End::garbage,
         SessionState::recovering(LossReason::protocolError), false, nullptr},
        {"silence during a display", LinkKind::cable, Before::inSession, End::silence,
         SessionState::recovering(LossReason::silence), false, nullptr},
        {"goodbye with the version", LinkKind::cable, Before::linked, End::screenRefuses,
         SessionState::lost(LossReason::refused), true, "session : lien perdu (refused : bye 3)"},
        {"Wi-Fi screen stops", LinkKind::wifi, Before::linked, End::screenStops,
         SessionState::recovering(LossReason::stopped), false, nullptr},
        {"Wi-Fi goodbye with the version before the hello", LinkKind::wifi, Before::connecting, End::rawRefusal,
         SessionState::searching(), false, "session : lien perdu (refused : bye 3)"},
        {"Wi-Fi silent before the hello", LinkKind::wifi, Before::connecting, End::silence, SessionState::searching(),
         false, nullptr},
        {"Wi-Fi goodbye with the version after the hello", LinkKind::wifi, Before::linked, End::screenRefuses,
         SessionState::lost(LossReason::refused), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so the operations and log lines counted below belong to this
        // loss alone.
        EngineRig rig;
        rig.start();
        auto linked = bringUp(rig, c.kind, c.before);
        endLink(rig, linked, c.end);

        EXPECT_EQ(rig.state(), c.state);
        const auto operations = rig.source->operations();
        EXPECT_EQ(count(operations, "stopAndRelease"), c.displayGivenBack ? 1u : 0u);
        EXPECT_GE(count(operations, "stop"), 1u) << "the capture stream always stops";
        EXPECT_TRUE(linked.pipe.host->isClosed()) << "the link is let go";
        // One loss gives one line, also when several signs of it arrive, such as a goodbye
        // followed by the end of the stream.
        EXPECT_EQ(rig.lines(lossPrefix).size(), 1u);
        if (c.line) {
            EXPECT_TRUE(rig.logged(c.line));
        }
        EXPECT_FALSE(rig.monitor->peer());
        EXPECT_FALSE(rig.monitor->displayRequested());
        // Stays last: it moves the clock past the state being tested, and the checks above would
        // then see another state.
        expectTimedFromNow(rig, c.state);
    }
}

// Separates failures that speak against the cabled device (no hello, a protocol fault, a version
// goodbye) from a screen that merely stops, which must not raise the refusal count.
TEST(LinkLoss, CabledDeviceRefusalIsNotedOnlyForFailedAttemptsAndProtocolFaults) {
    struct Case {
        const char* name;
        bool hello;
        End end;
        std::int64_t refusals;
    } cases[] = {
        {"no hello", false, End::silence, 1},
        {"protocol error", true, End::garbage, 1},
        {"goodbye with the version", true, End::screenRefuses, 1},
        {"screen stops", true, End::screenStops, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        CableScene cable(rig);
        if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
        rig.start(cable.options());
        ASSERT_TRUE(cable.plugIn());
        ASSERT_TRUE(cable.connects());
        auto screen = cable.answer(c.hello ? std::optional<Hello>(screenHello()) : std::nullopt);
        // Without a hello the returned screen is not checked, so the silence case below must not
        // use it.
        if (c.hello) {
            ASSERT_NE(screen, nullptr);
            ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
        }
        switch (c.end) {
        // No muting is needed here: the device was answered without a hello, and letting 3.5 s
        // pass is enough to lose it.
        case End::silence: rig.advance(3500ms); break;
        case End::garbage: screen->connection->link()->send({0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0}); break;
        case End::screenRefuses: screen->connection->stopNow(ByeReason::version); break;
        case End::screenStops: screen->connection->stopNow(ByeReason::stopped); break;
        // The other End values have no action here. Adding one to the table without a branch fails
        // at once instead of waiting for a loss that will not come.
        default: FAIL();
        }
        ASSERT_TRUE(rig.runUntil([&] { return !rig.lines(lossPrefix).empty(); }));
        rig.run();
        EXPECT_EQ(cable.refusals(), c.refusals);
        // The log must agree with the counter: one refusal line for each refusal noted, none for a
        // screen that stops.
        EXPECT_EQ(rig.lines("câble : refus n° ").size(), static_cast<std::size_t>(c.refusals));
    }
}

// A Wi-Fi screen comes back, then its next link fails before the hello.
struct FailedReconnection {
    // Leaves the engine in its second loss, at least 5.5 s after the first: 2 s of waiting plus
    // 3.5 s of silence. The rig must already be started. Checks here are EXPECT because a fatal
    // assertion cannot return from a constructor.
    explicit FailedReconnection(EngineRig& rig) {
        auto first = bringUp(rig, LinkKind::wifi, Before::linked);
        endLink(rig, first, End::screenStops);
        // Read before the clock moves again, since both tests measure from these two times.
        firstLoss = now(rig);
        EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::stopped));

        rig.advance(2s);
        auto again = bringUp(rig, LinkKind::wifi, Before::connecting);
        EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
        endLink(rig, again, End::silence);
        secondLoss = now(rig);
        // The reason shown is that of the latest loss, while the window still belongs to the
        // first. Without a recovery running, the same failure would lead to searching.
        EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::silence));
    }
    std::chrono::nanoseconds firstLoss{};
    std::chrono::nanoseconds secondLoss{};
};

TEST(LinkLoss, FailedReconnectionKeepsTheTimeOfTheFirstLoss) {
    EngineRig rig;
    startWithScreenA(rig);
    FailedReconnection f(rig);
    // Moves to 30 s after the first loss, whatever time has passed since. Had the second loss
    // reopened the window, it would end at 35.5 s or later, and the check at 31 s would still find
    // the engine recovering.
    rig.advance(f.firstLoss + 30s - now(rig));
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::silence));
    rig.advance(1s);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout)) << "the window counts from the first loss";
}

TEST(LinkLoss, FailedReconnectionRestsTheScreenOneSecond) {
    EngineRig rig;
    startWithScreenA(rig);
    FailedReconnection f(rig);
    // A is announced only now, after both losses, so the next resolver request is the call that
    // follows the second loss.
    rig.announce({announced("Salon", "A")});
    auto call = nextCall(rig, 3);
    ASSERT_TRUE(call);
    const auto at = rig.resolver->requests[*call].at;
    // The rest is counted from the second loss, not the first. The upper bound allows less than
    // one more search period of delay.
    EXPECT_GE(at - f.secondLoss, 1s);
    EXPECT_LT(at - f.secondLoss, 2s);
}

TEST(LinkLoss, ScreenBackWithinTheWindowContinuesOnTheSameDisplay) {
    EngineRig rig;
    rig.start();
    auto linked = bringUp(rig, LinkKind::cable, Before::inSession);
    // Computed before the link ends, because endLink itself spends the 3.5 s after which silence
    // becomes a loss.
    const auto lostAt = now(rig) + 3500ms;
    endLink(rig, linked, End::silence);
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::silence));
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 480x320", "stop"}))
        << "the stream stops, the virtual display stays";
    EXPECT_FALSE(rig.monitor->displayRequested());

    // Well inside the 30 s window, so the new link below finds the recovery still open.
    rig.advance(20s);
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::silence));
    auto back = rig.link(LinkKind::cable, screenHello());
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    showSmallDisplay(rig);
    // A second start with no "stopAndRelease" in between means the virtual display was reused, and
    // its id is therefore unchanged.
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 480x320", "stop", "start 480x320"}));
    EXPECT_EQ(rig.source->displayID(), std::optional<std::uint32_t>(ScriptedFrameSource::virtualDisplay));

    // The window of the loss is over: its end passes without a word.
    rig.advance(lostAt + 31s - now(rig));
    // At 31 s after the loss, a recovery timer still alive would have ended the session as
    // lost(timeout).
    EXPECT_EQ(rig.state(), SessionState::inSession(LinkKind::cable));
    EXPECT_EQ(count(rig.source->operations(), "stopAndRelease"), 0u);
}

TEST(BusyScreen, RestsGrowFromFiveToThirtySeconds) {
    EngineRig rig;
    startWithScreenA(rig);
    // The rest doubles from 5 s and stops at 30 s: 5, 10, 20, then 30 instead of 40. The fifth
    // value proves that it stays there. No hello comes between the rounds.
    const int expected[] = {5, 10, 20, 30, 30};
    bool announcedYet = false;
    for (int step : expected) {
        SCOPED_TRACE(step);
        // Rounds four and five expect the same text with "30 s". Without clearing, the line of
        // round four would satisfy round five.
        rig.capture.clear();
        auto linked = bringUp(rig, LinkKind::wifi, Before::connecting);
        ASSERT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
        linked.pipe.screen->send(rawBye(ByeReason::busy));
        rig.run();
        const auto restFrom = now(rig);
        EXPECT_TRUE(rig.logged("Wi-Fi : l'écran A est occupé par un autre lien, prochain essai dans " +
                               std::to_string(step) + " s"));
        EXPECT_EQ(rig.state(), SessionState::searching());
        EXPECT_TRUE(linked.pipe.host->isClosed());
        // Announced once, after the first busy goodbye, so that the engine has no screen to call
        // while the first link is brought up by hand. The announcement then holds for the later
        // rounds.
        if (!announcedYet) rig.announce({announced("Salon", "A")});
        announcedYet = true;

        // A is called again when its rest is over, not before.
        auto call = nextCall(rig, step + 2);
        ASSERT_TRUE(call);
        const auto at = rig.resolver->requests[*call].at;
        // Both bounds count from the goodbye. For a 10 s rest, the call must fall from 10 s up to,
        // but not including, 11 s.
        EXPECT_GE(at - restFrom, std::chrono::seconds(step));
        EXPECT_LT(at - restFrom, std::chrono::seconds(step + 1));
    }
}

TEST(BusyScreen, BusyAfterTheHelloClosesTheLinkToo) {
    EngineRig rig;
    rig.start();
    auto linked = bringUp(rig, LinkKind::wifi, Before::inSession);
    // A busy goodbye during a session opens no recovery: the display is given back and the engine
    // searches, unlike a screen that stops.
    linked.screen->connection->stopNow(ByeReason::busy);
    rig.run();
    EXPECT_TRUE(rig.logged("Wi-Fi : l'écran A est occupé par un autre lien, prochain essai dans 5 s"));
    EXPECT_EQ(rig.state(), SessionState::searching());
    EXPECT_FALSE(rig.monitor->displayRequested());
    EXPECT_GE(count(rig.source->operations(), "stopAndRelease"), 1u);
    EXPECT_TRUE(linked.pipe.host->isClosed());
}

TEST(BusyScreen, BusyBeforeTheHelloRestsTheCalledScreen) {
    EngineRig rig;
    rig.start();
    auto linked = bringUp(rig, LinkKind::wifi, Before::connecting);
    linked.pipe.screen->send(rawBye(ByeReason::busy));
    rig.run();
    // No hello came, so the id in this line can only be the one the link was called with.
    EXPECT_TRUE(rig.logged("Wi-Fi : l'écran A est occupé par un autre lien, prochain essai dans 5 s"));
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(BusyScreen, EndsARecoveryInProgress) {
    EngineRig rig;
    rig.start();
    auto first = bringUp(rig, LinkKind::wifi, Before::linked);
    endLink(rig, first, End::screenStops);
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::stopped));
    auto busy = bringUp(rig, LinkKind::wifi, Before::connecting);
    busy.pipe.screen->send(rawBye(ByeReason::busy));
    rig.run();
    ASSERT_EQ(rig.state(), SessionState::searching());
    // No recovery runs any more: the next call that fails before the hello just searches on.
    auto silent = bringUp(rig, LinkKind::wifi, Before::connecting);
    // The same silence that leads to recovering in FailedReconnection leads to searching here,
    // because the busy goodbye has closed the recovery.
    endLink(rig, silent, End::silence);
    EXPECT_EQ(rig.state(), SessionState::searching());
}

// Screen A announced once on Wi-Fi, its key refused by a loopback TLS server:
// the engine calls it by itself, and the test answers the call's resolution
// with the server.
class UnknownKey : public ::testing::Test {
protected:
    void SetUp() override {
        kestrion::testing::TlsPskServer::Options options;
        // The server knows one key, under that key's own identity, and it is not the one paired
        // with A. The engine's handshake therefore fails before any hello.
        const PairingStore::Key theirs = keyOf(9);
        options.keys[WifiKeys::pskIdentity(theirs)] = theirs;
        server = std::make_unique<kestrion::testing::TlsPskServer>(options);
        startWithScreenA(rig);
        rig.announce({announced("Salon", "A")});
    }

    // The engine's next call to A, and its time; the screen lists are updated then.
    std::optional<std::size_t> call(int periods = 40) {
        // The time is kept only when a call was made, so calls.back() is meaningful after the
        // returned index has been checked.
        auto index = nextCall(rig, periods);
        if (index) calls.push_back(rig.resolver->requests[*index].at);
        return index;
    }
    // Call `index` led to the server, which refuses our key; the time of the loss.
    std::chrono::nanoseconds refuse(std::size_t index) {
        // Counted before the answer is given, so the wait below ends on this loss and not on a
        // line left by an earlier refusal.
        const std::size_t before = rig.lines(lossPrefix).size();
        rig.resolver->answer(index, address({192, 168, 1, 20}, "127.0.0.1", server->port()));
        // A real handshake over loopback takes its own time, so the loss is waited for, up to 10
        // s, instead of being reached by moving the clock.
        EXPECT_TRUE(rig.runUntil([&] { return rig.lines(lossPrefix).size() > before; }, 10000ms));
        rig.run();
        EXPECT_EQ(rig.state(), SessionState::searching());
        return now(rig);
    }

    EngineRig rig;
    std::unique_ptr<kestrion::testing::TlsPskServer> server;
    std::vector<std::chrono::nanoseconds> calls;
};

TEST_F(UnknownKey, ThirdRefusalRestsTheScreenAndAsksForTheCable) {
    auto first = call();
    ASSERT_TRUE(first);
    ASSERT_EQ(rig.monitor->reachableOnWifi().size(), 1u) << "A is offered before it refuses our key";
    std::chrono::nanoseconds lossAt = refuse(*first);
    // Rests after the first and second refusals. The loop makes the second and third refusals
    // itself, which is why needsCable must still be empty at the start of both passes.
    const std::chrono::seconds rests[] = {1s, 2s};
    for (std::chrono::seconds rest : rests) {
        SCOPED_TRACE(rest.count());
        EXPECT_TRUE(rig.monitor->needsCable().empty());
        auto next = call();
        ASSERT_TRUE(next);
        EXPECT_GE(calls.back() - lossAt, rest);
        EXPECT_LT(calls.back() - lossAt, rest + 1s);
        // Checked after a call, since the published lists are brought up to date then.
        EXPECT_TRUE(rig.monitor->reachableOnWifi().empty()) << "a screen that refused our key is not offered";
        lossAt = refuse(*next);
    }
    ASSERT_EQ(rig.monitor->needsCable().size(), 1u);
    EXPECT_EQ(rig.monitor->needsCable()[0].id, "A");
    // Comparing the whole list also proves that the line was written once, at the third refusal.
    EXPECT_EQ(
        rig.lines("Wi-Fi : écrans jumelés à rebrancher"),
        std::vector<std::string>{"Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : A"});
    // The third refusal rests A the longest.
    ASSERT_TRUE(call());
    // 30 s where doubling would have given 4 s: three refusals in a row count as a key that needs
    // the cable. The default 40 periods of call() are enough to reach it.
    EXPECT_GE(calls.back() - lossAt, 30s);
    EXPECT_LT(calls.back() - lossAt, 31s);
}

TEST_F(UnknownKey, ScreenAnnouncedTwiceDoesNotCountTheRefusal) {
    auto first = call();
    ASSERT_TRUE(first);
    const auto firstLoss = refuse(*first);
    // Two announcements of A: the refusal may come from another device.
    rig.announce({announced("Salon", "A"), announced("Cuisine", "A")});
    auto second = call();
    ASSERT_TRUE(second);
    EXPECT_EQ(rig.resolver->requests[*second].endpoint.name, "Cuisine") << "the calls take turns";
    // One refusal so far, so the rest is still 1 s.
    EXPECT_LT(calls.back() - firstLoss, 2s);
    ASSERT_TRUE(rig.monitor->reachableOnWifi().empty());
    const auto secondLoss = refuse(*second);
    // One search period, so that the published lists take the second refusal into account.
    rig.advance(1s);
    ASSERT_EQ(rig.monitor->reachableOnWifi().size(), 1u) << "the earlier refusal is forgotten";
    EXPECT_EQ(rig.monitor->reachableOnWifi()[0].id, "A");
    EXPECT_TRUE(rig.logged("Wi-Fi : écrans jumelés joignables à cet instant : A"));
    // The rest still grows.
    ASSERT_TRUE(call());
    // Two things are kept apart: the refusal no longer hides A, yet the rest has doubled from 1 s
    // to 2 s. The second already spent above is part of it.
    EXPECT_GE(calls.back() - secondLoss, 2s);
    EXPECT_LT(calls.back() - secondLoss, 3s);
}

// The hand-over of the Wi-Fi key on a cable link to screen A.
void startHandOver(EngineRig& rig) {
    auto o = rig.options();
    o.wifiBonjour = true;
    rig.start(o);
}

EngineRig::Linked offered(EngineRig& rig) {
    // Each call makes a new link with its own screen, so exactly one key message is expected even
    // when a test makes a second offer.
    auto linked = rig.link(LinkKind::cable, screenHello());
    showSmallDisplay(rig);
    // Asked for with the cable linked and a display running. The dispatcher then has to run before
    // the offer reaches the screen and the setup is published as in progress.
    rig.engine->openWifiByCable("A");
    rig.run();
    EXPECT_EQ(linked.screen->of(MessageType::wifiKey).size(), 1u);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::inProgress(screenHello().peerInfo()));
    return linked;
}

TEST(KeyOffer, CableLossEndsAWaitingOffer) {
    EngineRig rig;
    startHandOver(rig);
    auto linked = offered(rig);
    endLink(rig, linked, End::screenStops);
    EXPECT_TRUE(rig.logged("Wi-Fi par le câble : lien perdu pendant l'échange, rien n'est gardé"));
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(screenHello().peerInfo(), WifiSetupRefusal::timeout));

    // Nothing waits any more: back on the cable, the next gesture makes a new offer.
    auto back = offered(rig);
    // An offer still held from the lost link would have made the engine ignore this second
    // gesture, and this line would show it.
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble : ignoré").empty());
}

TEST(KeyOffer, CableLossAfterTheEndReturnsTheSetupToIdle) {
    const PeerInfo screen = screenHello().peerInfo();
    struct Case {
        const char* name;
        WifiKeyMessage answer;
        // The setup published once the screen has answered, then the one published once the cable
        // is gone. A finished exchange, stored or refused, returns to idle; an unfinished one
        // becomes refused(timeout).
        WifiSetup before;
        WifiSetup after;
    };
    const Case cases[] = {
        {"stored", WifiKeyMessage(WifiKeyMessage::Step::stored), WifiSetup::ready(screen), WifiSetup::idle()},
        {"refused", WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, std::string("busy")),
         WifiSetup::refused(screen, WifiSetupRefusal::busy), WifiSetup::idle()},
        // Still waiting for the person at the screen: the offer ends with the cable.
        {"pending", WifiKeyMessage(WifiKeyMessage::Step::pending), WifiSetup::waitingForScreen(screen),
         WifiSetup::refused(screen, WifiSetupRefusal::timeout)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.pair("A");
        startHandOver(rig);
        auto linked = offered(rig);
        rig.screenSays(c.answer.wireMessage());
        ASSERT_EQ(rig.monitor->wifiSetup(), c.before);
        // Drops the changes logged while the offer was made and answered, so the list below holds
        // just the one caused by the loss.
        rig.capture.clear();
        endLink(rig, linked, End::farEndCloses);
        EXPECT_EQ(rig.monitor->wifiSetup(), c.after);
        EXPECT_EQ(rig.lines("Wi-Fi par le câble, état publié : "),
                  std::vector<std::string>{"Wi-Fi par le câble, état publié : " + c.before.label() + " → " +
                                           c.after.label()});
    }
}

TEST(KeyOffer, WifiLossLeavesTheSetupAlone) {
    EngineRig rig;
    rig.pair("A");
    startHandOver(rig);
    auto cabled = offered(rig);
    endLink(rig, cabled, End::screenStops);
    const WifiSetup ended = WifiSetup::refused(screenHello().peerInfo(), WifiSetupRefusal::timeout);
    ASSERT_EQ(rig.monitor->wifiSetup(), ended);

    auto wifi = bringUp(rig, LinkKind::wifi, Before::linked);
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
    endLink(rig, wifi, End::screenStops);
    EXPECT_EQ(rig.monitor->wifiSetup(), ended) << "only a cable loss returns it to idle";
    // The single line comes from the cable loss above; the Wi-Fi loss must not add a second.
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : lien perdu").size(), 1u);
}

TEST(CloseByTheEngine, EndsTheDisplayTellsTheScreenAndSearches) {
    EngineRig rig;
    rig.pair("A");
    rig.start();
    auto linked = bringUp(rig, LinkKind::wifi, Before::inSession);
    // Forgetting the paired screen cuts its running session. This is the engine's own choice, so
    // the screen gets a session end and a goodbye, and no loss line or recovery follows.
    rig.engine->forget("A");
    rig.run();
    EXPECT_TRUE(rig.logged("jumelage : session en cours avec cet écran coupée"));
    EXPECT_EQ(linked.screen->sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::user});
    ASSERT_EQ(linked.screen->losses.size(), 1u);
    EXPECT_EQ(linked.screen->losses[0].second, "bye 1");
    EXPECT_EQ(rig.state(), SessionState::searching());
    EXPECT_TRUE(linked.pipe.host->isClosed());
    EXPECT_GE(count(rig.source->operations(), "stopAndRelease"), 1u);
    EXPECT_FALSE(rig.monitor->displayRequested());
    EXPECT_TRUE(rig.lines(lossPrefix).empty());
}

TEST(CloseByTheEngine, WithoutADisplayNothingButTheGoodbye) {
    EngineRig rig;
    rig.pair("A");
    rig.start(rig.options(), false);
    auto linked = bringUp(rig, LinkKind::wifi, Before::linked);
    rig.engine->forget("A");
    rig.run();
    // A session end is sent for a display, and none was shown on this link: the goodbye alone
    // reaches the screen.
    EXPECT_TRUE(linked.screen->of(MessageType::sessionEnd).empty());
    ASSERT_EQ(linked.screen->losses.size(), 1u);
    EXPECT_EQ(linked.screen->losses[0].second, "bye 1");
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(StaleLoss, OfALinkTheEngineClosedIsDropped) {
    EngineRig rig;
    rig.pair("A");
    rig.start();
    auto linked = bringUp(rig, LinkKind::wifi, Before::linked);
    // The screen's goodbye is on its way when the engine closes the link itself.
    linked.screen->connection->stopNow(ByeReason::stopped);
    // Called with no run in between, so the screen's goodbye and the engine's own close are both
    // pending when the dispatcher next runs. The late goodbye must then find a link the engine no
    // longer holds.
    rig.engine->forget("A");
    rig.run();
    EXPECT_TRUE(rig.logged("jumelage : session en cours avec cet écran coupée"));
    EXPECT_TRUE(rig.lines(lossPrefix).empty());
    EXPECT_EQ(rig.state(), SessionState::searching());
    // Goes past the 30 s window, so a recovery opened by the stale goodbye would have shown itself
    // by its end.
    rig.advance(31s);
    EXPECT_EQ(rig.state(), SessionState::searching());
}

// An idle Wi-Fi link to A, and a device on the cable the search tries beside it.
struct Trial {
    EngineRig rig;
    // Holds on to the rig it is built with, so it must stay declared after it.
    CableScene cable{rig};
    EngineRig::Linked wifi;
    std::shared_ptr<Screen> cabled;

    bool ready() const { return cable.ready(); }
    // A failed ASSERT in these helpers returns from the helper, not from the test, which then goes
    // on to its next step. The helpers are called in order: linkWifi, openTrial, answerTrial.
    void linkWifi() {
        rig.start(cable.options());
        wifi = rig.link(LinkKind::wifi, screenHello(), keyOf(1), std::string("A"));
        ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
    }
    void openTrial() {
        ASSERT_TRUE(cable.plugIn());
        ASSERT_TRUE(cable.connects());
        // The trial needs a linked Wi-Fi screen with no display requested; this line proves that
        // the cable was opened beside it and not in its place.
        EXPECT_TRUE(rig.logged("câble : un appareil branché est essayé à côté du lien Wi-Fi sans affichage, qui "
                               "reste ouvert d'ici son hello"));
    }
    void answerTrial(std::optional<Hello> hello) {
        // A silent device is a valid case, so the screen is required only when a hello was given.
        const bool speaks = hello.has_value();
        cabled = cable.answer(std::move(hello));
        if (speaks) {
            ASSERT_NE(cabled, nullptr);
        }
    }
};

TEST(TrialCable, TakesThePlaceOfAnIdleWifiLink) {
    Trial t;
    if (!t.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    t.linkWifi();
    t.openTrial();
    t.answerTrial(screenHello("C"));
    auto& rig = t.rig;
    EXPECT_TRUE(
        rig.logged("câble : il répond (hello), le lien Wi-Fi sans affichage est rendu, le câble prend la place"));
    // The Wi-Fi screen gets an ordinary goodbye, the same "bye 1" as when a screen stops, and the
    // peer changes from A to C.
    ASSERT_EQ(t.wifi.screen->losses.size(), 1u);
    EXPECT_EQ(t.wifi.screen->losses[0].second, "bye 1");
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    ASSERT_TRUE(rig.monitor->peer());
    EXPECT_EQ(rig.monitor->peer()->id, "C");
    ASSERT_EQ(t.cabled->acks().size(), 1u);
    EXPECT_TRUE(t.cabled->acks()[0].accepted);
    EXPECT_FALSE(t.cabled->acks()[0].auth);
    // The device the trial came on is the link's device now.
    EXPECT_TRUE(t.cable.storedAsKnown());
    EXPECT_EQ(t.cable.refusals(), 0);

    // Its messages now reach the engine.
    t.cabled->send(SessionRequest{}.wireMessage());
    // The request was sent by the cabled screen, so this start shows that the engine now listens
    // to the former trial link.
    ASSERT_TRUE(rig.runUntil([&] { return count(rig.source->operations(), "start 2732x2048") == 1; }));

    // And its loss is the main link's loss.
    t.cabled->connection->stopNow(ByeReason::stopped);
    EXPECT_TRUE(rig.runUntil([&] { return rig.state() == SessionState::recovering(LossReason::stopped); }));
}

TEST(TrialCable, IsGivenBackWhenTheWifiLinkIsBusyOrNoStateTakesIt) {
    // refusedBeforeHello speaks of the cable's hello: the Wi-Fi link has had its own by then,
    // which is why its refusal leads to lost(refused) and not to searching.
    enum class Then { displayRequested, requestWaits, refusedBeforeHello };
    struct Case {
        const char* name;
        Then then;
        const char* line;
        // For the two display cases the state stays linked over Wi-Fi. What turns the cable away
        // is the display request, which the state alone does not show.
        SessionState state;
    } cases[] = {
        {"a display began", Then::displayRequested,
         "câble : il répond, mais un affichage a commencé entre-temps ; le câble est rendu",
         SessionState::linked(LinkKind::wifi)},
        {"a display was asked for and waits for the permission", Then::requestWaits,
         "câble : il répond, mais un affichage a commencé entre-temps ; le câble est rendu",
         SessionState::linked(LinkKind::wifi)},
        {"the Wi-Fi screen refused us meanwhile", Then::refusedBeforeHello,
         "câble : il répond (hello), mais l'état lost(refused) ne permet pas de le prendre ; le câble est rendu",
         SessionState::lost(LossReason::refused)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trial t;
        if (!t.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
        t.linkWifi();
        t.openTrial();
        if (c.then != Then::refusedBeforeHello) {
            // The failure must be set before the request arrives, because the source uses it on
            // its next start. The display then remains requested without running.
            if (c.then == Then::requestWaits)
                t.rig.source->nextFailure = SourceError{streamError::domain, streamError::notAllowed, "refusé"};
            t.rig.screenSays(SessionRequest{}.wireMessage());
            ASSERT_TRUE(t.rig.monitor->displayRequested());
        } else {
            t.wifi.screen->connection->stopNow(ByeReason::version);
            t.rig.run();
            ASSERT_EQ(t.rig.state(), SessionState::lost(LossReason::refused));
        }
        t.answerTrial(screenHello("C"));
        EXPECT_TRUE(t.rig.logged(c.line));
        // The cabled screen gets a goodbye and no ack, so it cannot take itself for accepted.
        ASSERT_EQ(t.cabled->losses.size(), 1u);
        EXPECT_EQ(t.cabled->losses[0].second, "bye 1");
        EXPECT_TRUE(t.cabled->acks().empty());
        EXPECT_EQ(t.rig.state(), c.state);
        // In the third case the Wi-Fi link is already gone, so there is no peer to check.
        if (c.then != Then::refusedBeforeHello) {
            EXPECT_TRUE(t.wifi.screen->losses.empty()) << "the Wi-Fi link stays";
            ASSERT_TRUE(t.rig.monitor->peer());
            EXPECT_EQ(t.rig.monitor->peer()->id, "A");
        }
    }
}

TEST(TrialCable, WithoutAMainLinkItIsTakenWhileSearching) {
    Trial t;
    if (!t.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    t.linkWifi();
    t.openTrial();
    // The Wi-Fi screen serves another link meanwhile: the engine searches again.
    t.wifi.screen->connection->stopNow(ByeReason::busy);
    t.rig.run();
    // The trial outlives the Wi-Fi link it was opened beside. Searching is a state that can take
    // the cable, unlike lost(refused) in the test above.
    ASSERT_EQ(t.rig.state(), SessionState::searching());
    t.answerTrial(screenHello("C"));
    // The line does not speak of giving back a Wi-Fi link, as none is left.
    EXPECT_TRUE(t.rig.logged("câble : il répond (hello), le câble prend la place"));
    EXPECT_EQ(t.rig.state(), SessionState::linked(LinkKind::cable));
    ASSERT_EQ(t.cabled->acks().size(), 1u);
    EXPECT_TRUE(t.cabled->acks()[0].accepted);
}

TEST(TrialCable, WithoutAHelloTheWifiLinkIsKept) {
    Trial t;
    if (!t.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    t.linkWifi();
    t.openTrial();
    t.answerTrial(std::nullopt);
    // Silence ends the trial after the same 3.5 s as a main link. The Wi-Fi link is not muted and
    // must live through them.
    t.rig.advance(3500ms);
    ASSERT_TRUE(t.rig.runUntil([&] { return !t.rig.lines("câble : pas de hello").empty(); }));
    EXPECT_TRUE(t.rig.logged("câble : pas de hello de l'appareil branché (silence : aucun octet reçu depuis 3.5 s), "
                             "le lien Wi-Fi est gardé"));
    EXPECT_EQ(t.rig.state(), SessionState::linked(LinkKind::wifi));
    EXPECT_TRUE(t.wifi.screen->losses.empty());
    // A trial without a hello counts as a refusal by the device, just as a failed attempt without
    // Wi-Fi does, but it is not a loss of the engine's link and writes no loss line.
    EXPECT_EQ(t.cable.refusals(), 1);
    EXPECT_TRUE(t.rig.lines(lossPrefix).empty());
}

} // namespace
} // namespace kestrion::test
