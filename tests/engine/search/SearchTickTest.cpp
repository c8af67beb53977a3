#include "engine/support/EngineRig.h"

#include "kit/SessionRequest.h"

#include <gtest/gtest.h>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

// The search timer fires on every whole second of the virtual clock from the
// start; a tick is that timer firing as time passes.

namespace {

HostEngine::Options bonjour(const EngineRig& rig) {
    HostEngine::Options o = rig.options();
    o.wifiBonjour = true;
    return o;
}

// A screen that said hello on the cable, its link closed by the screen at `at`.
void linkAndLoseAt(EngineRig& rig, std::chrono::nanoseconds at, LinkKind kind = LinkKind::cable) {
    auto linked = kind == LinkKind::wifi ? rig.link(kind, screenHello("A"), rig.pair("A"), std::string("A"))
                                         : rig.link(kind);
    ASSERT_EQ(rig.state(), SessionState::linked(kind));
    rig.advance(at - rig.dispatcher.clock().elapsed());
    linked.pipe.screen->close();
    rig.run();
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::closed));
}

} // namespace

TEST(SearchTick, RecoveringKeepsSearchingUpToThirtySecondsAndIsLostJustAfter) {
    EngineRig rig;
    rig.start();
    // Lost on a whole second, so later ticks fall on whole seconds after it.
    linkAndLoseAt(rig, 2s);

    rig.advance(30s);
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::closed)) << "a tick at exactly 30 s keeps searching";

    rig.advance(1ms);
    rig.engine->searchNow();
    rig.run();
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
    EXPECT_EQ(rig.lines("état : recovering(closed) → lost(timeout)").size(), 1u);

    // Entering lost restarts its clock: five seconds from now, not from the loss of the link.
    rig.advance(5s - 1ms);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout)) << "the tick at 37 s is 4.999 s after";
    rig.advance(1s);
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(SearchTick, TheRecoveryWindowIsCheckedOnTheTimersTicks) {
    EngineRig rig;
    rig.start();
    linkAndLoseAt(rig, 500ms, LinkKind::wifi);

    rig.advance(30s + 400ms);
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::closed))
        << "30.4 s after the loss is past the window, but no tick has seen it yet";
    rig.advance(100ms);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout)) << "the tick at 31 s, 30.5 s after";
}

TEST(SearchTick, LostReturnsToSearchingAfterExactlyFiveSeconds) {
    EngineRig rig;
    // With the failure time-out of the search on, its clock shows when searching began again.
    auto options = rig.options();
    options.displayOnRequest = false;
    rig.start(options);
    // A screen that speaks as a host is refused: lost at 0 s.
    rig.link(LinkKind::cable, Hello(PeerRole::host, "3.2 (41)", "Autre Mac", std::nullopt, std::string("M"),
                                    DeviceType::mac, std::string("Mac14,2")));
    ASSERT_EQ(rig.state(), SessionState::lost(LossReason::refused));

    rig.advance(4s);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::refused));
    rig.advance(999ms);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::refused));

    rig.advance(1ms);
    EXPECT_EQ(rig.state(), SessionState::searching());
    EXPECT_EQ(rig.lines("état : lost(refused) → searching").size(), 1u);

    // The 20 s limit of a search without a screen counts from 5 s, not from the start.
    rig.advance(20s);
    EXPECT_EQ(rig.state(), SessionState::searching()) << "at 25 s, 20 s of searching are not past the limit";
    rig.advance(1s);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
}

TEST(SearchTick, AResolutionUnderWayHoldsTheRecoveryCheckUntilItsCompletion) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    // Lost at 1.5 s: the window ends at 31.5 s.
    linkAndLoseAt(rig, 1500ms);

    // The screen shows up just before the window ends and is called at once.
    rig.advance(31200ms - rig.dispatcher.clock().elapsed());
    rig.announce({announced("Salon", "S1")});
    rig.engine->searchNow();
    rig.run();
    ASSERT_EQ(rig.resolver->requests.size(), 1u) << "recovering keeps calling screens";

    // Past the window while the resolution waits: the tick at 32 s only refreshes the lists.
    rig.advance(800ms);
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::closed));
    EXPECT_EQ(rig.resolver->requests.size(), 1u);

    // The answer makes the screen rest; the next tick sees the window.
    rig.advance(100ms);
    rig.resolver->answer(0, address({8, 8, 8, 8}, "8.8.8.8"));
    rig.run();
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::closed));
    rig.advance(900ms);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
}

TEST(SearchTick, StatesWithALinkUnderWayCallNobody) {
    const struct {
        const char* what;
        std::optional<Hello> hello;
        bool asksAndShows;
        SessionState expected;
    } cases[] = {
        {"connecting", std::nullopt, false, SessionState::connecting(LinkKind::wifi)},
        {"linked", screenHello("A"), false, SessionState::linked(LinkKind::wifi)},
        {"in session", screenHello("A"), true, SessionState::inSession(LinkKind::wifi)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.pair("S1");
        rig.start(bonjour(rig));
        rig.link(LinkKind::wifi, c.hello, rig.pair("A"), std::string("A"));
        if (c.asksAndShows) {
            rig.screenSays(SessionRequest{}.wireMessage());
            rig.source->emit(1, 1000);
            rig.run();
        }
        ASSERT_EQ(rig.state(), c.expected);

        rig.announce({announced("Salon", "S1")});
        rig.advance(1s);
        EXPECT_TRUE(rig.resolver->requests.empty());
        EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés joignables à cet instant : S1").size(), 1u)
            << "the lists are still refreshed";
    }
}
