/*
 * Tests two kinds of task queue behind one interface: manual queues on a virtual clock, and serial
 * queues with a real thread each. With a ManualDispatcher, posted tasks wait until the test thread
 * runs them through advance, runUntilIdle, runUntil or sync, so times can be compared exactly.
 * With a SerialQueue the test has to synchronise through sync, a promise or an atomic before it
 * reads what a task wrote. The last cases cover which thread counts as the main one and the checks
 * that stop a call made on the wrong thread.
 */
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace kestrion;

TEST(ManualDispatcher, TasksOfAllQueuesRunInDueOrderOnOneTimeline) {
    ManualDispatcher d;
    auto a = d.queue("a");
    auto b = d.queue("b");
    std::vector<std::string> seen;
    a->after(300ms, [&] { seen.push_back("a300"); });
    b->after(100ms, [&] { seen.push_back("b100"); });
    // This is posted last but due at time zero, so it runs first: order follows the due time,
    // across both queues.
    a->async([&] { seen.push_back("a0"); });
    d.advance(200ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"a0", "b100"}));
    d.advance(100ms);
    EXPECT_EQ(seen.back(), "a300");
    EXPECT_EQ(d.clock().elapsed(), 300ms);
}

TEST(ManualDispatcher, ClockReadsTheDueTimeInsideTheTask) {
    ManualDispatcher d;
    auto q = d.queue("q");
    std::chrono::nanoseconds at{};
    // Although the clock is advanced by ten seconds in one call, it stops at 1500 ms while this
    // task runs and moves on to the end afterwards.
    q->after(1500ms, [&] { at = d.clock().elapsed(); });
    d.advance(10s);
    EXPECT_EQ(at, 1500ms);
    EXPECT_EQ(d.clock().elapsed(), 10s);
}

TEST(ManualDispatcher, RepeatingTimerHasNoLeewayAndStopsWhenDropped) {
    ManualDispatcher d;
    auto q = d.queue("q");
    std::vector<std::chrono::nanoseconds> fires;
    // The first delay and the period are separate: 100 ms, then every second. The firing due
    // exactly at the end of the advance, 3100 ms, is included.
    auto timer = q->repeating(100ms, 1s, [&] { fires.push_back(d.clock().elapsed()); });
    d.advance(3100ms);
    EXPECT_EQ(fires, (std::vector<std::chrono::nanoseconds>{100ms, 1100ms, 2100ms, 3100ms}));
    // Dropping the handle is what cancels the timer, and it leaves no pending entry behind.
    timer.reset();
    d.advance(5s);
    EXPECT_EQ(fires.size(), 4u);
    EXPECT_EQ(d.pending(), 0u);
}

// A queue kept busy by one long task (the virtual clock moved inside it) misses
// firings of its one-second tick: the tick runs once when the queue is free,
// never in a burst, and then stays on its period.
TEST(ManualDispatcher, RepeatingTimerOnABlockedQueueFiresOnceThenKeepsItsPeriod) {
    using Fires = std::vector<std::chrono::nanoseconds>;
    struct Case {
        const char* name;
        std::chrono::nanoseconds blocked;
        Fires expected;
    };
    // With 3.5 s blocked, the firings due at 1, 2 and 3 s collapse into one at 3.5 s, and the next
    // comes at 4 s, not 4.5 s. When the block ends exactly at 3 s, the late firing also stands for
    // the one due then.
    const Case cases[] = {
        {"never blocked", 0ns, {1s, 2s, 3s, 4s, 5s, 6s}},
        {"blocked 3.5 s", 3500ms, {3500ms, 4s, 5s, 6s}},
        {"blocked to a due time", 3s, {3s, 4s, 5s, 6s}},
        {"blocked less than a period past the first", 1500ms, {1500ms, 2s, 3s, 4s, 5s, 6s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualDispatcher d;
        auto q = d.queue("kestrion.moteur");
        Fires fires;
        auto tick = q->repeating(1s, 1s, [&] { fires.push_back(d.clock().elapsed()); });
        // The task moves the clock from inside itself, as a slow task would, so the tick finds its
        // queue busy at its due times.
        q->async([&] { d.clock().advance(c.blocked); });
        d.runUntilIdle();
        // The blocked time has already passed on the clock, so the remainder is advanced and each
        // case ends at six seconds.
        d.advance(6s - d.clock().elapsed());
        EXPECT_EQ(fires, c.expected);
    }
}

// The rule both real and manual queues use to pick the firing after a late one.
TEST(DispatchQueue, NextFiringSkipsEveryFiringAlreadyPast) {
    // Firing k is due at the start plus k periods. The result is the first index after the one
    // that fired whose due time is strictly later than now.
    struct Case {
        std::int64_t fired;
        std::int64_t now; // in periods since the start, as tenths
        std::int64_t expected;
    };
    // At 10 tenths, firing 1 is due exactly now and counts as past, which gives 2. At 35 tenths,
    // firings up to 3 are past, which gives 4. With 7 already fired the result is 8, even though
    // the clock is only at 3.5 periods.
    const Case cases[] = {
        {0, 0, 1}, {0, 5, 1}, {0, 10, 2}, {0, 35, 4}, {3, 35, 4}, {7, 35, 8}, {2, 99, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(nextFiring(c.fired, std::chrono::milliseconds(0), std::chrono::milliseconds(1000),
                             std::chrono::milliseconds(c.now * 100)),
                  c.expected);
    }
    // A start in the future of the clock's zero.
    EXPECT_EQ(nextFiring(0, 500ms, 1000ms, 4000ms), 4);
}

TEST(ManualDispatcher, ExactBoundaryIsDueAndEpsilonLaterIsNot) {
    ManualDispatcher d;
    auto q = d.queue("q");
    bool fired = false;
    q->after(30s, [&] { fired = true; });
    // One nanosecond short of the due time must not fire, and reaching it exactly must.
    d.advance(30s - 1ns);
    EXPECT_FALSE(fired);
    d.advance(1ns);
    EXPECT_TRUE(fired);
}

TEST(ManualDispatcher, SyncRefusesOnItsOwnQueueAndRunsInlineFromTheDriver) {
    ManualDispatcher d;
    auto q = d.queue("q");
    // The flag inner starts as true so that the false expected below has to come from the refused
    // call. Waiting for one's own queue could not end, so sync returns false instead.
    bool inner = true, ran = false;
    EXPECT_TRUE(q->sync([&] {
        ran = true;
        EXPECT_TRUE(q->isCurrent());
        inner = q->sync([] {});
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(inner);
    EXPECT_FALSE(q->isCurrent());
}

TEST(ManualDispatcher, OtherThreadsPostAndTheDriverRunsTheirWork) {
    ManualDispatcher d;
    auto q = d.queue("q");
    std::atomic<bool> done{false};
    std::thread t([&] { q->async([&] { done = true; }); });
    // The other thread may post after this call has begun, so runUntil has to wait for work to
    // arrive instead of returning as soon as nothing is queued.
    EXPECT_TRUE(d.runUntil([&] { return done.load(); }));
    t.join();
}

TEST(ManualDispatcher, DroppedQueueLosesItsTasks) {
    ManualDispatcher d;
    bool ran = false;
    {
        auto q = d.queue("q");
        // The scope holds the one reference to the queue, and the dispatcher does not keep the
        // queue or its delayed task alive.
        q->after(1s, [&] { ran = true; });
    }
    d.advance(2s);
    EXPECT_FALSE(ran);
}

TEST(SerialQueue, RunsInOrderAndSyncWaits) {
    auto q = SerialQueue::create("kestrion.test.queue.with.a.long.name");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) q->async([&seen, i] { seen.push_back(i); });
    // The vector has no lock. An empty sync returns after the tasks queued before it have run,
    // which makes reading it from this thread correct.
    ASSERT_TRUE(q->sync([] {}));
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    bool refused = true;
    q->sync([&] { refused = !q->sync([] {}); });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(q->isCurrent());
    // Linux limits a thread name to 15 characters and a terminating zero, hence the 16-byte buffer
    // and the shortened name expected below.
    std::string name(16, '\0');
    q->sync([&] { pthread_getname_np(pthread_self(), name.data(), name.size()); });
    EXPECT_STREQ(name.c_str(), "kestrion.test.q");
}

TEST(SerialQueue, AfterAndRepeatingFireAndStop) {
    auto q = SerialQueue::create("t");
    std::promise<void> once;
    q->after(5ms, [&] { once.set_value(); });
    once.get_future().wait();
    std::atomic<int> count{0};
    auto timer = q->repeating(0ms, 1ms, [&] { ++count; });
    while (count.load() < 3) std::this_thread::yield();
    timer.reset();
    // A firing may have been running or queued when the timer was dropped. This sync lets it
    // finish before the count is taken, and the final comparison still tolerates one more.
    q->sync([] {});
    int after = count.load();
    q->sync([] {});
    EXPECT_LE(count.load(), after + 1);
}

TEST(SerialQueue, DestroyedWithPendingWorkJoinsCleanly) {
    std::atomic<int> ran{0};
    {
        auto q = SerialQueue::create("t");
        // Destroying the queue must neither run these tasks nor wait ten seconds for them.
        q->after(10s, [&] { ++ran; });
        auto timer = q->repeating(10s, 10s, [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 0);
}

TEST(SerialQueue, DroppedByItsOwnLastTaskEndsCleanly) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
        auto q = SerialQueue::create("self");
        auto* raw = q.get();
        // The closure takes over the last reference, so the queue is destroyed on its own thread,
        // which cannot join itself. The raw pointer serves to make the call while the owner is
        // being moved.
        raw->async([q = std::move(q), &done]() mutable {
            q.reset(); // the last reference goes inside the queue's own task
            done.set_value();
        });
    }
    finished.wait();
    // The detached thread must not touch freed memory; ASan watches the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Who may touch what a queue confines: its own tasks; with manual queues, the
// driving thread between tasks as well; never a task of another queue or another thread.
TEST(DispatchQueue, ConfinementFollowsTheRunningTask) {
    ManualDispatcher d;
    auto engine = d.queue("kestrion.moteur");
    auto other = d.queue("kestrion.journal");
    EXPECT_TRUE(engine->confinesCaller()) << "the driver between tasks";
    // Each flag starts as the opposite of what is expected, so a task that never ran would fail
    // the test.
    bool insideOwn = false, insideOther = true, elsewhere = true;
    engine->async([&] { insideOwn = engine->confinesCaller(); });
    other->async([&] { insideOther = engine->confinesCaller(); });
    d.runUntilIdle();
    std::thread([&] { elsewhere = engine->confinesCaller(); }).join();
    EXPECT_TRUE(insideOwn);
    EXPECT_FALSE(insideOther);
    EXPECT_FALSE(elsewhere);

    auto serial = SerialQueue::create("kestrion.moteur");
    // Unlike a manual queue between tasks, a serial queue does not accept the thread that created
    // it.
    EXPECT_FALSE(serial->confinesCaller());
    bool onSerial = false;
    serial->sync([&] { onSerial = serial->confinesCaller(); });
    EXPECT_TRUE(onSerial);
}

TEST(DispatchQueue, AQueueBoundCallFromAnotherThreadStopsTheCheckedBuild) {
#if defined(KESTRION_CHECK_THREADS)
    // The threadsafe style starts the test program again for the dying statement instead of
    // continuing from a bare fork, which is unreliable with threads around.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto serial = SerialQueue::create("kestrion.moteur");
            assertOnQueue(*serial);
        },
        "bound to the queue \"kestrion.moteur\" ran on another thread");
#else
    GTEST_SKIP() << "the check is armed in the sanitizer build";
#endif
}

TEST(MainThread, TheDrivingThreadOfAManualDispatcherIsTheMainOneInsideAndBetweenItsTasks) {
    ManualDispatcher dispatcher;
    // Creating the dispatcher is enough to make this thread the main one, before any task runs.
    EXPECT_TRUE(MainExecutor::isMainThread());
    bool insideMain = false, insideOther = false, elsewhere = true;
    dispatcher.main().post([&] { insideMain = MainExecutor::isMainThread(); });
    auto other = dispatcher.queue("kestrion.moteur");
    other->async([&] { insideOther = MainExecutor::isMainThread(); });
    dispatcher.runUntilIdle();
    std::thread([&] { elsewhere = MainExecutor::isMainThread(); }).join();
    EXPECT_TRUE(insideMain);
    EXPECT_TRUE(insideOther); // the one thread that runs every manual queue's work
    EXPECT_FALSE(elsewhere);
}

TEST(MainThread, ARunLoopRunOnAThreadMakesItTheMainOneUntilItReturns) {
    RunLoopExecutor loop;
    bool inside = false, afterwards = false;
    // The task is posted before the loop runs and waits there. It must call quit itself, or run
    // would not return and the join would hang.
    loop.post([&] {
        inside = MainExecutor::isMainThread();
        loop.quit();
    });
    std::thread runner([&] { loop.run(); });
    runner.join();
    afterwards = MainExecutor::isMainThread();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(afterwards); // back to the thread that made the loop
}

TEST(MainThread, AMainThreadCallFromAnotherThreadStopsTheCheckedBuild) {
#if defined(KESTRION_CHECK_THREADS)
    // The loop made inside the statement marks its thread as the main one, so the call from the
    // second thread is the one that must abort.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RunLoopExecutor main;
            std::thread([] { assertOnMain(); }).join();
        },
        "a main-thread method ran on another thread");
#else
    GTEST_SKIP() << "the check is armed in the sanitizer build";
#endif
}
