/*
 * Checks how a reply's time stamps become a round trip and a clock offset, and how the estimator
 * keeps and ranks those samples. The round trip is reception minus sending; the offset is the
 * peer's time minus the sending time and half the round trip. Accepted samples enter a window of
 * twenty, from which best takes the shortest round trip and latest the newest. The checked
 * arithmetic and the monotonic clock are tested at the end.
 */
#include "kit/ClockOffsetEstimator.h"
#include "kit/MonotonicClock.h"
#include "kit/Safe.h"

#include "platform/clock/Clock.h"
#include "platform/clock/VirtualClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace kestrion {

// GoogleTest finds this by argument-dependent lookup in the namespace around the sample's class,
// so it has to stay outside the unnamed namespace below.
void PrintTo(const ClockOffsetEstimator::Sample& sample, std::ostream* out) {
    *out << "{rtt " << sample.rttMicros << ", offset " << sample.offsetMicros << "}";
}

namespace {

using Sample = ClockOffsetEstimator::Sample;
// The first value that no longer fits a signed 64-bit integer; a stamp that reaches it is refused.
constexpr std::uint64_t twoTo63 = std::uint64_t{1} << 63;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

TEST(ClockOffsetEstimator, WorkedExample) {
    ClockOffsetEstimator estimator;
    // Round trip 1101 - 1000 = 101, half of it rounded down is 50, and 5000 - 1000 - 50 = 3950.
    EXPECT_EQ(estimator.add(Pong{0, 1'000, 5'000}, 1'101), (Sample{101, 3'950}));
    EXPECT_EQ(estimator.latest(), (Sample{101, 3'950}));
    EXPECT_EQ(estimator.best(), (Sample{101, 3'950}));
}

TEST(ClockOffsetEstimator, SamplesAndRejections) {
    struct Case {
        const char* name;
        Pong pong;
        std::uint64_t now;
        std::optional<Sample> expected;
    };
    // The Pong values are sequence, sending time and the peer's time. For the negative offset,
    // 2000 - 10000 - 200 gives -8200. At the upper edge a round trip of 1 has half 0, so the
    // offset stays 1.
    const Case cases[] = {
        {"peer behind gives a negative offset", {0, 10'000, 2'000}, 10'400, Sample{400, -8'200}},
        {"zero round trip", {0, 500, 500}, 500, Sample{0, 0}},
        {"sequence is not used", {0xFFFFFFFF, 0, 7}, 3, Sample{3, 6}},
        {"send time after reception", {0, 2'000, 5'000}, 1'999, std::nullopt},
        {"send time at 2^63", {0, twoTo63, 0}, twoTo63, std::nullopt},
        {"reception at 2^63", {0, 0, 0}, twoTo63, std::nullopt},
        {"receiver time at 2^63", {0, 0, twoTo63}, 1, std::nullopt},
        {"largest stamps still work", {0, twoTo63 - 2, twoTo63 - 1}, twoTo63 - 1, Sample{1, 1}},
        {"most negative offset", {0, twoTo63 - 1, 0}, twoTo63 - 1, Sample{0, -int64Max}},
    };
    for (const Case& c : cases) {
        ClockOffsetEstimator estimator;
        EXPECT_EQ(estimator.add(c.pong, c.now), c.expected) << c.name;
        EXPECT_EQ(estimator.samples().size(), c.expected ? 1u : 0u) << c.name;
    }
}

TEST(ClockOffsetEstimator, RejectedSampleLeavesEstimatorUnchanged) {
    ClockOffsetEstimator estimator;
    ASSERT_TRUE(estimator.add(Pong{0, 100, 100}, 150));
    // Sent at 900 but received at 150, so the sample is refused and the earlier one, with offset
    // 100 - 100 - 25 = -25, stays the latest.
    EXPECT_EQ(estimator.add(Pong{1, 900, 100}, 150), std::nullopt);
    ASSERT_EQ(estimator.samples().size(), 1u);
    EXPECT_EQ(estimator.latest(), (Sample{50, -25}));
}

TEST(ClockOffsetEstimator, KeepsTheLastTwenty) {
    ClockOffsetEstimator estimator;
    // Round trips run from 1 to 25. The window drops 1 to 5, so the best is 6 although shorter
    // ones were seen earlier.
    for (std::uint64_t i = 1; i <= 25; ++i) ASSERT_TRUE(estimator.add(Pong{0, 0, 0}, i));
    ASSERT_EQ(estimator.samples().size(), 20u);
    EXPECT_EQ(estimator.samples().front().rttMicros, 6);
    EXPECT_EQ(estimator.samples().back().rttMicros, 25);
    EXPECT_EQ(estimator.best()->rttMicros, 6);
    EXPECT_EQ(estimator.latest()->rttMicros, 25);
}

TEST(ClockOffsetEstimator, BestIsOldestOfEqualRoundTripsWithinTheWindow) {
    ClockOffsetEstimator estimator;
    ASSERT_TRUE(estimator.add(Pong{0, 0, 111}, 10)); // rtt 10, offset 106
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(estimator.add(Pong{0, 0, 0}, 50));
    ASSERT_TRUE(estimator.add(Pong{0, 0, 222}, 10)); // rtt 10, offset 217
    EXPECT_EQ(estimator.best(), (Sample{10, 106}));
    // Push the first one out of the window: the second takes over.
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(estimator.add(Pong{0, 0, 0}, 50));
    // 1 + 5 + 1 + 13 samples fill the window exactly, so the oldest is still inside and wins the
    // tie; one more add drops it.
    EXPECT_EQ(estimator.best(), (Sample{10, 106}));
    ASSERT_TRUE(estimator.add(Pong{0, 0, 0}, 50));
    EXPECT_EQ(estimator.best(), (Sample{10, 217}));
}

TEST(ClockOffsetEstimator, EmptyHasNoSample) {
    const ClockOffsetEstimator estimator;
    EXPECT_EQ(estimator.best(), std::nullopt);
    EXPECT_EQ(estimator.latest(), std::nullopt);
}

TEST(Safe, CheckedOperations) {
    EXPECT_EQ(Safe::asUnsigned(-1), std::nullopt);
    EXPECT_EQ(Safe::asUnsigned(0), 0u);
    EXPECT_EQ(Safe::asUnsigned(int64Max), static_cast<std::uint64_t>(int64Max));

    struct Case {
        std::optional<std::int64_t> a, b, sum, difference;
    };
    // A missing operand makes the result missing, so calls can be chained without a check in
    // between. 0 - int64Min has no result because 2^63 is one above int64Max, while the sum of the
    // same pair fits.
    const Case cases[] = {
        {3, 5, 8, -2},
        {int64Max, 1, std::nullopt, int64Max - 1},
        {int64Min, 1, int64Min + 1, std::nullopt},
        {int64Min, -1, std::nullopt, int64Min + 1},
        {0, int64Min, int64Min, std::nullopt},
        {std::nullopt, 1, std::nullopt, std::nullopt},
        {1, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Safe::sum(c.a, c.b), c.sum);
        EXPECT_EQ(Safe::difference(c.a, c.b), c.difference);
    }
}

TEST(MonotonicClock, ReadsTheProcessClock) {
    VirtualClock clock;
    // Declared after the clock and therefore destroyed before it. Time then moves only through
    // advance, and the test compares a difference, so the starting value does not matter.
    ScopedProcessClock scoped(clock);
    const std::uint64_t before = MonotonicClock::nowMicros();
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(MonotonicClock::nowMicros() - before, 1'500'000u);
}

} // namespace
} // namespace kestrion
