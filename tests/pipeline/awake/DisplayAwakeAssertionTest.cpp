/*
 * Checks how displays are held awake by a platform block and how sleeping ones are woken by
 * declared user activity. A fake power source supplies grants, lock state and sleep state and
 * records the calls made to it, while captured log lines show what was reported. Two wake paths
 * are covered: one polls on a queue and answers through a callback, the other blocks its caller.
 * Both run on virtual time, moved by the dispatcher in the first case and by a sleep function
 * passed to the constructor in the second.
 */
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/power/FakeDisplayPower.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

const std::string heldLine = "écrans du Mac : tenus éveillés pendant l'affichage";
const std::string releasedLine = "écrans du Mac : veille de nouveau permise";

struct Fixture {
    ManualDispatcher dispatcher;
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    MeasurementLog::LogCapture log;
    // Declared last, so it is destroyed first, while the power source, the dispatcher and the log
    // capture still exist. The lambda is the sleep used for blocking waits: it moves the virtual
    // clock, which lets such a wait reach its limit.
    DisplayAwakeAssertion awake{power, dispatcher.makeQueue("kestrion.awake"), dispatcher.clock(), &test::journal(),
                                [this](std::chrono::nanoseconds d) { dispatcher.clock().advance(d); }};
    // The engine log writes on its own queue; only the captured texts matter here.
    std::vector<std::string> lines() const { return log.linesStartingWith("écrans du Mac : "); }
    // Asleep until `at` of virtual time since the fixture was made.
    void asleepUntil(std::chrono::nanoseconds at) {
        // The comparison is strict: at exactly the given time the displays count as awake, so 0
        // means awake from the start. The clock is read anew at each look.
        power->setAsleep([this, at] { return dispatcher.clock().elapsed() < at; });
    }
};

enum class Op { hold, release };

struct HoldCase {
    const char* name;
    // Answers for successive platform requests; once they run out the fake grants the request, as
    // the cases without answers show.
    std::vector<DisplayPower::Grant> answers;
    std::vector<Op> ops;
    std::vector<std::string> lines;
    std::size_t platformHolds;
    std::size_t platformReleases;
    bool heldAtEnd;
};

class HoldRelease : public testing::TestWithParam<HoldCase> {};

TEST_P(HoldRelease, TakesOneBlockAndLogsEachChangeOnce) {
    const HoldCase& c = GetParam();
    Fixture f;
    for (const auto& a : c.answers) f.power->queueHoldAnswer(a);
    for (Op op : c.ops) op == Op::hold ? f.awake.hold() : f.awake.release();
    EXPECT_EQ(f.lines(), c.lines);
    auto calls = f.power->calls();
    EXPECT_EQ(calls.holdNames.size(), c.platformHolds);
    for (const auto& n : calls.holdNames) EXPECT_EQ(n, "Kestrion : un appareil affiche ce Mac");
    EXPECT_EQ(calls.allowed.size(), c.platformReleases);
    EXPECT_EQ(f.awake.isHeld(), c.heldAtEnd);
    // Asks the fake's own record, so a block left behind by a wrong release shows even if isHeld
    // says otherwise.
    EXPECT_EQ(f.power->heldIds().size(), c.heldAtEnd ? 1u : 0u);
}

// In refusedThenRetried the first hold gets {0, -2}: the refusal is logged and nothing is held, so
// the second hold asks again and is granted. That makes 2 requests and 0 releases. In
// twoHoldsTwoReleases the second hold finds a block in place and sends no request. GoogleTest
// needs the case names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, HoldRelease,
                         testing::Values(HoldCase{"twoHoldsTwoReleases",
                                                  {},
                                                  {Op::hold, Op::hold, Op::release, Op::release},
                                                  {heldLine, releasedLine},
                                                  1,
                                                  1,
                                                  false},
                                         HoldCase{"releaseWithoutHold", {}, {Op::release}, {}, 0, 0, false},
                                         HoldCase{"refusedThenRetried",
                                                  {{0, -2}},
                                                  {Op::hold, Op::hold},
                                                  {"écrans du Mac : l'assertion de veille a été refusée (code -2)",
                                                   heldLine},
                                                  2,
                                                  0,
                                                  true},
                                         HoldCase{"refusedReleaseDoesNothing",
                                                  {{0, -1}},
                                                  {Op::hold, Op::release},
                                                  {"écrans du Mac : l'assertion de veille a été refusée (code -1)"},
                                                  1,
                                                  0,
                                                  false},
                                         HoldCase{"holdAgainAfterRelease",
                                                  {},
                                                  {Op::hold, Op::release, Op::hold},
                                                  {heldLine, releasedLine, heldLine},
                                                  2,
                                                  1,
                                                  true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayAwakeAssertion, ReleasesTheIdItWasGranted) {
    Fixture f;
    f.power->queueHoldAnswer({4242, 0});
    f.awake.hold();
    f.awake.release();
    EXPECT_EQ(f.power->calls().allowed, std::vector<std::uint32_t>{4242});
}

struct WakeCase {
    const char* name;
    std::optional<bool> locked;
    std::chrono::nanoseconds asleepFor; // 0: awake from the start; max: never wakes
    double timeout;
    bool awake;
    std::vector<std::string> lines;
    // Virtual time spent waiting, used to work out the number of sleep checks; a negative value
    // leaves that count out.
    std::chrono::nanoseconds waited;
    // Whether user activity is declared; a locked session gets neither that nor a sleep check.
    bool declared;
};

constexpr auto never = std::chrono::nanoseconds::max();

class WakeDisplays : public testing::TestWithParam<WakeCase> {};

TEST_P(WakeDisplays, WaitsOnTheQueueAndTellsTheOutcome) {
    const WakeCase& c = GetParam();
    Fixture f;
    f.power->setLocked(c.locked);
    f.asleepUntil(c.asleepFor);
    // An optional tells a callback that has not run from one that reported false; the two checks
    // on result itself below test just whether it ran.
    std::optional<bool> result;
    f.awake.wakeDisplays("début de l'affichage", c.timeout, [&](bool awake) { result = awake; });
    EXPECT_FALSE(result) << "the wait runs on the queue, not in the caller";
    f.dispatcher.advance(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.awake);
    EXPECT_EQ(f.lines(), c.lines);
    auto calls = f.power->calls();
    EXPECT_EQ(calls.activityNames.size(), c.declared ? 1u : 0u);
    if (c.declared) {
        EXPECT_EQ(calls.activityNames[0], "Kestrion : début de l'affichage");
    } else {
        EXPECT_EQ(calls.sleepChecks, 0);
    }
    // For 150 ms the formula gives 150 / 50 + 3 = 6 looks: one at the start, then at 0, 50, 100
    // and 150 ms, and a last one. The locked case has -1 and is skipped.
    if (c.waited.count() >= 0) {
        // Checks are 50 ms apart: the first, then one per wait, then the last one.
        EXPECT_EQ(calls.sleepChecks, int(c.waited / 50ms) + 3) << c.name;
    }
}

// The limit is logged in whole seconds but not cut short for the wait: 2.9 prints as 2 s while
// polling goes on to 2900 ms, 58 waits. Displays already awake produce no line, though activity is
// still declared for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeDisplays,
    testing::Values(WakeCase{"alreadyAwake", false, 0ns, 5.0, true, {}, 0ms, true},
                    WakeCase{"neverWakes",
                             false,
                             never,
                             5.0,
                             false,
                             {"écrans du Mac : endormis, ENCORE ENDORMIS après 5 s (début de l'affichage)"},
                             5000ms,
                             true},
                    WakeCase{"limitFractionDropped",
                             false,
                             never,
                             2.9,
                             false,
                             {"écrans du Mac : endormis, ENCORE ENDORMIS après 2 s (début de l'affichage)"},
                             2900ms,
                             true},
                    // The display comes on at 130 ms; the check at 150 ms sees it.
                    WakeCase{"wakesAfter130ms",
                             false,
                             130ms,
                             5.0,
                             true,
                             {"écrans du Mac : endormis, réveillés en 150 ms (début de l'affichage)"},
                             150ms,
                             true},
                    WakeCase{"zeroLimitLooksOnce",
                             false,
                             never,
                             0.0,
                             false,
                             {"écrans du Mac : endormis, ENCORE ENDORMIS après 0 s (début de l'affichage)"},
                             0ms,
                             true},
                    WakeCase{"locked", true, never, 5.0, false, {}, -1ns, false},
                    WakeCase{"lockUnknownCountsAsOpen", std::nullopt, 0ns, 5.0, true, {}, 0ms, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayAwakeAssertion, NeverWakingDisplayIsCheckedEvery50msUpToTheLimit) {
    Fixture f;
    f.asleepUntil(never);
    std::vector<std::chrono::nanoseconds> checks;
    f.power->setAsleep([&] {
        checks.push_back(f.dispatcher.clock().elapsed());
        return true;
    });
    bool done = false;
    f.awake.wakeDisplays("retrait de l'écran virtuel", 5.0, [&](bool) { done = true; });
    f.dispatcher.advance(6s);
    ASSERT_TRUE(done);
    // wasAsleep, then 0, 50 ms … 5000 ms, then the final look.
    ASSERT_EQ(checks.size(), 103u);
    // Leaves out the first and last entries. Entry 1 is at 0 ms, entry 3 at 100 ms and entry 101
    // at 5000 ms.
    for (std::size_t i = 1; i + 1 < checks.size(); ++i) EXPECT_EQ(checks[i], (i - 1) * 50ms);
    EXPECT_EQ(f.lines(), std::vector<std::string>{
                             "écrans du Mac : endormis, ENCORE ENDORMIS après 5 s (retrait de l'écran virtuel)"});
}

TEST(DisplayAwakeAssertion, UserActivityIsEndedOnlyWhenGrantedWithAnId) {
    struct Case {
        DisplayPower::Grant activity;
        std::vector<std::uint32_t> ended;
    };
    // Id 7 with code 0 must be ended. A zero id has nothing to end, whether the code says success
    // or refusal.
    for (const Case& c : {Case{{7, 0}, {7}}, Case{{0, 0}, {}}, Case{{0, -1}, {}}}) {
        Fixture f;
        f.power->setActivityAnswer(c.activity);
        f.awake.wakeDisplays("début de l'affichage", 5.0, {});
        f.dispatcher.runUntilIdle();
        EXPECT_EQ(f.power->calls().activityEnded, c.ended);
        f.awake.wakeDisplaysNow("fermeture de l'app pendant un affichage", 2.0);
        // The blocking path ends its own activity too, so the total doubles: 1 becomes 2 and 0
        // stays 0.
        EXPECT_EQ(f.power->calls().activityEnded.size(), 2 * c.ended.size());
    }
}

TEST(DisplayAwakeAssertion, WakeDoesNotTouchTheHeldBlock) {
    Fixture f;
    f.awake.hold();
    f.asleepUntil(100ms);
    f.awake.wakeDisplays("début de l'affichage", 5.0, {});
    f.dispatcher.advance(1s);
    f.awake.wakeDisplaysNow("fermeture de l'app pendant un affichage", 2.0);
    EXPECT_TRUE(f.awake.isHeld());
    // No release reached the platform: waking goes through user activity and leaves the block from
    // hold as it was.
    EXPECT_TRUE(f.power->calls().allowed.empty());
}

struct NowCase {
    const char* name;
    bool locked;
    std::chrono::nanoseconds asleepFor;
    std::vector<std::string> lines;
    std::chrono::nanoseconds blocked;
};

class WakeDisplaysNow : public testing::TestWithParam<NowCase> {};

TEST_P(WakeDisplaysNow, BlocksAtMostTheLimitAndLogsWithoutTimes) {
    const NowCase& c = GetParam();
    Fixture f;
    f.power->setLocked(c.locked);
    f.asleepUntil(c.asleepFor);
    f.awake.wakeDisplaysNow("fermeture de l'app pendant un affichage", 2.0);
    EXPECT_EQ(f.lines(), c.lines);
    // The dispatcher is not advanced in this test, so elapsed time is just what the blocking call
    // slept. In the wakes case, looks at 0, 50 and 100 ms find the displays asleep and the one at
    // 150 ms ends the wait, although they came on at 120 ms.
    EXPECT_EQ(f.dispatcher.clock().elapsed(), c.blocked);
    EXPECT_EQ(f.power->calls().activityNames.size(), c.locked ? 0u : 1u);
    EXPECT_EQ(f.dispatcher.pending(), 0u) << "nothing is left for a queue";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeDisplaysNow,
    testing::Values(
        NowCase{"awake", false, 0ns, {}, 0ns},
        NowCase{"neverWakes",
                false,
                never,
                {"écrans du Mac : endormis à la fermeture, ENCORE ENDORMIS (fermeture de l'app pendant un affichage)"},
                2000ms},
        NowCase{"wakes",
                false,
                120ms,
                {"écrans du Mac : endormis à la fermeture, réveillés (fermeture de l'app pendant un affichage)"},
                150ms},
        NowCase{"locked", true, never, {}, 0ns}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayAwakeAssertion, ScreenLockedFollowsTheSessionHint) {
    // No answer about the lock counts as not locked.
    for (auto [hint, expected] :
         {std::pair{std::optional<bool>(true), true}, std::pair{std::optional<bool>(false), false},
          std::pair{std::optional<bool>(), false}}) {
        Fixture f;
        f.power->setLocked(hint);
        EXPECT_EQ(f.awake.isScreenLocked(), expected);
    }
}

TEST(DisplayAwakeAssertion, PendingWakeOutlivesTheAssertion) {
    // Outlives the assertion below, because the rest of the wait runs on it.
    ManualDispatcher dispatcher;
    auto power = std::make_shared<FakeDisplayPower>();
    power->setAsleep([&] { return dispatcher.clock().elapsed() < 200ms; });
    std::optional<bool> result;
    {
        DisplayAwakeAssertion awake(power, dispatcher.makeQueue("kestrion.awake"), dispatcher.clock(),
                                    &test::journal());
        awake.wakeDisplays("début de l'affichage", 5.0, [&](bool a) { result = a; });
        // Stops between the looks at 50 and 100 ms, so a wait is still pending when the assertion
        // is destroyed. The later looks must not depend on that object; the one at 200 ms reports
        // awake.
        dispatcher.advance(60ms);
    }
    dispatcher.advance(1s);
    EXPECT_EQ(result, std::optional<bool>(true));
}

} // namespace
} // namespace kestrion
