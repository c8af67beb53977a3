#include "engine/search/support/SearchRig.h"

#include <gtest/gtest.h>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

namespace {

HostEngine::Options cableAndWifiOff() {
    HostEngine::Options o;
    o.cableEnabled = false;
    o.displayOnRequest = true;
    return o;
}

} // namespace

TEST(SearchTick, RecoveringKeepsSearchingUpToThirtySecondsAndIsLostJustAfter) {
    SearchRig rig;
    rig.start(cableAndWifiOff());
    // The loss happens on a tick, so later ticks fall on whole seconds after it.
    rig.onEngine([](HostEngine& e) {
        e.transition(SessionState::connecting(LinkKind::cable));
        e.transition(SessionState::recovering(LossReason::silence));
        e.lostAt = e.clock.now();
    });
    rig.dispatcher.advance(30s);
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::silence)) << "a tick at exactly 30 s keeps searching";

    rig.dispatcher.advance(1ms);
    rig.engine->searchNow();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
    EXPECT_EQ(rig.engine->lostAt, rig.dispatcher.clock().now()) << "entering lost restarts its clock";
    EXPECT_EQ(rig.lines("état : recovering(silence) → lost(timeout)").size(), 1u);
}

TEST(SearchTick, TheRecoveryWindowIsCheckedOnTheTimersTicks) {
    SearchRig rig;
    rig.start(cableAndWifiOff());
    rig.onEngine([](HostEngine& e) {
        e.transition(SessionState::connecting(LinkKind::wifi));
        e.transition(SessionState::recovering(LossReason::closed));
        e.lostAt = e.clock.now() - 500ms;
    });
    rig.dispatcher.advance(30s);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout)) << "30.5 s is past the window";
}

TEST(SearchTick, LostReturnsToSearchingAfterExactlyFiveSeconds) {
    SearchRig rig;
    rig.start(cableAndWifiOff());
    rig.onEngine([](HostEngine& e) { e.enterLost(LossReason::refused); });
    ASSERT_EQ(rig.state(), SessionState::lost(LossReason::refused));
    const auto lostAt = *rig.engine->lostAt;

    rig.dispatcher.advance(4s);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::refused));
    rig.dispatcher.advance(999ms);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::refused));

    rig.dispatcher.advance(1ms);
    EXPECT_EQ(rig.state(), SessionState::searching());
    EXPECT_FALSE(rig.engine->lostAt);
    EXPECT_EQ(rig.engine->searchingSince, lostAt + 5s);
    EXPECT_EQ(rig.engine->machine.since, lostAt + 5s);
}

TEST(SearchTick, AResolutionUnderWayHoldsTheRecoveryCheckUntilItsCompletion) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.onEngine([](HostEngine& e) {
        e.transition(SessionState::connecting(LinkKind::wifi));
        e.transition(SessionState::recovering(LossReason::silence));
        e.lostAt = e.clock.now() - 30s;
    });
    rig.tick();
    ASSERT_EQ(rig.resolver->requests.size(), 1u) << "recovering keeps calling screens";
    ASSERT_TRUE(rig.engine->resolving);

    // Past the window while the resolution waits: the tick only refreshes the lists.
    rig.dispatcher.advance(100ms);
    rig.tick();
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::silence));

    // The answer makes the screen rest; the next tick sees the window.
    rig.resolver->answer(0, address({8, 8, 8, 8}, "8.8.8.8"));
    rig.dispatcher.runUntilIdle();
    EXPECT_FALSE(rig.engine->resolving);
    rig.tick();
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
}

TEST(SearchTick, StatesWithoutAConnectionThatDoNotSearchCallNobody) {
    for (SessionState s : {SessionState::linked(LinkKind::wifi), SessionState::inSession(LinkKind::wifi),
                           SessionState::connecting(LinkKind::wifi)}) {
        SearchRig rig;
        rig.pair("S1");
        rig.start(rig.bonjourOptions());
        rig.announce({announced("Salon", "S1")});
        rig.onEngine([s](HostEngine& e) {
            e.transition(SessionState::connecting(LinkKind::wifi));
            if (!s.is(SessionState::Case::connecting)) e.transition(SessionState::linked(LinkKind::wifi));
            if (s.is(SessionState::Case::inSession)) e.transition(s);
        });
        ASSERT_EQ(rig.state(), s);
        rig.tick();
        EXPECT_TRUE(rig.resolver->requests.empty()) << s.label();
        EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés joignables à cet instant : S1").size(), 1u)
            << "the lists are still refreshed in " << s.label();
    }
}
