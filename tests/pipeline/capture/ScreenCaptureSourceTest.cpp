/*
 * Checks the screen capture source and its helpers against a fake display server and a simulated
 * clock that the tests advance by hand. A typical case builds a CaptureRig, scripts the fake
 * server or power object, calls start(), and compares the answer, the calls the server recorded
 * and the log lines. Scripting has to come before start(), because creation, the waits and the
 * first grab all follow from it. Size arithmetic, the sample gate and the buffer pool are tested
 * directly, without a rig. Log texts are mostly compared word for word, so rewording a message in
 * the source breaks these tests.
 */
#include "Kestrion/pipeline/PixelBufferPool.h"
#include "Kestrion/pipeline/SampleGate.h"
#include "pipeline/capture/support/CaptureRig.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;

// Gives 1 only when a start has answered with a size; an unanswered start and an error both give
// 0. The value serves as a yes or no for ASSERT_TRUE and is not a display number.
std::uint32_t idOf(const std::optional<StartResult>& r) { return r && std::holds_alternative<CaptureSize>(*r) ? 1 : 0; }

// An unanswered or successful start gives a default SourceError, so comparing it with an expected
// error fails the check instead of throwing from std::get.
SourceError errorOf(const std::optional<StartResult>& r) {
    if (!r || !std::holds_alternative<SourceError>(*r)) return {};
    return std::get<SourceError>(*r);
}

// The pixel size is first cut to even numbers, then halved and scaled, rounded, and cut to even
// again. At 4/3, 2732 gives 1366 × 4/3 = 1821.33, rounded to 1821 and cut to 1820; 2048 gives
// 1365.33, then 1364.
TEST(CaptureSizes, ExtendedPointSizesFollowTheScale) {
    struct Case {
        int width, height;
        double scale;
        int evenW, evenH, pointW, pointH;
    } cases[] = {
        {2733, 2049, 1.0, 2732, 2048, 1366, 1024}, {2733, 2049, 4.0 / 3.0, 2732, 2048, 1820, 1364},
        {2733, 2049, 0.75, 2732, 2048, 1024, 768}, // 1024.5 rounds to 1025, then down to even
        {2049, 2733, 1.0, 2048, 2732, 1024, 1366}, // portrait
        {2388, 1668, 1.0, 2388, 1668, 1194, 834},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " @" + std::to_string(c.scale));
        auto [w, h] = ScreenCaptureSource::evenSize(c.width, c.height);
        EXPECT_EQ(w, c.evenW);
        EXPECT_EQ(h, c.evenH);
        // pointSize() is fed the evened w and h, so an error in evenSize() shows up in the point
        // columns as well.
        auto [pw, ph] = ScreenCaptureSource::pointSize(w, h, c.scale);
        EXPECT_EQ(pw, c.pointW);
        EXPECT_EQ(ph, c.pointH);
    }
}

// The requested width is kept and the height follows from the display: 1000 wide on a 1920 × 1080
// display gives 1000 × 1080 / 1920 = 562.5, truncated to 562. The odd 2733 is made even first, so
// it ends at the same 2732 × 1536 as the row before it. In these rows the computed height never
// exceeds the requested one.
TEST(CaptureSizes, MirrorKeepsTheMainDisplayShape) {
    struct Case {
        int width, height;
        double dw, dh;
        int cw, ch;
    } cases[] = {
        {2732, 2048, 1920, 1080, 2732, 1536}, // 1536.75 truncated
        {2733, 2049, 1920, 1080, 2732, 1536}, {1000, 1000, 1920, 1080, 1000, 562},
        {2048, 2732, 1920, 1080, 2048, 1152}, {1920, 1080, 1920, 1080, 1920, 1080},
    };
    for (const auto& c : cases) {
        auto [cw, ch] = ScreenCaptureSource::mirrorSize(c.width, c.height, c.dw, c.dh);
        EXPECT_EQ(cw, c.cw) << c.width << "x" << c.height;
        EXPECT_EQ(ch, c.ch) << c.width << "x" << c.height;
    }
}

// One limit serves as both maximum width and maximum height, and it is the same for a size and its
// portrait turn: 2732 × 2048 and 2048 × 2732 share 3644. In the last row the doubled point side, 2
// × 900 = 1800, sets the limit. The millimetres are the same for the landscape sizes and swap for
// portrait.
TEST(VirtualDisplayDescriptor, MaxSideAndPhysicalSize) {
    struct Case {
        int w, h, pw, ph, maxSide, mmW, mmH;
    } cases[] = {
        {2732, 2048, 1366, 1024, 3644, 238, 165}, {2048, 2732, 1024, 1366, 3644, 165, 238},
        {2388, 1668, 1194, 834, 3186, 238, 165},  {3840, 2160, 1920, 1080, 5122, 238, 165},
        {1000, 800, 900, 700, 1800, 238, 165}, // the point side wins
    };
    for (const auto& c : cases) {
        auto d = VirtualDisplay::descriptorFor(c.w, c.h, c.pw, c.ph);
        EXPECT_EQ(d.maxPixelsWide, std::uint32_t(c.maxSide));
        EXPECT_EQ(d.maxPixelsHigh, std::uint32_t(c.maxSide));
        EXPECT_EQ(d.widthMillimetres, c.mmW);
        EXPECT_EQ(d.heightMillimetres, c.mmH);
        EXPECT_EQ(d.name, "Kestrion");
        EXPECT_EQ(d.vendorID, 20822u);
    }
}

// One display taken through a sequence of requests: each step's answer and log line.
TEST(PrepareVirtualDisplay, KeepsResizesOrReplaces) {
    CaptureRig rig;
    // The rows share one rig, so their order matters. The first creates display 100, an equal
    // request changes nothing, and new point or pixel sizes are applied in place while they fit.
    // The refused fourth row leaves display 100 usable, as the fifth shows. The last row asks for
    // 3840 pixels, above the 3644 limit that a 2732 × 2048 display is created with, so 100 is
    // replaced by 101.
    struct Step {
        int w, h, pw, ph;
        int refuseModes;
        std::variant<std::uint32_t, CaptureError> expected;
        const char* line; // the one new "écran virtuel : " line, or nullptr
        int modeCalls;    // applyMode calls made by the step
    } steps[] = {
        {2732, 2048, 1366, 1024, 0, 100u,
         "écran virtuel : créé, displayID 100, 2732 × 2048 pixels, 1366 × 1024 points ; 1 créé(s), 0 retiré(s) "
         "depuis le lancement",
         1},
        {2732, 2048, 1366, 1024, 0, 100u, nullptr, 0},
        {2732, 2048, 1820, 1364, 0, 100u,
         "écran virtuel : taille changée sur place, 1820 × 1364 points (écran 100 gardé)", 1},
        {2732, 2048, 1024, 768, 1, CaptureError::virtualDisplayRefused, nullptr, 1},
        {2388, 1668, 1194, 834, 0, 100u,
         "écran virtuel : zone changée sur place, 2388 × 1668 pixels, 1194 × 834 points (écran 100 gardé)", 1},
        {3840, 2160, 1920, 1080, 0, 101u,
         "écran virtuel : créé, displayID 101, 3840 × 2160 pixels, 1920 × 1080 points ; 2 créé(s), 1 retiré(s) "
         "depuis le lancement",
         1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + std::to_string(s.pw) + "x" +
                     std::to_string(s.ph));
        // Clearing the log here, and counting modes from `before`, confines the checks to this
        // step, since the rig's records pile up over the loop.
        rig.logs.clear();
        rig.server->refuseModes(s.refuseModes);
        const auto before = rig.server->calls().modes.size();
        auto result = rig.source->prepareVirtualDisplay(s.w, s.h, s.pw, s.ph);
        EXPECT_EQ(result, s.expected);
        EXPECT_EQ(rig.server->calls().modes.size() - before, std::size_t(s.modeCalls));
        auto lines = rig.lines("écran virtuel : ");
        if (s.line == nullptr) {
            // GoogleTest builds the streamed message only when the expectation fails, so front()
            // is reached only when there is a line to show.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], s.line);
        }
    }
    // Only the replaced display was removed: the in-place changes removed none, and 101 still
    // exists at this point.
    EXPECT_EQ(rig.server->calls().removals, std::vector<std::uint32_t>{100});
}

// A failed creation leaves an empty wrapper: giving it back is silent and wakes nothing.
TEST(PrepareVirtualDisplay, FailedCreationHoldsNothing) {
    // A creation refused outright counts nothing, while a display that was made and then refused
    // its mode counts as created. Neither counts as removed, although the second one did go away.
    struct Case {
        bool refuseCreation;
        int refuseModes;
        const char* counts;
    } cases[] = {
        {true, 0, "0 créé(s), 0 retiré(s) depuis le lancement"},
        {false, 1, "1 créé(s), 0 retiré(s) depuis le lancement"},
    };
    for (const auto& c : cases) {
        CaptureRig rig;
        rig.server->refuseCreation(c.refuseCreation);
        rig.server->refuseModes(c.refuseModes);
        auto result = rig.source->prepareVirtualDisplay(2732, 2048, 1366, 1024);
        EXPECT_EQ(result, (std::variant<std::uint32_t, CaptureError>(CaptureError::virtualDisplayRefused)));
        // The count is read through the class, not the rig, yet each case expects it to start from
        // zero. The tests depend on that being so for each new rig.
        EXPECT_EQ(VirtualDisplay::countsSinceLaunch(), c.counts);
        // The refused new display went away with its wrapper.
        EXPECT_EQ(rig.server->monitors().size(), 1u);
        bool released = false;
        // The release answers through a callback, so the rig is run until it arrives, even with no
        // display to give back.
        rig.source->releaseDisplay("fin de l'affichage", [&] { released = true; });
        rig.runUntil([&] { return released; });
        EXPECT_TRUE(released);
        EXPECT_TRUE(rig.lines("écran virtuel : retiré").empty());
        EXPECT_TRUE(rig.power->calls().activityNames.empty());
    }
}

// The new size does not fit display 100, which is lost even though its replacement fails; there is
// no old display to fall back on. The counts read 2 created and 1 removed, since the refused 101
// is not counted as removed.
TEST(PrepareVirtualDisplay, OldDisplayIsGoneWhenItsReplacementIsRefused) {
    CaptureRig rig;
    ASSERT_EQ(rig.source->prepareVirtualDisplay(2732, 2048, 1366, 1024),
              (std::variant<std::uint32_t, CaptureError>(100u)));
    // Set only after the first request, so the single refusal falls on the mode of the replacement
    // and not on that of display 100.
    rig.server->refuseModes(1);
    EXPECT_EQ(rig.source->prepareVirtualDisplay(3840, 2160, 1920, 1080),
              (std::variant<std::uint32_t, CaptureError>(CaptureError::virtualDisplayRefused)));
    EXPECT_EQ(VirtualDisplay::countsSinceLaunch(), "2 créé(s), 1 retiré(s) depuis le lancement");
    bool released = false;
    rig.source->releaseDisplay("fin de l'affichage", [&] { released = true; });
    rig.runUntil([&] { return released; });
    EXPECT_TRUE(rig.lines("écran virtuel : retiré").empty());
    EXPECT_TRUE(rig.power->calls().activityNames.empty());
}

// The delay is how long the fake server takes to show the display as online. A wait of up to 500
// ms succeeds silently; a longer one is logged with the time of the check that found it, so 4990
// ms reads as 5000. With no delay value the display never comes online: the start fails and
// removes it again.
TEST(ScreenCaptureSource, OnlineWait) {
    struct Case {
        std::optional<std::chrono::nanoseconds> delay;
        const char* line; // "écran virtuel : en ligne" or "… NON CONFIRMÉE" line, or nullptr
        bool started;
    } cases[] = {
        {0ms, nullptr, true},
        {500ms, nullptr, true},
        {550ms, "écran virtuel : en ligne après 550 ms", true},
        {4990ms, "écran virtuel : en ligne après 5000 ms", true}, // found by the last check at 5 s
        {5s, "écran virtuel : en ligne après 5000 ms", true},
        {std::nullopt,
         "écran virtuel : CRÉATION NON CONFIRMÉE, l'écran 100 n'est pas en ligne après 5 s (écrans du Mac endormis : "
         "false)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "no line");
        CaptureRig rig;
        rig.server->setOnlineDelay(c.delay);
        auto result = rig.start(400, 300);
        ASSERT_TRUE(result.has_value());
        std::vector<std::string> lines = rig.lines("écran virtuel : en ligne");
        // Both kinds of line go into one list, so the size check below also catches a start that
        // reports success and failure together.
        for (auto& l : rig.lines("écran virtuel : CRÉATION")) lines.push_back(l);
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        if (c.started) {
            EXPECT_EQ(std::get<CaptureSize>(*result), (CaptureSize{400, 300}));
            EXPECT_EQ(rig.source->displayID(), std::optional<std::uint32_t>(100));
        } else {
            // This failure takes the display back at once and leaves no id behind. A display that
            // is online but not offered is kept instead, as the next test shows.
            EXPECT_TRUE(isCaptureError(errorOf(result), CaptureError::virtualDisplayNotOnline));
            EXPECT_EQ(rig.lines("écran virtuel : retiré (création non confirmée), écran 100 disparu en 0 ms").size(),
                      1u);
            EXPECT_EQ(rig.server->calls().removals, std::vector<std::uint32_t>{100});
            EXPECT_EQ(rig.source->displayID(), std::nullopt);
        }
    }
}

// Reads are counted from the first step of start(), before the display exists. A display offered
// from read 2 is therefore found by the first read of the wait, and one offered from read 31 by
// its 30th and last. An offer with the wrong size counts as none: 400 × 300 pixels stand for 200 ×
// 150 points, so 202 × 150 runs into the same timeout.
TEST(ScreenCaptureSource, OfferWait) {
    struct Case {
        int offeredFromRead; // counting the read of the start's first step
        std::optional<std::pair<int, int>> offeredSize;
        bool started;
    } cases[] = {
        {2, std::nullopt, true},
        {31, std::nullopt, true},        // the 30th read of the wait
        {32, std::nullopt, false},       // one too late
        {2, std::pair{202, 150}, false}, // offered, but not at the expected size
    };
    for (const auto& c : cases) {
        CaptureRig rig;
        rig.server->setOfferedFromRead(c.offeredFromRead);
        rig.server->setOfferedSize(c.offeredSize);
        // This is the dispatcher's simulated time, so the three-second lower bound below measures
        // the waits the source asked for, not the speed of the machine.
        const auto began = rig.dispatcher.clock().elapsed();
        auto result = rig.start(400, 300);
        ASSERT_TRUE(result.has_value());
        if (c.started) {
            EXPECT_TRUE(std::holds_alternative<CaptureSize>(*result));
            ASSERT_EQ(rig.lines("écran virtuel : macOS le voit").size(), 1u);
            EXPECT_EQ(rig.lines("écran virtuel : macOS le voit")[0],
                      "écran virtuel : macOS le voit en 200 × 150 points à (1920, 0), ScreenCaptureKit en 200 × 150");
            EXPECT_EQ(rig.lines("capture : flux ScreenCaptureKit démarré sur l'écran 100").size(), 1u);
        } else {
            EXPECT_TRUE(isCaptureError(errorOf(result), CaptureError::virtualDisplayNotOffered));
            // One read in the first step plus the 30 of the wait.
            EXPECT_EQ(rig.server->calls().offerReads, 31);
            // 30 reads, each miss followed by 100 ms.
            EXPECT_GE(rig.dispatcher.clock().elapsed() - began, 3s);
            // The display stays for the next start; the engine's id is the virtual display's.
            EXPECT_TRUE(rig.server->calls().removals.empty());
            EXPECT_EQ(rig.source->displayID(), std::optional<std::uint32_t>(100));
        }
    }
}

// Removal is reported whatever its speed, unlike coming online, which is silent when quick. The
// time is that of the check that noticed it, so 1234 ms becomes 1250. A display that never leaves
// is reported after 3 s, but still counts as removed, and its id is forgotten.
TEST(ScreenCaptureSource, RemovalWait) {
    struct Case {
        std::optional<std::chrono::nanoseconds> delay;
        const char* line;
    } cases[] = {
        {0ms, "écran virtuel : retiré (fin de l'affichage), écran 100 disparu en 0 ms ; 1 créé(s), 1 retiré(s) depuis "
              "le lancement"},
        {1234ms, "écran virtuel : retiré (fin de l'affichage), écran 100 disparu en 1250 ms ; 1 créé(s), 1 retiré(s) "
                 "depuis le lancement"},
        {2990ms, "écran virtuel : retiré (fin de l'affichage), écran 100 disparu en 3000 ms ; 1 créé(s), 1 retiré(s) "
                 "depuis le lancement"},
        {std::nullopt, "écran virtuel : RETRAIT NON CONFIRMÉ (fin de l'affichage), l'écran 100 est encore en ligne "
                       "après 3 s (écrans du Mac endormis : false) ; 1 créé(s), 1 retiré(s) depuis le lancement"},
    };
    for (const auto& c : cases) {
        CaptureRig rig;
        rig.server->setOfflineDelay(c.delay);
        ASSERT_TRUE(idOf(rig.start(400, 300)));
        // Drops the lines written by the start, so that the removal line is the only one left with
        // this prefix.
        rig.logs.clear();
        rig.stopAndRelease();
        auto lines = rig.lines("écran virtuel : ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(rig.source->displayID(), std::nullopt);
        // back() looks at the newest activity only, so earlier ones do not disturb the check.
        EXPECT_EQ(rig.power->calls().activityNames.back(), "Kestrion : retrait de l'écran virtuel");
    }
}

TEST(ScreenCaptureSource, RefusalsBeforeAnythingIsMade) {
    // Each setUp changes the rig before start(), which must then fail before it creates a display.
    // A server that cannot list its displays is reported as notAllowed, with the server's own text
    // passed through.
    struct Case {
        const char* name;
        std::function<void(CaptureRig&)> setUp;
        SourceError expected;
    } cases[] = {
        {"locked", [](CaptureRig& r) { r.power->setLocked(true); }, sourceError(CaptureError::sessionLocked)},
        {"asleep", [](CaptureRig& r) { r.power->setAsleep([] { return true; }); },
         sourceError(CaptureError::displaysAsleep)},
        {"no server",
         [](CaptureRig& r) {
             r.server->failOffers(ServerError{serverError::unreachable, "no connection"});
         },
         SourceError{streamError::domain, streamError::notAllowed, "no connection"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        c.setUp(rig);
        auto result = rig.start(400, 300);
        EXPECT_EQ(errorOf(result), c.expected);
        EXPECT_EQ(rig.server->calls().creations, 0);
    }
    // The loop does not look at the power calls. This rig shows that on a locked session the
    // refusal comes before any activity is begun.
    CaptureRig locked;
    locked.power->setLocked(true);
    locked.start(400, 300);
    EXPECT_TRUE(locked.power->calls().activityNames.empty());
}

// The code is translated and the text is kept: noExtension becomes failedToStart, where the
// unreachable server above became notAllowed.
TEST(ScreenCaptureSource, StreamRefusalIsPassedOn) {
    CaptureRig rig;
    rig.server->refuseStreams(ServerError{serverError::noExtension, "no MIT-SHM"});
    EXPECT_EQ(errorOf(rig.start(400, 300)),
              (SourceError{streamError::domain, streamError::failedToStart, "no MIT-SHM"}));
}

TEST(ScreenCaptureSource, MirrorGivesBackTheVirtualDisplayFirst) {
    CaptureRig rig;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    bool stopped = false;
    rig.source->stop([&](std::optional<SourceError>) { stopped = true; });
    // Nothing runs the dispatcher between the call and this line, so the test also requires that
    // stop() has answered by the time it returns.
    ASSERT_TRUE(stopped);
    rig.logs.clear();
    // The mode changes while the source is stopped, with display 100 still held. The next start
    // must give it back before it captures the main display, which the order of the three log
    // lines checks.
    rig.source->setMirror(true);
    auto result = rig.start(2732, 2048);
    ASSERT_TRUE(result && std::holds_alternative<CaptureSize>(*result));
    EXPECT_EQ(std::get<CaptureSize>(*result), (CaptureSize{2732, 1536}));
    EXPECT_EQ(rig.source->displayID(), std::optional<std::uint32_t>(FakeDisplayServer::mainID));
    auto lines = rig.logs.lines();
    ASSERT_GE(lines.size(), 3u);
    // rfind with position 0 is a prefix test; the running counts at the end of the line are left
    // out of the comparison.
    EXPECT_EQ(lines[0].rfind("écran virtuel : retiré (passage en miroir), écran 100 disparu en 0 ms", 0), 0u);
    EXPECT_EQ(lines[1], "miroir : écran principal 1 (1920 × 1080 points) capturé en 2732 × 1536 pixels");
    EXPECT_EQ(lines[2], "capture : flux ScreenCaptureKit démarré sur l'écran 1");
    // The stream is opened at the mirrored size, 2732 × 1080 / 1920 cut to 1536, not at the
    // requested height of 2048.
    EXPECT_EQ(rig.server->calls().streams.back(), (std::pair<std::uint32_t, std::pair<int, int>>{1, {2732, 1536}}));

    // A main display missing from the offered list ends in the same error as a virtual one that is
    // not offered.
    CaptureRig missing;
    missing.source->setMirror(true);
    missing.server->dropMainFromOffers(true);
    EXPECT_TRUE(isCaptureError(errorOf(missing.start(800, 600)), CaptureError::virtualDisplayNotOffered));
}

// stop() ends the stream only. The display and its id stay, so the second start reuses them and
// the number of creations is still 1. A null completion is accepted.
TEST(ScreenCaptureSource, StopKeepsTheDisplayForTheNextStart) {
    CaptureRig rig;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.source->stop(nullptr);
    EXPECT_TRUE(rig.server->calls().removals.empty());
    EXPECT_EQ(rig.source->displayID(), std::optional<std::uint32_t>(100));
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    EXPECT_EQ(rig.server->calls().creations, 1);
}

// The desktop gives freed memory back there: the stream and its buffers must be gone by then.
TEST(ScreenCaptureSource, EveryStopTellsItsEnvironmentOnceTheStreamIsGone) {
    CaptureRig rig;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.dispatcher.advance(100ms);
    rig.source->stop(nullptr);
    // Each stop adds one entry, compared below with the grab total; a stream still running would
    // add about 60 grabs in the second that follows. stopAndRelease() further down adds a single
    // entry too, not one for the stop and one for the release.
    ASSERT_EQ(rig.grabsWhenStopped.size(), 1u);
    rig.dispatcher.advance(1s);
    EXPECT_EQ(rig.server->calls().grabs, rig.grabsWhenStopped[0]) << "nothing grabbed after it";

    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.stopAndRelease();
    EXPECT_EQ(rig.grabsWhenStopped.size(), 2u);
}

// A kept display does not vanish with the stream, so both ways of ending must delete it:
// destroying the source and releaseForQuit(). The removals are checked without advancing the
// clock, so neither may leave the deletion for later.
TEST(ScreenCaptureSource, MonitorIsServerStateAndIsDeletedWithTheSource) {
    CaptureRig rig;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.source->stop(nullptr);
    rig.source.reset();
    EXPECT_EQ(rig.server->calls().removals, std::vector<std::uint32_t>{100});

    CaptureRig quitting;
    ASSERT_TRUE(idOf(quitting.start(400, 300)));
    quitting.source->releaseForQuit();
    EXPECT_EQ(quitting.server->calls().removals, std::vector<std::uint32_t>{100});
}

TEST(ScreenCaptureSource, StaleMonitorsOfAnEarlierRunAreRemovedAtCreation) {
    // Assembled by hand instead of through CaptureRig, because the leftover monitors must exist
    // before create() runs and the log capture must already be listening.
    ManualDispatcher d;
    MeasurementLog::LogCapture logs;
    auto server = std::make_shared<FakeDisplayServer>(d.clock());
    server->addStaleMonitor("Kestrion-4242-1");
    server->addStaleMonitor("Somebody-1");
    auto power = std::make_shared<FakeDisplayPower>();
    ScreenCaptureSource::Environment env;
    env.server = server;
    env.power = power;
    env.awake = std::make_shared<DisplayAwakeAssertion>(power, d.queue("w"), d.clock(), &test::journal());
    env.main = &d.main();
    env.log = &test::journal();
    env.waitQueue = d.queue("kestrion.source.wait");
    env.captureQueue = d.queue(ScreenCaptureSource::captureQueueLabel);
    env.clock = &d.clock();
    auto source = ScreenCaptureSource::create(env);
    // create() cleans up by itself, before any start, and takes only the name with the "Kestrion-"
    // prefix; Somebody-1 is left alone.
    EXPECT_EQ(server->calls().staleNames, std::vector<std::string>{"Kestrion-4242-1"});
    EXPECT_EQ(logs.linesStartingWith("écran virtuel : laissé par un lancement précédent, retiré : 1").size(), 1u);
}

TEST(ScreenCaptureSource, FramesAreNumberedPerStreamAndPaced) {
    CaptureRig rig;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.dispatcher.advance(1s);
    // 60 a second at most: the first grab at the start, then one every 1/60 s.
    EXPECT_GE(rig.frames.size(), 60u);
    // The upper bound leaves room for a grab that falls exactly on the end of the second: one at 0
    // plus 60 ticks.
    EXPECT_LE(rig.frames.size(), 61u);
    for (std::size_t i = 0; i < rig.frames.size(); ++i) EXPECT_EQ(rig.frames[i].number, i + 1);

    rig.source->stop(nullptr);
    const auto count = rig.frames.size();
    rig.dispatcher.advance(1s);
    EXPECT_EQ(rig.frames.size(), count);

    // Cleared so that front() is the first frame of the new stream, whose numbering starts again
    // at 1.
    rig.frames.clear();
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.dispatcher.advance(100ms);
    ASSERT_FALSE(rig.frames.empty());
    EXPECT_EQ(rig.frames.front().number, 1u);
}

TEST(ScreenCaptureSource, IdleGrabsAreDroppedAndAStoppedStreamIsReported) {
    CaptureRig rig;
    std::vector<SourceError> stops;
    rig.source->setOnStopped([&](const SourceError& e) { stops.push_back(e); });
    // Queued before start() so that the stream's first grab already uses them. The results are
    // taken in order: the idle one gives no frame and uses no number, and the stopped one ends the
    // grabbing, so the total stays at 4 although the second has room for about 60.
    rig.server->queueGrab({GrabStatus::complete, {}});
    rig.server->queueGrab({GrabStatus::idle, {}});
    rig.server->queueGrab({GrabStatus::complete, {}});
    rig.server->queueGrab({GrabStatus::stopped, ServerError{serverError::gone, "the captured display is gone"}});
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.dispatcher.advance(1s);
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(rig.frames[1].number, 2u);
    EXPECT_EQ(rig.server->calls().grabs, 4);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (SourceError{streamError::domain, streamError::displayGone, "the captured display is gone"}));
    EXPECT_EQ(rig.lines("capture : flux arrêté par macOS : the captured display is gone").size(), 1u);
}

TEST(ScreenCaptureSource, GrabsWaitForAFreeBuffer) {
    CaptureRig rig;
    // Kept frames hold on to their buffers, so the three of queueDepth run out after three grabs.
    rig.keepFrames = true;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.dispatcher.advance(1s);
    // Downstream holds all three buffers: nothing more is grabbed.
    EXPECT_EQ(rig.frames.size(), ScreenCaptureSource::queueDepth);
    EXPECT_EQ(rig.server->calls().grabs, 3);
    // Dropping the oldest frame returns one buffer, enough for exactly one more grab. It gets
    // number 4, since ticks that pass without a buffer use no number.
    rig.frames.erase(rig.frames.begin());
    rig.dispatcher.advance(100ms);
    EXPECT_EQ(rig.frames.size(), ScreenCaptureSource::queueDepth);
    EXPECT_EQ(rig.frames.back().number, 4u);
    EXPECT_EQ(rig.frames.back().pixels->width(), 400);
}

TEST(ScreenCaptureSource, GrabsWhenTheEncoderIsFreeAndNoMoreThanSixtyASecond) {
    CaptureRig rig;
    ASSERT_TRUE(idOf(rig.start(400, 300)));
    rig.dispatcher.advance(100ms);
    const int before = rig.server->calls().grabs;

    // While an image is being encoded nothing is grabbed: it would wait for the encoder.
    rig.pacer->taken();
    // 200 ms stays below the quarter-second limit checked at the end of this test; a longer pause
    // here would let a grab through.
    rig.dispatcher.advance(200ms);
    EXPECT_EQ(rig.server->calls().grabs, before);
    // Done: the next grab follows at once, not at the next tick.
    rig.pacer->done();
    // More than 1/60 s has passed since the last grab, so done() leads to a new one within this
    // millisecond.
    rig.dispatcher.advance(1ms);
    EXPECT_EQ(rig.server->calls().grabs, before + 1);
    EXPECT_EQ(rig.frames.back().number, std::uint32_t(rig.frames.size()));

    // An encoder done 5 ms after the grab still waits for 1/60 s to have passed.
    rig.pacer->taken();
    // Counted from the last grab, at most 1 + 5 + 5 = 11 ms have passed at the next check, short
    // of 16.7 ms. The further 7 ms make at least 17 ms, so by then exactly one grab is due.
    rig.dispatcher.advance(5ms);
    rig.pacer->done();
    rig.dispatcher.advance(5ms);
    EXPECT_EQ(rig.server->calls().grabs, before + 1);
    rig.dispatcher.advance(7ms);
    EXPECT_EQ(rig.server->calls().grabs, before + 2);

    // An encoder that never finishes does not freeze the picture: a grab every quarter second.
    rig.pacer->taken();
    rig.dispatcher.advance(1s);
    // One second at a grab per quarter second is about four, on top of the two already made; the
    // range allows one either way.
    EXPECT_GE(rig.server->calls().grabs, before + 5);
    EXPECT_LE(rig.server->calls().grabs, before + 7);
}

// deliver() returns whether the image went through, and the sink has been called by then. Refused
// images use no number: the four statuses below give only the numbers 1 and 2.
TEST(SampleGate, NumbersCompleteImagesWhileOpen) {
    std::vector<std::uint32_t> numbers;
    SampleGate gate;
    auto pixels = std::make_shared<const PixelBuffer>(2, 2);
    EXPECT_FALSE(gate.deliver(GrabStatus::complete, pixels, 1)); // not open yet
    gate.open([&](const SourceFrame& f) { numbers.push_back(f.number); });
    struct Case {
        GrabStatus status;
        bool passes;
    } cases[] = {{GrabStatus::complete, true},
                 {GrabStatus::idle, false},
                 {GrabStatus::stopped, false},
                 {GrabStatus::complete, true}};
    for (const auto& c : cases) EXPECT_EQ(gate.deliver(c.status, pixels, 1), c.passes);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2}));
    // A complete status without pixels is refused as well.
    EXPECT_FALSE(gate.deliver(GrabStatus::complete, nullptr, 1));

    // The next number is one above the value set here; from the largest 32-bit value it wraps to
    // 0.
    gate.setNumber(std::numeric_limits<std::uint32_t>::max());
    gate.deliver(GrabStatus::complete, pixels, 1);
    EXPECT_EQ(numbers.back(), 0u);
    // A closed gate refuses even a complete image until open() gives it a sink again.
    gate.close();
    EXPECT_FALSE(gate.deliver(GrabStatus::complete, pixels, 1));
    gate.open([&](const SourceFrame& f) { numbers.push_back(f.number); });
    gate.deliver(GrabStatus::complete, pixels, 1);
    EXPECT_EQ(numbers.back(), 1u);
}

TEST(PixelBufferPool, BuffersComeBackWhenDropped) {
    // Four by two pixels, three buffers. The pool sits in a unique_ptr so that it can be destroyed
    // while buffers are still out.
    auto pool = std::make_unique<PixelBufferPool>(4, 2, 3);
    auto a = pool->acquire(), b = pool->acquire(), c = pool->acquire();
    ASSERT_TRUE(a && b && c);
    // An exhausted pool answers null rather than waiting or growing, so callers must check.
    EXPECT_EQ(pool->acquire(), nullptr);
    // 4 pixels × 4 bytes.
    EXPECT_EQ(a->stride(), 16u);
    b.reset();
    EXPECT_EQ(pool->available(), 1u);
    // The buffer acquired here is a temporary and is dropped again at the end of the statement.
    EXPECT_NE(pool->acquire(), nullptr);
    // a and c are still held when the pool goes: a is dropped on the next line and c at the end of
    // the test. Releasing a buffer must therefore not need a living pool.
    pool.reset();
    a.reset(); // outlives its pool without harm
}

} // namespace
} // namespace kestrion::test
