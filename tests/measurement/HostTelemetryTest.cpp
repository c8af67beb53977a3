/*
 * Checks which telemetry events a host reporter emits as session state, permissions and failures
 * change. Each test feeds states through Rig::step, which runs one update and returns just the
 * events that update added. The reporter remembers what it saw before, partly in the defaults
 * store, so the order of the steps matters and an expected list makes sense only after the ones
 * before it.
 */
#include "Kestrion/measurement/HostTelemetry.h"
#include "kit/support/RecordingSink.h"

#include <gtest/gtest.h>

using namespace kestrion;
using kestrion::testing::RecordingSink;

namespace {

using P = PermissionState;

struct Rig {
    MemoryDefaults defaults;
    Telemetry hub;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    HostTelemetry reporter{defaults, hub};
    Rig() {
        hub.configure({sink}, defaults, [] { return std::chrono::system_clock::time_point{}; });
    }
    std::vector<TelemetryEvent> step(const SessionState& s, P recording = P::granted, P input = P::granted,
                                     bool requested = false, bool failed = false) {
        // Events pile up in the sink, so the old count marks where this update's share begins:
        // with 3 events before and 5 after, the last 2 are returned.
        std::size_t before = sink->events().size();
        reporter.update(s, recording, input, requested, failed);
        auto all = sink->events();
        return {all.begin() + before, all.end()};
    }
};

using E = std::vector<TelemetryEvent>;
const auto usbLinked = TelemetryEvent::macDeviceLinked(Transport::usb);
const auto usbSession = TelemetryEvent::macSessionStarted(Transport::usb);

TEST(HostTelemetry, LinkAndDisplayAreReportedOncePerChange) {
    struct Step {
        SessionState state;
        E expected;
    };
    // Recovering keeps the session, so returning from it is silent, while dropping to linked ends
    // the session but not the link. A lost connection ends both, which is why the next inSession
    // yields two events from one update.
    const std::vector<Step> steps = {
        {SessionState::searching(), {}},
        {SessionState::connecting(LinkKind::cable), {}},
        {SessionState::linked(LinkKind::cable), {usbLinked}},
        {SessionState::linked(LinkKind::cable), {}},
        {SessionState::inSession(LinkKind::cable), {usbSession}},
        {SessionState::inSession(LinkKind::cable), {}},
        {SessionState::recovering(LossReason::silence), {}},
        {SessionState::inSession(LinkKind::cable), {}},
        {SessionState::linked(LinkKind::cable), {}},
        {SessionState::inSession(LinkKind::cable), {usbSession}},
        {SessionState::lost(LossReason::timeout), {}},
        {SessionState::inSession(LinkKind::wifi),
         {TelemetryEvent::macDeviceLinked(Transport::wifi), TelemetryEvent::macSessionStarted(Transport::wifi)}},
        {SessionState::stopped(), {}},
        // The transport of a failure is the last link kind seen.
        {SessionState::searching(), {}},
    };
    Rig rig;
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(rig.step(steps[i].state), steps[i].expected) << "step " << i << " " << steps[i].state.label();
    EXPECT_EQ(rig.step(SessionState::searching(), P::granted, P::granted, false, true),
              (E{TelemetryEvent::connectionFailed(Transport::wifi, ConnectionFailureReason::other)}));
}

TEST(HostTelemetry, FirstStoredPermissionDuringTheFirstUpdateIsSilent) {
    Rig rig;
    auto s = SessionState::searching();
    EXPECT_EQ(rig.step(s, P::granted, P::unknown), E{});
    EXPECT_EQ(rig.defaults.boolean("telemetry.permission.screen_recording"), true);
    EXPECT_EQ(rig.defaults.value("telemetry.permission.accessibility"), std::nullopt);
    // First value of input, but in a later update: reported.
    EXPECT_EQ(rig.step(s, P::granted, P::denied),
              (E{TelemetryEvent::macPermissionResult(MacPermission::accessibility, false)}));
    // Denied and revoked are both stored as false, so this is a change from true, and the swap in
    // the next update is none.
    EXPECT_EQ(rig.step(s, P::revoked, P::denied),
              (E{TelemetryEvent::macPermissionResult(MacPermission::screenRecording, false)}));
    EXPECT_EQ(rig.step(s, P::denied, P::revoked), E{});
    // Unknown leaves the stored values alone. The update after it therefore still compares with
    // false and reports both permissions, recording first.
    EXPECT_EQ(rig.step(s, P::unknown, P::unknown), E{});
    EXPECT_EQ(rig.step(s, P::granted, P::granted),
              (E{TelemetryEvent::macPermissionResult(MacPermission::screenRecording, true),
                 TelemetryEvent::macPermissionResult(MacPermission::accessibility, true)}));
}

TEST(HostTelemetry, StoredPermissionsFromAnEarlierRunAreComparedAtTheFirstUpdate) {
    struct Case {
        std::optional<DefaultsValue> stored;
        P state;
        bool reported;
    };
    const Case cases[] = {
        {std::nullopt, P::granted, false},
        {std::nullopt, P::denied, false},
        {DefaultsValue{true}, P::granted, false},
        {DefaultsValue{true}, P::revoked, true},
        {DefaultsValue{false}, P::granted, true},
        // A value of another type counts as stored, and is replaced by a Bool.
        {DefaultsValue{std::string("yes")}, P::granted, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        // The reporter exists before this value is set, so the stored permission has to be read at
        // the update and not at construction.
        if (c.stored) rig.defaults.set("telemetry.permission.screen_recording", *c.stored);
        // Input stays unknown so that accessibility adds no event.
        auto events = rig.step(SessionState::searching(), c.state, P::unknown);
        E expected;
        if (c.reported)
            expected.push_back(
                TelemetryEvent::macPermissionResult(MacPermission::screenRecording, c.state == P::granted));
        EXPECT_EQ(events, expected) << rawValue(c.state);
        // Checked in the silent cases too: with nothing stored, denied gives no event but still
        // writes false.
        EXPECT_EQ(rig.defaults.boolean("telemetry.permission.screen_recording"), c.state == P::granted);
    }
}

TEST(HostTelemetry, FailuresAreReportedWhenTheyChange) {
    auto linked = SessionState::linked(LinkKind::cable);
    struct Step {
        P recording;
        bool requested;
        bool failed;
        E expected;
    };
    const auto missing = TelemetryEvent::connectionFailed(Transport::usb, ConnectionFailureReason::permissionMissing);
    const auto other = TelemetryEvent::connectionFailed(Transport::usb, ConnectionFailureReason::other);
    // A failed attempt outranks a missing permission, and the same failure is not repeated. An
    // update without a failure clears the memory: revoked in step 3 gives no event, and step 7
    // reports missing again after step 6 withdrew the request.
    const std::vector<Step> steps = {
        {P::denied, false, false, {}},     {P::denied, true, false, {missing}}, {P::denied, true, false, {}},
        {P::revoked, true, false, {}},     {P::denied, true, true, {other}},    {P::denied, true, false, {missing}},
        {P::denied, false, false, {}},     {P::denied, true, false, {missing}}, {P::unknown, true, false, {}},
        {P::unknown, true, true, {other}},
    };
    Rig rig;
    // Takes the link event and the first stored permission out of the way, so the steps below can
    // yield failures alone; it also makes usb the transport.
    rig.step(linked, P::denied, P::unknown);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto events = rig.step(linked, steps[i].recording, P::unknown, steps[i].requested, steps[i].failed);
        EXPECT_EQ(events, steps[i].expected) << "step " << i;
    }
}

} // namespace
