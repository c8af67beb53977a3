/*
 * Checks how CableDiscovery turns the multiplexer daemon's device events into candidates, spaces
 * out attempts after refusals and remembers known devices. Some tests call its methods directly,
 * on a clock that moves only when the test advances it. Others start the listen thread against a
 * FakeUsbmuxd and wait in real time for the work it posts to the engine queue. A device becomes a
 * candidate once the daemon has a pair record for it, which SetUp adds for trustedSerial alone.
 * Log lines are compared as exact text, so their order and wording are tested too.
 */
#include "Kestrion/engine/CableDiscovery.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "engine/cable/support/CableTestSupport.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace kestrion;
using kestrion::testing::FakeDaemonScope;

namespace {

// The two serials differ within their first eight characters, which the UDID filter test uses to
// tell whose pair record was asked for.
constexpr const char* trustedSerial = "00008030001a2b3c4d5e6f70";
constexpr const char* otherSerial = "00008101001122334455667a";

class CableDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scope.started()) << mux().error();
        mux().addPairRecord(trustedSerial);
    }
    // The discovery goes first, while the daemon, the clock and the defaults it was made with
    // still exist.
    void TearDown() override { discovery.reset(); }

    FakeUsbmuxd& mux() { return scope.daemon(); }
    CableDiscovery::Date now() { return dispatcher.clock().now(); }

    // Replaces the fixture's discovery. The defaults outlive it, so a second call within a test
    // acts like a restart of the program that finds what the first run stored.
    std::shared_ptr<CableDiscovery> make(std::optional<std::string> onlyUDID = std::nullopt) {
        discovery = std::make_shared<CableDiscovery>(engine, std::move(onlyUDID), dispatcher.clock(), test::journal(),
                                                     defaults);
        return discovery;
    }
    // The engine's lines of this subsystem, in order.
    std::vector<std::string> lines() { return capture.linesStartingWith("câble : "); }
    // The pointer leads into the discovery's own map, so fetch it again after a call or event that
    // may drop the device.
    const CableDiscovery::Candidate* candidate(std::int64_t id) {
        auto it = discovery->candidates().find(id);
        return it == discovery->candidates().end() ? nullptr : &it->second;
    }
    // Work the listen thread posts arrives in real time.
    bool until(const std::function<bool()>& done) { return dispatcher.runUntil(done, 5000ms); }
    // Work that is ready to run now has a wait of zero. Only a positive wait means that the listen
    // loop has set its timer for the next session.
    bool timerArmed() {
        auto next = dispatcher.nextDue();
        return next && *next > 0ns;
    }

    ManualDispatcher dispatcher;
    std::shared_ptr<DispatchQueue> engine = dispatcher.queue("kestrion.moteur");
    MemoryDefaults defaults;
    MeasurementLog::LogCapture capture;
    FakeDaemonScope scope{"discovery"};
    std::shared_ptr<CableDiscovery> discovery;
};

double secondsUntil(CableDiscovery::Date at, CableDiscovery::Date now) {
    return std::chrono::duration<double>(at - now).count();
}

} // namespace

TEST_F(CableDiscoveryTest, RefusalsFollowTheUnknownAndKnownTables) {
    struct Case {
        const char* name;
        bool known;
        std::vector<double> delays;
    };
    // The last delay is repeated to show that the table holds there: an unknown device stays at 30
    // s, a known one at 3 s.
    const Case cases[] = {
        {"unknown", false, {1, 2, 4, 8, 15, 30, 30}},
        {"known", true, {1, 2, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults are shared by both cases, so the known set is cleared first. It is filled
        // before make(), since a discovery takes over the stored set when it is created.
        defaults.remove(CableDiscovery::knownKey);
        if (c.known)
            defaults.set(CableDiscovery::knownKey, std::vector<std::string>{CableDiscovery::shortHash(trustedSerial)});
        make();
        capture.clear();
        discovery->deviceAttached(7, trustedSerial);
        ASSERT_NE(candidate(7), nullptr);
        std::vector<std::string> expected{"câble : appareil branché (mux device ID 7), tentative immédiate"};
        // The first refusal has no attempt before it, so its line shows a dash in place of an
        // interval.
        std::string interval = "—";
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            // The clock stands still between this call and the checks, so nextAttempt minus now()
            // is the delay itself.
            discovery->noteRefusal(7, now());
            const auto* cand = candidate(7);
            EXPECT_EQ(cand->refusals, static_cast<std::int64_t>(i + 1));
            EXPECT_DOUBLE_EQ(cand->delay, c.delays[i]);
            EXPECT_DOUBLE_EQ(secondsUntil(cand->nextAttempt, now()), c.delays[i]);
            expected.push_back("câble : refus n° " + std::to_string(i + 1) + " de l'appareil 7 (" + interval +
                               " s après la tentative précédente), prochaine tentative dans " +
                               std::to_string(static_cast<int>(c.delays[i])) + " s (appareil " +
                               (c.known ? "connu" : "inconnu") + ")");
            // The next try comes when due, a little late: the interval says so.
            dispatcher.clock().advance(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(c.delays[i] + 0.3)));
            // This is the interval the next refusal must report: after a delay of 1 s the clock
            // moves by 1.3 s, and refusal 2 says "1.3 s".
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", c.delays[i] + 0.3);
            interval = text;
        }
        EXPECT_EQ(lines(), expected);
    }
}

TEST_F(CableDiscoveryTest, CandidateHalfASecondAheadIsDue) {
    make();
    discovery->deviceAttached(7, trustedSerial);
    // Fresh after an attach: due at once.
    EXPECT_EQ(discovery->dueCandidates(now()), (std::vector<USBMux::Device>{{7, trustedSerial}}));
    discovery->noteRefusal(7, now()); // next attempt 1 s from here
    struct Case {
        std::chrono::milliseconds after;
        bool due;
    };
    // The attempt is set for 1000 ms and counts as due from half a second before. At 400 ms there
    // are 600 left, which is too early; at 500 ms exactly 500 are left, which is enough. The
    // closing 0 ms case shows that being listed as due does not change the candidate.
    const Case cases[] = {{400ms, false}, {500ms, true}, {600ms, true}, {0ms, false}};
    const auto refusedAt = now();
    for (const auto& c : cases) {
        const auto at = refusedAt + std::chrono::duration_cast<CableDiscovery::Date::duration>(c.after);
        EXPECT_EQ(discovery->dueCandidates(at).size(), c.due ? 1u : 0u) << c.after.count() << " ms after";
    }
}

TEST_F(CableDiscoveryTest, ClearingBackoffsStartsTheTablesOver) {
    make();
    discovery->deviceAttached(7, trustedSerial);
    // Both numbers carry the same serial, which shows that refusals are counted per device number:
    // clearing 7 leaves 8 at three.
    discovery->deviceAttached(8, trustedSerial);
    for (int i = 0; i < 3; ++i) {
        discovery->noteRefusal(7, now());
        discovery->noteRefusal(8, now());
    }
    discovery->clearBackoff(7, now());
    EXPECT_EQ(candidate(7)->refusals, 0);
    EXPECT_EQ(candidate(7)->delay, 0);
    // With no last attempt, the next refusal line shows the dash again instead of an interval.
    EXPECT_FALSE(candidate(7)->lastAttempt);
    EXPECT_EQ(candidate(7)->nextAttempt, now());
    EXPECT_EQ(candidate(8)->refusals, 3);
    discovery->clearAllBackoffs(now());
    EXPECT_EQ(candidate(8)->refusals, 0);
    EXPECT_EQ(discovery->dueCandidates(now()).size(), 2u);
    capture.clear();
    // Device 8 had three refusals before the clearing. It now logs number 1 with a delay of 1 s,
    // so the table really starts over.
    discovery->noteRefusal(8, now());
    EXPECT_EQ(lines(), std::vector<std::string>{"câble : refus n° 1 de l'appareil 8 (— s après la tentative "
                                                "précédente), prochaine tentative dans 1 s (appareil inconnu)"});
    // Unknown numbers change nothing.
    discovery->noteRefusal(99, now());
    discovery->clearBackoff(99, now());
    discovery->markKnown(99);
    // The count is still the one line from device 8, so the three calls for number 99 logged
    // nothing.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(CableDiscoveryTest, MarkingKnownPersistsTheShortHashOnce) {
    // The short hash is the first 16 hex digits, or 8 bytes, of the SHA-256 of the text; this is
    // the standard value for "abc".
    EXPECT_EQ(CableDiscovery::shortHash("abc"), "ba7816bf8f01cfea");
    make();
    discovery->deviceAttached(7, trustedSerial);
    capture.clear();
    discovery->markKnown(7);
    // The second call must add neither a log line nor a second entry to the stored list.
    discovery->markKnown(7);
    EXPECT_EQ(lines(),
              std::vector<std::string>{"câble : l'appareil 7 est maintenant connu de ce Mac (délais de 3 s au plus)"});
    const std::vector<std::string> stored{CableDiscovery::shortHash(trustedSerial)};
    EXPECT_EQ(defaults.strings(CableDiscovery::knownKey), stored);
    ASSERT_EQ(stored[0].size(), 16u);

    // A later discovery reads the set back and uses the short table.
    make();
    EXPECT_EQ(discovery->known(), std::set<std::string>(stored.begin(), stored.end()));
    // The device number is new but the serial is the same: being known follows the serial's hash,
    // not the number.
    discovery->deviceAttached(3, trustedSerial);
    for (int i = 0; i < 5; ++i) discovery->noteRefusal(3, now());
    // Five refusals on the short table give 1, 2, 3, 3, 3. The table for unknown devices would
    // have reached 15.
    EXPECT_EQ(candidate(3)->delay, 3);
}

TEST_F(CableDiscoveryTest, ListenThreadTurnsDaemonEventsIntoCandidates) {
    // Attached before the listen thread starts, so the new session has to report devices that were
    // already there.
    mux().attach(1, trustedSerial);
    make()->start();
    ASSERT_TRUE(until([&] { return candidate(1) != nullptr; }));

    // This serial has no pair record yet, so the device waits in untrusted() until pair(2) below.
    mux().attach(2, otherSerial);
    ASSERT_TRUE(until([&] { return discovery->untrusted().count(2) == 1; }));
    EXPECT_EQ(candidate(2), nullptr);

    mux().pair(2);
    ASSERT_TRUE(until([&] { return candidate(2) != nullptr; }));
    EXPECT_EQ(discovery->untrusted().count(2), 0u);

    // Paired for a device not waiting for trust, Detached for an unknown number: nothing.
    mux().sendEvent({{"MessageType", PlistValue("Paired")}, {"DeviceID", PlistValue(1)}});
    mux().detach(42);
    // This detach also acts as a marker. Events reach the one listener in order, so once candidate
    // 1 is gone the two events sent before it have been handled, and the log shows that they added
    // nothing.
    mux().detach(1);
    ASSERT_TRUE(until([&] { return candidate(1) == nullptr; }));

    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "câble : appareil branché (mux device ID 1), tentative immédiate",
                           "câble : appareil branché (mux device ID 2) qui ne se fie pas à ce Mac, non sollicité",
                           "câble : l'appareil 2 se fie maintenant à ce Mac",
                           "câble : appareil branché (mux device ID 2), tentative immédiate",
                           "câble : appareil débranché (mux device ID 1)",
                       }));
    EXPECT_EQ(mux().listenerCount(), 1u);
}

TEST_F(CableDiscoveryTest, PairedEventWhoseTrustTestStillFailsKeepsTheDeviceWaiting) {
    make();
    discovery->deviceAttached(2, otherSerial);
    // The trust event comes without a pair record having been added, so the renewed test fails.
    // Only the last log line is checked, whether the waiting message is written once or again.
    discovery->deviceTrusted(2);
    EXPECT_EQ(discovery->untrusted().count(2), 1u);
    EXPECT_EQ(candidate(2), nullptr);
    EXPECT_EQ(lines().back(), "câble : appareil branché (mux device ID 2) qui ne se fie pas à ce Mac, non sollicité");
}

TEST_F(CableDiscoveryTest, OnlyUdidIgnoresEveryOtherDevice) {
    // Written with a dash and in capitals, while the daemon's serial has neither: the comparison
    // must ignore both differences.
    make("00008030-001A2B3C4D5E6F70");
    // With a pair record, device 5 would pass the trust test, so only the UDID filter can keep it
    // out.
    mux().addPairRecord(otherSerial);
    discovery->deviceAttached(5, otherSerial);
    discovery->deviceAttached(6, "somethingelse");
    discovery->deviceAttached(7, trustedSerial);
    EXPECT_EQ(discovery->ignored(), 2);
    EXPECT_EQ(candidate(5), nullptr);
    ASSERT_NE(candidate(7), nullptr);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "câble : appareil branché ignoré (mux device ID 5), hors de l'appareil d'essai ; 1 "
                           "ignoré(s), aucun n'est sollicité",
                           "câble : appareil branché ignoré (mux device ID 6), hors de l'appareil d'essai ; 2 "
                           "ignoré(s), aucun n'est sollicité",
                           "câble : appareil branché (mux device ID 7), tentative immédiate",
                       }));
    // The filter sits before the trust test: an ignored device never asks the daemon.
    for (const auto& r : mux().requests()) {
        if (r.body && r.body->count("PairRecordID")) {
            // trustedSerial starts with 00008030 and otherSerial with 00008101, so a request for
            // the ignored device would fail here.
            EXPECT_EQ(r.body->at("PairRecordID").string()->rfind("00008030", 0), 0u);
        }
    }
}

TEST_F(CableDiscoveryTest, DaemonRestartDropsCandidatesAndTheNextSessionBringsThemBackFresh) {
    mux().attach(1, trustedSerial);
    mux().attach(2, otherSerial);
    make()->start();
    ASSERT_TRUE(until([&] { return candidate(1) && discovery->untrusted().count(2); }));
    // Two refusals give the candidate a history, so that the zero count at the end proves a fresh
    // start.
    discovery->noteRefusal(1, now());
    discovery->noteRefusal(1, now());

    mux().dropListeners();
    // An empty list is not enough: the timer must be set before the clock moves, or the 1900 ms
    // would pass before its 2 s begin to count.
    ASSERT_TRUE(until([&] { return discovery->candidates().empty() && timerArmed(); }));
    EXPECT_TRUE(discovery->untrusted().empty());
    // The daemon's own bookkeeping of the dropped session settles first.
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 0; }));

    // The next session starts 2 s after the loss, on the engine's clock.
    dispatcher.advance(1900ms);
    // The connection is made on a real thread, so a short real wait gives a session that came too
    // early the chance to show itself.
    EXPECT_FALSE(mux().waitUntil([&] { return mux().listenerCount() > 0; }, 100ms));
    dispatcher.advance(100ms);
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 1; }));
    ASSERT_TRUE(until([&] { return candidate(1) != nullptr && discovery->untrusted().count(2); }));
    EXPECT_EQ(candidate(1)->refusals, 0);
    EXPECT_FALSE(candidate(1)->lastAttempt);
}

TEST_F(CableDiscoveryTest, WithoutADaemonTheListenThreadTriesEveryTwoSecondsQuietly) {
    mux().attach(1, trustedSerial);
    // The stopped daemon still remembers device 1, which is how the device turns up once the
    // daemon is started again.
    mux().stop();
    make()->start();
    for (int i = 0; i < 3; ++i) {
        // Each round waits until the failed attempt has set its timer. Advancing earlier would
        // move the clock with nothing there to fire.
        ASSERT_TRUE(until([&] { return timerArmed(); })) << "attempt " << i;
        EXPECT_EQ(*dispatcher.nextDue(), 2s);
        dispatcher.advance(2s);
    }
    // The attempt from the last round must have failed too before the daemon starts, so that the
    // next 2 s lead to the first session that succeeds.
    ASSERT_TRUE(until([&] { return timerArmed(); }));
    ASSERT_TRUE(mux().start());
    dispatcher.advance(2s);
    ASSERT_TRUE(until([&] { return candidate(1) != nullptr; }));
    // The attach line is the only one, so the failed attempts before it wrote nothing under this
    // prefix.
    EXPECT_EQ(lines(), std::vector<std::string>{"câble : appareil branché (mux device ID 1), tentative immédiate"});
}

TEST_F(CableDiscoveryTest, DroppingTheDiscoveryEndsABlockedListenSession) {
    make()->start();
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 1; }));
    // The fixture holds the only reference kept by the test. Its release has to end the session
    // the listen thread is waiting in, which the daemon sees as its listener leaving.
    discovery.reset();
    EXPECT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 0; }));
    // Events after the end reach nobody.
    mux().attach(1, trustedSerial);
    dispatcher.runUntilIdle();
}

TEST_F(CableDiscoveryTest, StopEndsTheLoopForGood) {
    make()->start();
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 1; }));
    discovery->stop();
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 0; }));
    // Ten seconds span five of the 2 s pauses between sessions, so a retry timer that survived
    // stop() would have fired.
    dispatcher.advance(10s);
    // The loop must also stay away in real time, as a new session would be opened by the listen
    // thread and not by the dispatcher.
    EXPECT_FALSE(mux().waitUntil([&] { return mux().listenerCount() > 0; }, 100ms));
    EXPECT_TRUE(discovery->candidates().empty());
}
