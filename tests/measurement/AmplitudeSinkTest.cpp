/*
 * Drives AmplitudeSink end to end against a loopback HTTP server, so the assertions read the JSON
 * that was really posted. Rig owns the folder, the manual dispatcher and the server, and builds
 * sinks over them; a second sink from the same Rig stands for a later run over the same stored
 * files. Events go in through send or set, and nothing reaches the server until the dispatcher
 * runs, which is why hits and batches are read after runUntilIdle or advance. The quit test at the
 * end uses a real SerialQueue instead, because it bounds a real wait.
 */
#include "Kestrion/measurement/AmplitudeSink.h"
#include "measurement/support/MeasurementTestSupport.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/http/LoopbackHttpServer.h"
#include "support/http/LoopbackPlainHttp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Long and distinctive, so that finding it in a log line cannot be chance.
const std::string key = "k3y-not-for-logs-0123456789";

// Member order matters: sink is built by make(), which reads the folder, dispatcher, log, server
// and http, so they must be declared above it. They also outlive it, since members are destroyed
// in reverse. The server's handler holds this, so a Rig must stay where it was built.
struct Rig {
    TempFolder storage{"measure"};
    ManualDispatcher dispatcher;
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    // Read afresh for each request, so a test can switch from failure to success between two
    // flushes.
    int status = 200;
    LoopbackHttpServer server{[this](const HttpExchange&) {
        HttpReply r;
        r.status = status;
        r.body = R"({"code":200})";
        return r;
    }};
    std::shared_ptr<LoopbackPlainHttp> http = std::make_shared<LoopbackPlainHttp>();
    std::unique_ptr<AmplitudeSink> sink = make();

    std::unique_ptr<AmplitudeSink> make(std::string host = "127.0.0.1", const std::string& apiKey = key) {
        AmplitudeSink::Environment env;
        env.eventsHost = std::move(host);
        env.eventsURL = server.url("/2/httpapi");
        env.storageFolder = storage.path / "analytics";
        env.worker = dispatcher.makeQueue("kestrion.amplitude");
        env.logger = log;
        env.clock = &dispatcher.clock();
        env.makeSession = [this] { return http; };
        return std::make_unique<AmplitudeSink>(apiKey, std::move(env));
    }
    // One entry per request received, including those answered with an error status. A body that
    // is not JSON makes parse throw, which fails the test.
    std::vector<json> batches() const {
        std::vector<json> out;
        for (const auto& ex : server.received()) out.push_back(json::parse(ex.body));
        return out;
    }
};

// Later tests count on these values: 30 events or 30 s trigger a flush, the sixth failure drops a
// batch, and 300 s without events ends a session.
TEST(AmplitudeConfiguration, TheProgramsSettings) {
    AnalyticsConfiguration c = amplitudeConfiguration("key", "https://events.test/2/httpapi", "/data/analytics");
    EXPECT_EQ(c.apiKey, "key");
    EXPECT_EQ(c.flushQueueSize, 30);
    EXPECT_EQ(c.flushInterval, 30000ms);
    EXPECT_FALSE(c.optOut);
    EXPECT_EQ(c.flushMaxRetries, 6);
    EXPECT_EQ(c.disabledTrackingFields,
              (std::vector<std::string>{"ip_address", "city", "region", "dma", "country", "carrier", "idfv"}));
    EXPECT_TRUE(c.flushEventsOnClose);
    EXPECT_EQ(c.minTimeBetweenSessions, 300000ms);
    EXPECT_EQ(c.maxQueuedEventCount, -1);
    EXPECT_TRUE(c.migrateLegacyData);
    EXPECT_FALSE(c.offline);
    EXPECT_EQ(c.userId, std::nullopt);
    EXPECT_EQ(c.deviceId, std::nullopt);
    EXPECT_EQ(c.eventsURL, "https://events.test/2/httpapi");
    EXPECT_EQ(c.storageFolder, "/data/analytics");
}

TEST(AmplitudeSink, OneFlushCarriesTheEventWithJsonBooleans) {
    Rig rig;
    // The worker queue has not run yet, so there is no id to read; after runUntilIdle below there
    // is one.
    EXPECT_EQ(rig.sink->amplitude().deviceId(), std::nullopt); // made on the worker
    rig.sink->send(TelemetryEvent::macAppOpened(true, false));
    rig.sink->send(TelemetryEvent::configApplied(7, ConfigSource::cache));
    rig.sink->set(TelemetryUserProperty::configVersion(7));
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    auto id = rig.sink->amplitude().deviceId();
    ASSERT_TRUE(id);

    auto batches = rig.batches();
    ASSERT_EQ(batches.size(), 1u);
    const json& b = batches[0];
    EXPECT_EQ(b["api_key"], key);
    // Two sent events plus the user property, which travels as an event of its own, "$identify",
    // in the order of the calls.
    ASSERT_EQ(b["events"].size(), 3u);
    const json& opened = b["events"][0];
    EXPECT_EQ(opened["event_type"], "mac_app_opened");
    EXPECT_EQ(opened["device_id"], *id);
    EXPECT_TRUE(opened["event_properties"]["first_launch"].is_boolean());
    EXPECT_EQ(opened["event_properties"]["first_launch"], true);
    EXPECT_EQ(opened["event_properties"]["launched_at_login"], false);
    EXPECT_EQ(b["events"][1]["event_properties"], (json{{"config_version", 7}, {"source", "cache"}}));
    // nlohmann compares numbers across types, so 7.0 would pass the equality above; only this
    // check pins an integer.
    EXPECT_TRUE(b["events"][1]["event_properties"]["config_version"].is_number_integer());
    EXPECT_EQ(b["events"][2]["event_type"], "$identify");
    EXPECT_EQ(b["events"][2]["user_properties"], (json{{"$set", {{"config_version", 7}}}}));
    auto ex = rig.server.received()[0];
    EXPECT_EQ(ex.method, "POST");
    EXPECT_EQ(ex.target, "/2/httpapi");
    EXPECT_EQ(ex.headers["content-type"], "application/json");
    EXPECT_EQ(rig.http->httpsAsked(), 1);
    // Sent: nothing left queued.
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.server.hits(), 1u);
}

TEST(AmplitudeSink, ThirtyEventsFlushWithoutTheTimerAndTheTimerFlushesTheRest) {
    Rig rig;
    // One short of flushQueueSize. Running until idle does not move the clock to the 30 s timer,
    // so no request is expected yet.
    for (int i = 0; i < 29; ++i) rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.server.hits(), 0u);
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::wifi));
    rig.dispatcher.runUntilIdle();
    ASSERT_EQ(rig.server.hits(), 1u);
    EXPECT_EQ(rig.batches()[0]["events"].size(), 30u);

    rig.sink->send(TelemetryEvent::macSessionStarted(Transport::usb));
    // 29 s is below the 30 s interval; the one further second reaches it and sends the lone event.
    rig.dispatcher.advance(29s);
    EXPECT_EQ(rig.server.hits(), 1u);
    rig.dispatcher.advance(1s);
    ASSERT_EQ(rig.server.hits(), 2u);
    EXPECT_EQ(rig.batches()[1]["events"].size(), 1u);
}

TEST(AmplitudeSink, FailedBatchesStayQueuedOnDiskAndNoLogHoldsTheKeyBodyOrURL) {
    Rig rig;
    rig.status = 503;
    rig.sink->send(TelemetryEvent::macAppOpened(false, true));
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.server.hits(), 1u);
    // Copied out now, because the sink that holds it is destroyed next.
    std::string id = *rig.sink->amplitude().deviceId();

    // The next run over the same folder keeps the device and sends the event.
    rig.sink.reset();
    rig.dispatcher.runUntilIdle(); // the flush at close fails too
    rig.status = 200;
    rig.sink = rig.make();
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    auto batches = rig.batches();
    // The 503 to the explicit flush, the 503 at close, then the success from the new sink. The
    // same event is in the last one, read back from disk.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2]["events"].size(), 1u);
    EXPECT_EQ(batches[2]["events"][0]["event_type"], "mac_app_opened");
    EXPECT_EQ(batches[2]["events"][0]["device_id"], id);
    EXPECT_EQ(rig.sink->amplitude().deviceId(), id);

    // A host the gate refuses: nothing sent, one line with the host alone.
    rig.sink = rig.make("events.elsewhere.test");
    rig.sink->send(TelemetryEvent::macAppOpened(false, false));
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    // Still three: the replaced sink had an empty queue to flush at close, and the new one was
    // refused before any request left.
    EXPECT_EQ(rig.server.hits(), 3u);

    auto lines = rig.log->lines();
    ASSERT_FALSE(lines.empty());
    bool refusedLogged = false;
    // Each search stands for one leak: the key, the URL's scheme, path and port, the event's name,
    // and the brace that any JSON body holds.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find("http"), std::string::npos) << line;
        EXPECT_EQ(line.find("/2/"), std::string::npos) << line;
        EXPECT_EQ(line.find("mac_app_opened"), std::string::npos) << line;
        EXPECT_EQ(line.find("{"), std::string::npos) << line;
        EXPECT_EQ(line.find(std::to_string(rig.server.port())), std::string::npos) << line;
        // The literal is cut after \xA9 because a hex escape takes every hex digit that follows,
        // and the next letter, e, is one.
        refusedLogged |= line == "amplitude : requ\xC3\xAAte refus\xC3\xA9"
                                 "e vers 127.0.0.1";
    }
    EXPECT_TRUE(refusedLogged);
}

TEST(AmplitudeSink, APauseLongerThanFiveMinutesStartsANewSession) {
    Rig rig;
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    rig.dispatcher.runUntilIdle();
    // 299 s is just under the 300 s limit, so the second event stays in the first session; the 301
    // s pause before the third goes past it.
    rig.dispatcher.advance(299s);
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    rig.dispatcher.runUntilIdle();
    rig.dispatcher.advance(301s);
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    // The 30 s timer fires during the long advances, so the events arrive in several batches and
    // must be gathered in order.
    std::vector<json> events;
    for (const auto& b : rig.batches())
        for (const auto& e : b["events"]) events.push_back(e);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["session_id"], events[1]["session_id"]);
    EXPECT_NE(events[1]["session_id"], events[2]["session_id"]);
    // A new session takes the time of its first event as its id.
    EXPECT_EQ(events[2]["session_id"], events[2]["time"]);
}

TEST(AmplitudeSink, DamagedStoredFilesAreStartedAgain) {
    Rig rig;
    // The first sink is closed and its queue drained before the files are damaged, so that its
    // closing work cannot overwrite them.
    rig.sink.reset();
    rig.dispatcher.runUntilIdle();
    std::filesystem::create_directories(rig.storage.path / "analytics");
    // The array is never closed, so the file does not parse, and its complete first element is not
    // salvaged either: the batch below holds only the new event.
    std::ofstream(rig.storage.path / "analytics" / "events.json", std::ios::trunc) << "[{\"event_type\": \"x\"}, 3";
    std::ofstream(rig.storage.path / "analytics" / "device-id", std::ios::trunc) << "../../etc/passwd\n";
    rig.sink = rig.make();
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    auto id = rig.sink->amplitude().deviceId();
    ASSERT_TRUE(id);
    // The planted text is 16 characters long without its newline, so a 36-character id must be a
    // fresh one.
    EXPECT_EQ(id->size(), 36u);
    auto batches = rig.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["events"].size(), 1u);
    auto lines = rig.log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "amplitude : file d\xE2\x80\x99"
                        "attente illisible, recommenc\xC3\xA9"
                        "e"),
              lines.end());
}

TEST(AmplitudeSink, AKeyThatIsNotUtf8IsSentReplacedNotACrash) {
    Rig rig;
    // The byte FF never occurs in UTF-8, and nlohmann's dump throws on such bytes by default. The
    // expected EF BF BD is U+FFFD, the replacement character.
    rig.sink = rig.make("127.0.0.1", "k\xffy");
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    ASSERT_EQ(rig.batches().size(), 1u);
    EXPECT_EQ(rig.batches()[0]["api_key"], "k\xEF\xBF\xBDy");
}

TEST(AmplitudeSink, ABatchIsDroppedAfterItsRetries) {
    Rig rig;
    rig.status = 500;
    rig.sink->send(TelemetryEvent::macDeviceLinked(Transport::usb));
    // Six failed flushes use up flushMaxRetries. The seventh, which the server would accept, finds
    // an empty queue.
    for (int i = 0; i < 6; ++i) {
        rig.sink->amplitude().flush();
        rig.dispatcher.runUntilIdle();
    }
    EXPECT_EQ(rig.server.hits(), 6u);
    rig.status = 200;
    rig.sink->amplitude().flush();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.server.hits(), 6u); // nothing left to send
}

TEST(AmplitudeSink, AFlushAtQuitIsBounded) {
    TempFolder storage{"measure"};
    // A real thread is needed: flushAndWait blocks the caller, and a manual queue would have
    // nobody left to run it.
    auto worker = SerialQueue::create("kestrion.amplitude");
    HttpReply silent;
    silent.silent = true;
    LoopbackHttpServer server([&](const HttpExchange&) { return silent; });
    AmplitudeSink::Environment env;
    env.eventsHost = "127.0.0.1";
    env.eventsURL = server.url("/2/httpapi");
    env.storageFolder = storage.path;
    env.worker = worker;
    env.logger = std::make_shared<CapturingLog>();
    env.makeSession = [] { return std::make_shared<LoopbackPlainHttp>(); };
    AmplitudeSink sink(key, env);
    sink.send(TelemetryEvent::macDeviceLinked(Transport::usb));
    // The server never answers, so the wait must give up after its 300 ms and report false.
    EXPECT_FALSE(sink.amplitude().flushAndWait(300ms));
}

} // namespace
