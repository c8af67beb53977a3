/*
 * Checks how an analytics device identifier, made on a client's own worker queue, is handed to a
 * callback, alone at first and then paired with the crash reporter's installation identifier. The
 * tests run on virtual time: a test moves a dispatcher forward by hand, and the collector asks for
 * its waits through a callback that puts them on that dispatcher's main queue. Whether the
 * identifier exists when collection starts, appears later or stays missing depends on when the
 * worker queue is driven.
 */
#include "Kestrion/measurement/DiagnosticsIdentifiers.h"
#include "measurement/support/MeasurementTestSupport.h"
#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;

namespace {

using Call = std::pair<std::string, std::optional<std::string>>;

// Members are destroyed from the bottom up, so the sink goes while the queues, the dispatcher and
// the storage folder it was given still exist.
struct Rig {
    TempFolder dir{"measure"};
    ManualDispatcher dispatcher;
    std::shared_ptr<DispatchQueue> amplitudeWorker = dispatcher.makeQueue("kestrion.amplitude");
    std::shared_ptr<DispatchQueue> main = dispatcher.makeQueue("main");
    CrashReporter crash;
    std::shared_ptr<AmplitudeSink> sink;
    std::vector<Call> calls;
    std::vector<std::chrono::nanoseconds> callTimes;
    std::chrono::nanoseconds start{};

    Rig() {
        AmplitudeSink::Environment e;
        e.eventsHost = "127.0.0.1";
        e.eventsURL = "http://127.0.0.1:9/2/httpapi";
        e.storageFolder = dir.path / "analytics";
        e.worker = amplitudeWorker;
        e.logger = std::make_shared<CapturingLog>();
        e.clock = &dispatcher.clock();
        sink = std::make_shared<AmplitudeSink>("key", std::move(e));
    }
    std::chrono::nanoseconds now() { return dispatcher.clock().steadyNow().time_since_epoch(); }
    void collect() {
        // Marks the zero point, so callTimes holds delays since this call and not absolute clock
        // readings.
        start = now();
        DiagnosticsIdentifiers::collect(
            sink,
            [this](const std::string& a, const std::optional<std::string>& p) {
                calls.emplace_back(a, p);
                callTimes.push_back(now() - start);
            },
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                main->after(delay, std::move(task));
            },
            crash);
    }
};

TEST(DiagnosticsIdentifiers, AnIdentifierAtHandGivesOneCallBeforeAnyWait) {
    Rig rig;
    rig.dispatcher.runUntilIdle(); // the worker has made the device identifier
    auto id = rig.sink->amplitude().deviceId();
    ASSERT_TRUE(id);
    rig.collect();
    EXPECT_EQ(rig.calls, (std::vector<Call>{{*id, std::nullopt}}));
    EXPECT_EQ(rig.dispatcher.pending(), 1u); // only the client's flush timer
}

TEST(DiagnosticsIdentifiers, AnIdentifierAfterThreeWaitsComesAtOneAndAHalfSeconds) {
    // The client's worker runs on a timeline of its own, driven by hand; it
    // outlives the rig, whose sink posts to it when it goes.
    ManualDispatcher workerTime;
    Rig rig;
    AmplitudeSink::Environment e;
    e.eventsHost = "127.0.0.1";
    e.eventsURL = "http://127.0.0.1:9/2/httpapi";
    e.storageFolder = rig.dir.path / "late";
    e.worker = workerTime.makeQueue("kestrion.amplitude");
    e.logger = std::make_shared<CapturingLog>();
    rig.sink = std::make_shared<AmplitudeSink>("key", std::move(e));
    rig.collect();
    EXPECT_TRUE(rig.calls.empty());
    rig.dispatcher.advance(1200ms); // reads at 0, 0.5 and 1.0 s found nothing
    EXPECT_TRUE(rig.calls.empty());
    workerTime.runUntilIdle(); // the identifier is made now
    // Time moves from 1.2 s to 2.2 s and takes in the read due at 1.5 s, the first one after the
    // worker's turn.
    rig.dispatcher.advance(1s);
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].first, *rig.sink->amplitude().deviceId());
    EXPECT_EQ(rig.callTimes[0], 1500ms);
}

TEST(DiagnosticsIdentifiers, NoIdentifierWithinTwentyWaitsCallsNothing) {
    // A sink whose client never gets a worker turn: its queue is never driven.
    ManualDispatcher frozen;
    Rig rig;
    std::vector<Call> calls;
    int reads = 0;
    AmplitudeSink::Environment e;
    e.eventsHost = "127.0.0.1";
    e.eventsURL = "http://127.0.0.1:9/2/httpapi";
    e.storageFolder = rig.dir.path / "frozen";
    e.worker = frozen.makeQueue("kestrion.amplitude");
    e.logger = std::make_shared<CapturingLog>();
    auto sink = std::make_shared<AmplitudeSink>("key", std::move(e));
    // The crash reporter has an identifier to offer here, and still nothing is called: without the
    // device identifier the second call is not made either.
    ASSERT_TRUE(rig.crash.configure({"app", ""}, rig.dir.path / "crash", "v", nullptr));
    DiagnosticsIdentifiers::collect(
        sink, [&](const std::string& a, const std::optional<std::string>& p) { calls.emplace_back(a, p); },
        [&](std::chrono::milliseconds delay, std::function<void()> task) {
            ++reads;
            rig.main->after(delay, std::move(task));
        },
        rig.crash);
    rig.dispatcher.advance(60s);
    EXPECT_TRUE(calls.empty());
    // Counts waits asked for, not reads. At 0.5 s each, twenty end after 10 s, so the 60 s above
    // would also show a twenty-first.
    EXPECT_EQ(reads, 20);
}

TEST(DiagnosticsIdentifiers, TheCrashReportersIdentifierFollowsWhenItIsConfigured) {
    Rig rig;
    rig.dispatcher.runUntilIdle();
    auto id = *rig.sink->amplitude().deviceId();
    ASSERT_TRUE(rig.crash.configure({"app", ""}, rig.dir.path / "crash", "v", nullptr));
    rig.collect();
    // Time is not advanced after collect, so both calls have to come before it returns.
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[0], (Call{id, std::nullopt}));
    EXPECT_EQ(rig.calls[1], (Call{id, rig.crash.installationID()}));
    EXPECT_TRUE(rig.calls[1].second);
}

} // namespace
