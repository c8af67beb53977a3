/*
 * Exercises property observation at two levels: a one-shot tracking of the values read inside a
 * closure, and a loop that runs its closure again as a dispatcher task after a change. A tracking
 * notes what its first closure reads and calls its second on the first notifying write to one of
 * those values. The returned token keeps it alive, so the tests hold it for as long as they expect
 * a notification. ManualDispatcher keeps the loop's tasks queued until runUntilIdle, which lets a
 * test look between a write and the run it causes.
 */
#include "Kestrion/app/Observation.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion::test {
namespace {

TEST(Observation, TheChangeHandlerFiresOnceForTheFirstWriteOfAPropertyRead) {
    Observed<int> a{1};
    Observed<int> b{2};
    int fired = 0;
    auto token = withObservationTracking([&] { (void)a.get(); }, [&] { ++fired; });

    b.set(20);
    EXPECT_EQ(fired, 0) << "a property not read does not notify";
    a.set(10);
    EXPECT_EQ(fired, 1);
    a.set(11);
    EXPECT_EQ(fired, 1) << "the handler fires once";
    // Firing disarms the token, so hearing a later change takes a new withObservationTracking
    // call.
    EXPECT_FALSE(token.armed());
}

// Writing 1 over 1 is silent by default and notifies with Notification::everyWrite.
TEST(Observation, NotificationRuleByKindOfProperty) {
    struct Case {
        const char* what;
        bool everyWrite;
        int first;
        int next;
        bool notifies;
    };
    const Case cases[] = {
        {"with equality, a different value", false, 1, 2, true},
        {"with equality, an equal value", false, 1, 1, false},
        {"without equality, a different value", true, 1, 2, true},
        {"without equality, an equal value", true, 1, 1, true},
    };
    for (const auto& c : cases) {
        Observed<int> withEquality{c.first};
        Observed<int, Notification::everyWrite> withoutEquality{c.first};
        bool fired = false;
        // Only the property of the kind under test is read, so the other one cannot fire the
        // handler.
        auto token = withObservationTracking(
            [&] { c.everyWrite ? (void)withoutEquality.get() : (void)withEquality.get(); }, [&] { fired = true; });
        if (c.everyWrite) withoutEquality.set(c.next);
        else withEquality.set(c.next);
        EXPECT_EQ(fired, c.notifies) << c.what;
        EXPECT_EQ(c.everyWrite ? withoutEquality.peek() : withEquality.peek(), c.next) << c.what << ": stored";
    }
}

TEST(Observation, UntrackedReadsAndDroppedTokensHearNothing) {
    Observed<std::string> text{"a"};
    int fired = 0;
    (void)text.get(); // outside any tracking
    {
        auto token = withObservationTracking([&] { (void)text.peek(); }, [&] { ++fired; });
        text.set("b");
        EXPECT_EQ(fired, 0) << "peek() registers nothing";
    }
    {
        auto token = withObservationTracking([&] { (void)text.get(); }, [&] { ++fired; });
        token.cancel();
        text.set("c");
        EXPECT_EQ(fired, 0) << "a cancelled tracking";
    }
    {
        auto token = withObservationTracking([&] { (void)text.get(); }, [&] { ++fired; });
    }
    text.set("d");
    EXPECT_EQ(fired, 0) << "a dropped token";
}

TEST(Observation, AnOuterTrackingHearsWhatAnInnerOneRead) {
    Observed<int> inner{0};
    int outerFired = 0, innerFired = 0;
    ObservationToken innerToken;
    // The single get() runs inside both read closures and registers with both. innerToken is
    // declared outside because a token local to the closure would end the inner tracking before
    // the write.
    auto outer = withObservationTracking(
        [&] { innerToken = withObservationTracking([&] { (void)inner.get(); }, [&] { ++innerFired; }); },
        [&] { ++outerFired; });
    inner.set(1);
    EXPECT_EQ(innerFired, 1);
    EXPECT_EQ(outerFired, 1);
}

TEST(Observation, AHandlerMayWriteAndTrackAgainWhileNotified) {
    Observed<int> a{0};
    Observed<int> b{0};
    std::vector<std::string> order;
    ObservationToken second;
    auto first = withObservationTracking([&] { (void)a.get(); },
                                         [&] {
                                             order.push_back("first");
                                             // This registers on a while a's own write is still
                                             // notifying.
                                             second = withObservationTracking([&] { (void)a.get(); },
                                                                              [&] { order.push_back("second"); });
                                             b.set(1);
                                         });
    a.set(1);
    EXPECT_EQ(order, (std::vector<std::string>{"first"})) << "a tracking armed during the write waits for the next";
    a.set(2);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(ObservationLoop, AChangeOnlyPostsATaskThatReadsAgainAndRearms) {
    ManualDispatcher dispatcher;
    Observed<int> value{1};
    Observed<int> other{0};
    std::vector<int> applied;
    bool readOther = false;
    auto loop = std::make_unique<ObservationLoop>(dispatcher.main(), [&] {
        applied.push_back(value.get());
        if (readOther) (void)other.get();
    });
    EXPECT_EQ(applied, (std::vector<int>{1})) << "applied at once";

    // The first write posts the task and uses up the tracking, so the second posts nothing; the
    // task reads 3, and 2 is never applied.
    value.set(2);
    value.set(3);
    EXPECT_EQ(applied, (std::vector<int>{1})) << "nothing runs inside the write";
    dispatcher.runUntilIdle();
    EXPECT_EQ(applied, (std::vector<int>{1, 3})) << "one task, reading the current value";

    // A plain bool, so setting it triggers nothing. The run caused by value.set(4) is the first to
    // read other, and only then can other.set(1) cause a run, which appends 4 again.
    readOther = true;
    value.set(4);
    dispatcher.runUntilIdle();
    other.set(1);
    dispatcher.runUntilIdle();
    EXPECT_EQ(applied, (std::vector<int>{1, 3, 4, 4})) << "each run tracks what it read this time";

    value.set(5);
    // The task of value.set(5) is already queued here; if it still ran the closure, 5 would be
    // appended.
    loop.reset();
    dispatcher.runUntilIdle();
    EXPECT_EQ(applied, (std::vector<int>{1, 3, 4, 4})) << "a task posted before the loop went does nothing";
    value.set(6);
    dispatcher.runUntilIdle();
    EXPECT_EQ(dispatcher.pending(), 0u);
}

} // namespace
} // namespace kestrion::test
