/*
 * Checks telemetry from single event values up to the hub that passes them to its sinks. The hub
 * receives its sinks, a defaults store and a clock through configure. A ledger keeps the install
 * time, the first-frame mark and the session count in that store, and these decide what some hub
 * calls send or return. The rigs own the store and the time, so a test can set either before a
 * call and read the result from the store or a recording sink. Separate tests cover raw texts,
 * bucket borders and the log sink's output.
 */
#include "kit/LogSink.h"
#include "kit/Telemetry.h"
#include "kit/support/RecordingSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace kestrion;
using kestrion::testing::RecordingSink;

namespace {

using Props = std::map<std::string, TelemetryValue>;
// T and F keep the expected maps short. They build different kinds, so T("true") would not match a
// property that holds F(true).
TelemetryValue T(const char* s) { return TelemetryValue::text(s); }
TelemetryValue F(bool b) { return TelemetryValue::flag(b); }

struct EventCase {
    TelemetryEvent event;
    const char* name;
    Props properties;
};

TEST(TelemetryEvent, EveryCaseHasItsNameAndPropertyKinds) {
    // Some entries are not what the C++ names suggest: seconds_from_install holds a bucket text,
    // ConfigSource::builtIn is sent as default, and the review prompt adds a trigger that the
    // caller does not pass.
    const std::vector<EventCase> cases = {
        {TelemetryEvent::appOpened(true), "app_opened", {{"first_launch", F(true)}}},
        {TelemetryEvent::macAppOpened(false, true),
         "mac_app_opened",
         {{"first_launch", F(false)}, {"launched_at_login", F(true)}}},
        {TelemetryEvent::macLinkShared(MacLinkMethod::qr), "mac_link_shared", {{"method", T("qr")}}},
        {TelemetryEvent::macPermissionResult(MacPermission::screenRecording, false),
         "mac_permission_result",
         {{"permission", T("screen_recording")}, {"granted", F(false)}}},
        {TelemetryEvent::macDeviceLinked(Transport::usb), "mac_device_linked", {{"transport", T("usb")}}},
        {TelemetryEvent::macSessionStarted(Transport::wifi), "mac_session_started", {{"transport", T("wifi")}}},
        {TelemetryEvent::firstFrameShown(Transport::usb, InstallAgeBucket::fiveToThirtyMinutes),
         "first_frame_shown",
         {{"transport", T("usb")}, {"seconds_from_install", T("5-30m")}}},
        {TelemetryEvent::sessionEnded(Transport::wifi, SessionDurationBucket::overTwoHours,
                                      SessionEndCause::cableUnplugged, SessionMode::mirror),
         "session_ended",
         {{"transport", T("wifi")}, {"duration", T(">2h")}, {"reason", T("cable_unplugged")}, {"mode", T("mirror")}}},
        {TelemetryEvent::connectionFailed(Transport::usb, ConnectionFailureReason::permissionMissing),
         "connection_failed",
         {{"transport", T("usb")}, {"reason", T("permission_missing")}}},
        {TelemetryEvent::reviewPromptRequested(SessionCountBucket::fiveOrMore),
         "review_prompt_requested",
         {{"session_count", T("5+")}, {"trigger", T("session_success")}}},
        {TelemetryEvent::configApplied(7, ConfigSource::builtIn),
         "config_applied",
         {{"config_version", TelemetryValue::number(7)}, {"source", T("default")}}},
        {TelemetryEvent::featureToggledOffSeen(FeatureKey::macAsDisplay),
         "feature_toggled_off_seen",
         {{"feature", T("mac_as_display")}}},
    };
    // Fails when a payload type is added without a row. It compares counts only, so a second row
    // for one type could hide a missing one; keep one row per type.
    ASSERT_EQ(cases.size(), std::variant_size_v<TelemetryEvent::Payload>);
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.name(), c.name);
        EXPECT_EQ(c.event.properties(), c.properties) << c.name;
    }
}

// Tells whether flag accepts a T at all. A rejected call makes the concept false and does not stop
// the build, so the rejection can be asserted. This matters because C++ converts a pointer to bool
// implicitly.
template <class T>
concept FlagFrom = requires(T t) {
    TelemetryValue::flag(t);
};
// The same probe for number; without a guard, a bool would convert silently to an integer.
template <class T>
concept NumberFrom = requires(T t) {
    TelemetryValue::number(t);
};

TEST(TelemetryValue, FactoriesKeepTheirKind) {
    // The kind takes part in equality, so values that look alike when printed stay apart.
    EXPECT_NE(TelemetryValue::text("true"), TelemetryValue::flag(true));
    EXPECT_NE(TelemetryValue::number(1), TelemetryValue::flag(true));
    EXPECT_NE(TelemetryValue::text("7"), TelemetryValue::number(7));
    EXPECT_TRUE(TelemetryValue::text("x").asText());
    // The result says whether the value is of that kind, not what it holds: a false flag and the
    // number 0 both pass.
    EXPECT_TRUE(TelemetryValue::flag(false).asFlag());
    EXPECT_TRUE(TelemetryValue::number(0).asNumber());
    // A string literal is no flag: this must not compile.
    static_assert(!FlagFrom<const char*>);
    static_assert(FlagFrom<bool>);
    static_assert(!NumberFrom<bool>);
    static_assert(NumberFrom<int>);
}

TEST(TelemetryDimensions, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(fromRaw<MacPermission>("screen_recording"), MacPermission::screenRecording);
    EXPECT_EQ(fromRaw<MacPermission>("Screen_Recording"), std::nullopt);
    EXPECT_EQ(fromRaw<SessionEndCause>("mac_sleep"), SessionEndCause::macSleep);
    EXPECT_EQ(fromRaw<ConnectionFailureReason>("cable_trust"), ConnectionFailureReason::cableTrust);
    EXPECT_EQ(fromRaw<Transport>("usb "), std::nullopt);
    EXPECT_EQ(fromRaw<InstallAgeBucket>(">1d"), InstallAgeBucket::overOneDay);
    EXPECT_EQ(fromRaw<SessionCountBucket>("5+"), SessionCountBucket::fiveOrMore);
    EXPECT_EQ(fromRaw<ConfigSource>("default"), ConfigSource::builtIn);
    // The enumerator's name is not its raw text. The accepted text is default, which is a C++
    // keyword and could not be an enumerator.
    EXPECT_EQ(fromRaw<ConfigSource>("builtIn"), std::nullopt);
    EXPECT_EQ(rawValue(MacLinkMethod::copy), "copy");
    EXPECT_EQ(rawValue(SessionEndCause::appClosed), "app_closed");
    EXPECT_EQ(rawValue(ConnectionFailureReason::versionMismatch), "version_mismatch");
}

// A value equal to a border belongs to the bucket above it: 59.9 gives <1m and 60 gives 1-5m.
TEST(TelemetryBuckets, BordersFallOnTheUpperSide) {
    struct Case {
        double seconds;
        const char* install;
        const char* duration;
    };
    // The two scales share their borders up to 1800 s and then part: at 7200 the duration is
    // already >2h while the install age stays 30m-1d until 86400. Negative times fall into the
    // lowest bucket, and NaN, which is below no border, into the highest.
    const Case cases[] = {
        {-5, "<1m", "<1m"},         {0, "<1m", "<1m"},
        {59.9, "<1m", "<1m"},       {60, "1-5m", "1-5m"},
        {299.99, "1-5m", "1-5m"},   {300, "5-30m", "5-30m"},
        {1800, "30m-1d", "30m-2h"}, {7199, "30m-1d", "30m-2h"},
        {7200, "30m-1d", ">2h"},    {86399, "30m-1d", ">2h"},
        {86400, ">1d", ">2h"},      {std::numeric_limits<double>::quiet_NaN(), ">1d", ">2h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(installAgeBucket(c.seconds)), c.install) << c.seconds;
        EXPECT_EQ(rawValue(sessionDurationBucket(c.seconds)), c.duration) << c.seconds;
    }
    // Zero sessions share the bucket of one; the next buckets start at 2 and 5.
    struct Count {
        std::int64_t n;
        const char* raw;
    };
    for (const auto& c : {Count{0, "1"}, Count{1, "1"}, Count{2, "2-4"}, Count{4, "2-4"}, Count{5, "5+"}})
        EXPECT_EQ(rawValue(sessionCountBucket(c.n)), c.raw) << c.n;
}

struct LedgerRig {
    // Declared before the ledger, which is built from it: members are initialised in the order of
    // declaration.
    MemoryDefaults defaults;
    // Large enough that an install time a day earlier is still positive; a stored 0 would give no
    // age.
    double nowSeconds = 1'000'000;
    // The clock reads nowSeconds on each call, so a test moves time by assigning to it. It
    // captures this, so the rig must stay where it was built; a copy would still read the time of
    // the original.
    TelemetryLedger ledger{defaults, [this] {
                               return std::chrono::system_clock::time_point(
                                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(nowSeconds)));
                           }};
};

// The first launch is decided by whether the key exists, not by its value. The first call writes
// the time and returns true; later calls return false and leave the stored time alone.
TEST(TelemetryLedger, PresenceDecidesTheFirstLaunch) {
    LedgerRig rig;
    EXPECT_TRUE(rig.ledger.markInstalled());
    EXPECT_DOUBLE_EQ(*rig.defaults.number("telemetry.installedAt"), 1'000'000);
    rig.nowSeconds = 1'000'100;
    EXPECT_FALSE(rig.ledger.markInstalled());
    EXPECT_DOUBLE_EQ(*rig.defaults.number("telemetry.installedAt"), 1'000'000);
    EXPECT_DOUBLE_EQ(*rig.ledger.secondsSinceInstall(), 100);
    // The clock now stands before the install time. The difference would be 10 - 1,000,000, and
    // the ledger reports 0 instead of a negative age.
    rig.nowSeconds = 10;
    EXPECT_DOUBLE_EQ(*rig.ledger.secondsSinceInstall(), 0);

    LedgerRig zero;
    // A stored 0 counts as present, so this is no first launch, but it gives no usable install
    // time and hence no age.
    zero.defaults.set("telemetry.installedAt", 0.0);
    EXPECT_FALSE(zero.ledger.markInstalled());
    EXPECT_EQ(zero.ledger.secondsSinceInstall(), std::nullopt);
    // Another type under the key is still a key that is there.
    LedgerRig text;
    text.defaults.set("telemetry.installedAt", std::string("yesterday"));
    EXPECT_FALSE(text.ledger.markInstalled());
}

// Reading sessionCount changes nothing, while countSession adds one and returns the new total.
// That total is kept in the store.
TEST(TelemetryLedger, FirstFrameOnceAndSessionsCount) {
    LedgerRig rig;
    EXPECT_TRUE(rig.ledger.markFirstFrame());
    EXPECT_FALSE(rig.ledger.markFirstFrame());
    EXPECT_EQ(rig.ledger.sessionCount(), 0);
    EXPECT_EQ(rig.ledger.countSession(), 1);
    EXPECT_EQ(rig.ledger.countSession(), 2);
    EXPECT_EQ(*rig.defaults.integer("telemetry.sessionCount"), 2);
}

struct HubRig {
    // Comes before the hub so that the store and clock handed to it exist first and are destroyed
    // last.
    LedgerRig clock;
    Telemetry hub;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // The hub works on the rig's own store and clock function, so a change to clock.nowSeconds or
    // to a default shows in the next hub call. The sink's initialiser has already run when this
    // body starts.
    HubRig() { hub.configure({sink}, clock.defaults, clock.ledger.now); }
};

TEST(Telemetry, MacAppOpenedSaysFirstLaunchOnceAndKeepsTheInstallTime) {
    HubRig rig;
    rig.hub.macAppOpened(true);
    // Moving the clock makes an overwrite visible: a second write of the install time would store
    // 1,000,500.
    rig.clock.nowSeconds += 500;
    rig.hub.macAppOpened(false);
    ASSERT_EQ(rig.sink->events().size(), 2u);
    EXPECT_EQ(rig.sink->events()[0], TelemetryEvent::macAppOpened(true, true));
    EXPECT_EQ(rig.sink->events()[1], TelemetryEvent::macAppOpened(false, false));
    EXPECT_DOUBLE_EQ(*rig.clock.defaults.number("telemetry.installedAt"), 1'000'000);
}

TEST(Telemetry, WithoutSinksTheLedgerStillMoves) {
    LedgerRig clock;
    Telemetry hub;
    hub.configure({}, clock.defaults, clock.ledger.now);
    hub.macAppOpened(false);
    hub.firstFrameShown(Transport::usb);
    // The session is counted and its number returned even though no sink is there to receive the
    // event.
    EXPECT_EQ(hub.sessionEnded(Transport::usb, SessionEndCause::user, SessionMode::extend, 10), 1);
    EXPECT_TRUE(clock.defaults.value("telemetry.installedAt"));
    EXPECT_EQ(clock.defaults.boolean("telemetry.firstFrameShown"), true);

    // That first frame is never reported later.
    auto sink = std::make_shared<RecordingSink>();
    // The mark lives in the store and not in the hub, so a new sink list on the same store does
    // not bring the first frame back.
    hub.configure({sink}, clock.defaults, clock.ledger.now);
    hub.firstFrameShown(Transport::usb);
    EXPECT_TRUE(sink->events().empty());
}

TEST(Telemetry, FirstFrameShownOnceWithItsInstallAge) {
    struct Case {
        std::optional<double> installedAt;
        const char* bucket;
    };
    // The age is the current 1,000,000 minus the stored time: 600 s falls in 5-30m, and 86,400 s
    // is exactly the border to >1d. A missing time and a time in the future both end in the lowest
    // bucket.
    const Case cases[] = {
        {std::nullopt, "<1m"},   // no install time stored
        {1'000'000 + 50, "<1m"}, // clock earlier than the install time
        {1'000'000 - 600, "5-30m"},
        {1'000'000 - 86400, ">1d"},
    };
    for (const auto& c : cases) {
        HubRig rig;
        if (c.installedAt) rig.clock.defaults.set("telemetry.installedAt", *c.installedAt);
        rig.hub.firstFrameShown(Transport::wifi);
        // The repeated call must send nothing, which is why one event is expected.
        rig.hub.firstFrameShown(Transport::wifi);
        ASSERT_EQ(rig.sink->events().size(), 1u);
        EXPECT_EQ(rig.sink->events()[0].properties().at("seconds_from_install"), TelemetryValue::text(c.bucket));
    }
}

TEST(Telemetry, SessionEndedCountsBeforeSendingAndLeavesTheCountOut) {
    HubRig rig;
    EXPECT_EQ(rig.hub.sessionEnded(Transport::usb, SessionEndCause::user, SessionMode::extend, 59.9), 1);
    // A negative duration still counts as a session, so the returned number goes on to 2.
    EXPECT_EQ(rig.hub.sessionEnded(Transport::usb, SessionEndCause::error, SessionMode::mirror, -3), 2);
    auto events = rig.sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], TelemetryEvent::sessionEnded(Transport::usb, SessionDurationBucket::underOneMinute,
                                                      SessionEndCause::user, SessionMode::extend));
    // The count goes back to the caller as the return value and is not among the event's
    // properties.
    EXPECT_EQ(events[1].properties().count("session_count"), 0u);
}

TEST(Telemetry, LedgerStepsAreSerialisedAcrossThreads) {
    HubRig rig;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Eight threads with 50 rounds each make 400 sessions; an unprotected read and write
            // of the counter could lose some. Of the 400 first-frame calls, exactly one may send.
            // As the hub calls sinks outside its lock, a sink can be entered by several threads at
            // once.
            for (int i = 0; i < 50; ++i) {
                rig.hub.firstFrameShown(Transport::usb);
                rig.hub.sessionEnded(Transport::usb, SessionEndCause::user, SessionMode::extend, 1);
            }
        });
    // The joins must come before the checks, which read the store directly and not through the
    // hub.
    for (auto& t : threads) t.join();
    EXPECT_EQ(*rig.clock.defaults.integer("telemetry.sessionCount"), 400);
    auto names = rig.sink->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "first_frame_shown"), 1);
}

TEST(Telemetry, ConfigAppliedSendsTheEventThenTheProperty) {
    HubRig rig;
    RemoteConfig config;
    config.version = 7;
    rig.hub.configApplied({config, ConfigSource::cache});
    auto entries = rig.sink->entries();
    ASSERT_EQ(entries.size(), 2u);
    // std::get throws if the entry holds the other type, so these lines also check that the event
    // came before the property.
    EXPECT_EQ(std::get<TelemetryEvent>(entries[0]), TelemetryEvent::configApplied(7, ConfigSource::cache));
    EXPECT_EQ(std::get<TelemetryEvent>(entries[0]).properties().at("config_version"), TelemetryValue::number(7));
    EXPECT_EQ(std::get<TelemetryUserProperty>(entries[1]), TelemetryUserProperty::configVersion(7));
}

TEST(Telemetry, SinksHearInListOrderUntilReplaced) {
    LedgerRig clock;
    Telemetry hub;
    std::vector<std::string> order;
    auto a = std::make_shared<RecordingSink>("A", &order);
    auto b = std::make_shared<RecordingSink>("B", &order);
    hub.configure({a, b}, clock.defaults, clock.ledger.now);
    hub.send(TelemetryEvent::macDeviceLinked(Transport::usb));
    hub.set(TelemetryUserProperty::configVersion(1));
    // Each hub call reaches both sinks before the next call starts, so the entries are grouped by
    // call and not by sink.
    EXPECT_EQ(order,
              (std::vector<std::string>{"A:mac_device_linked", "B:mac_device_linked", "A:property", "B:property"}));
    // A new configure replaces the list rather than adding to it; the former sinks hear nothing of
    // the next event.
    hub.configure({}, clock.defaults, clock.ledger.now);
    hub.send(TelemetryEvent::macDeviceLinked(Transport::usb));
    EXPECT_EQ(order.size(), 4u);
}

// A sink that calls back into the hub must not deadlock: sinks run outside the lock.
class ReentrantSink final : public TelemetrySink {
public:
    explicit ReentrantSink(Telemetry& hub) : hub_(hub) {}
    void send(const TelemetryEvent&) override {
        // Limits the callback to the first event. The flag is set before the hub is called, so it
        // already holds if that call leads back here.
        if (!inner_) {
            inner_ = true;
            hub_.set(TelemetryUserProperty::configVersion(3));
        }
    }
    void set(const TelemetryUserProperty&) override { ++sets; }
    int sets = 0;

private:
    // A plain reference, while the hub is given the sink as a shared_ptr: the sink does not own
    // the hub, so no ownership cycle arises.
    Telemetry& hub_;
    bool inner_ = false;
};

TEST(Telemetry, ASinkMayCallBackIntoTheHub) {
    LedgerRig clock;
    Telemetry hub;
    auto sink = std::make_shared<ReentrantSink>(hub);
    hub.configure({sink}, clock.defaults, clock.ledger.now);
    hub.send(TelemetryEvent::macDeviceLinked(Transport::usb));
    // Getting here at all shows that the nested call returned; the count shows that it reached the
    // same sink.
    EXPECT_EQ(sink->sets, 1);
}

class CapturingLog final : public SystemLog {
public:
    void write(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

TEST(LogSink, WritesSortedPairsByteForByte) {
    auto log = std::make_shared<CapturingLog>();
    LogSink sink(log);
    // The pairs come out in key order, whatever the order of the factory's arguments: transport is
    // passed first here and printed last.
    sink.send(TelemetryEvent::sessionEnded(Transport::usb, SessionDurationBucket::underOneMinute, SessionEndCause::user,
                                           SessionMode::extend));
    sink.send(TelemetryEvent::configApplied(12, ConfigSource::remote));
    sink.send(TelemetryEvent::macAppOpened(true, false));
    sink.set(TelemetryUserProperty::configVersion(12));
    // The escapes fix the expected bytes whatever the encoding of the source file. A hex escape
    // takes in any hex digits that follow it, so a letter from a to f directly after one would
    // change the byte. Text values are written without quotes, and flags as true or false.
    EXPECT_EQ(log->lines,
              (std::vector<std::string>{
                  "\xC3\xA9v\xC3\xA9nement session_ended duration=<1m mode=extend reason=user transport=usb",
                  "\xC3\xA9v\xC3\xA9nement config_applied config_version=12 source=remote",
                  "\xC3\xA9v\xC3\xA9nement mac_app_opened first_launch=true launched_at_login=false",
                  "propri\xC3\xA9t\xC3\xA9 config_version=12",
              }));
}

} // namespace
