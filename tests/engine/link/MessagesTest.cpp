/*
 * Drives a host engine with the messages a simulated screen sends, and checks the outcome in the
 * journal, the source's operations, the statuses sent back and the video received. Most tests
 * start an EngineRig, link a screen and send messages through screenSays; two of them write raw
 * frames on a pipe because Screen would say hello or answer pings by itself. Shown and ReportRig
 * bring the engine to a running display, the second with a clock estimate as well. Journal lines
 * are compared as French text, so rewording one in the engine breaks tests here. Delays come from
 * advancing the rig's clock, and the order of send, run and advance is part of each case.
 */
#include "engine/support/EngineRig.h"

#include "Kestrion/engine/SecondOfSession.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"
#include "kit/FrameReport.h"
#include "kit/InputEvent.h"
#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "kit/WifiKeyMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;

// The type is taken from the encoding, so one helper serves both touches and keys. Tests that send
// several events within one display number them 1, 2, 3 through `sequence`.
WireMessage input(const InputEvent& event, std::uint32_t sequence = 1) {
    InputEvent::Encoded encoded = event.encode(InputStamp{sequence, 1000});
    return WireMessage(encoded.type, 0, encoded.payload);
}

WireMessage request(SessionRequest r) { return r.wireMessage(); }

// Arguments left out stay empty in the request instead of receiving a default here. That lets a
// case compare a request that names no size with one that names the standard size.
SessionRequest asking(DisplayModeRequest mode, std::optional<DisplaySize> size = std::nullopt,
                      std::optional<std::int64_t> width = std::nullopt,
                      std::optional<std::int64_t> height = std::nullopt,
                      std::optional<DisplaySide> side = std::nullopt) {
    SessionRequest r;
    r.mode = mode;
    r.size = size;
    r.width = width;
    r.height = height;
    r.side = side;
    return r;
}

// A display small enough that a pass-through image fits in one message.
SessionRequest small() { return asking(DisplayModeRequest::extend, std::nullopt, 640, 400); }

WireMessage keyFrameRequest() { return WireMessage(MessageType::keyFrameRequest, 0, {}); }

// The bytes of `message` as the screen would put them on the stream.
std::vector<std::uint8_t> framed(const WireMessage& message) {
    // Needed only where a test writes to the pipe itself; a Screen is given the unframed message.
    return ProtocolV1::frame(message.rawType, message.flags, message.payload);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A cabled screen that asked for a display and is shown it; the sizes and sides
// the engine chose on the way are kept as the application would hear them.
struct Shown {
    EngineRig rig;
    EngineRig::Linked linked;
    std::vector<DisplaySize> sizes;
    std::vector<DisplaySide> sides;

    // The callbacks are set and the options changed before the start, so nothing chosen from then
    // on is missed. They capture `this`, so a Shown has to stay where it was built. A first
    // request without size or side leaves both lists empty, which ChangesDuringADisplay counts on.
    explicit Shown(SessionRequest first = {}, EngineRig::Setup setup = {},
                   const std::function<void(HostEngine::Options&)>& change = {})
        : rig(setup) {
        rig.engine->onSizeChosen = [this](DisplaySize s) { sizes.push_back(s); };
        rig.engine->onSideChosen = [this](DisplaySide s) { sides.push_back(s); };
        auto o = rig.options();
        if (change) change(o);
        rig.start(o);
        linked = rig.link(LinkKind::cable, screenHello());
        rig.screenSays(request(first));
    }
    Screen& screen() { return *linked.screen; }
    // A running count, meant to be read before and after a step: an equal count means the step
    // sent the screen no status.
    std::size_t hostStatuses() const { return linked.screen->statuses().size(); }
    // One captured image, handed to the engine as the capture queue would.
    void image(std::uint32_t number, std::uint64_t captureMicros = 0) {
        // Emitting alone is not enough: the run lets the image go through the encoder and the
        // link, so the screen's video can be read right after this call.
        rig.source->emit(number, captureMicros);
        rig.run();
    }
};

TEST(SessionRequests, OutsideADisplayTheRequestIsKeptAndServed) {
    EngineRig rig;
    rig.start();
    auto linked = rig.link(LinkKind::cable, screenHello());
    // Linking may already have brought statuses, so only a count above this one shows that the
    // request itself was answered.
    const auto statusesBefore = linked.screen->statuses().size();
    rig.screenSays(request({}));
    EXPECT_TRUE(rig.logged("session : l'écran demande l'affichage (extend, taille standard, 2732 × 2048 pixels)"));
    EXPECT_TRUE(rig.monitor->displayRequested());
    // The request names no area, so the source and the encoder both take the 2732 × 2048 of the
    // screen's hello.
    EXPECT_EQ(rig.source->operations(), std::vector<std::string>{"start 2732x2048"});
    ASSERT_EQ(rig.encodersMade.size(), 1u);
    EXPECT_EQ(rig.encodersMade[0].width, 2732);
    EXPECT_EQ(rig.encodersMade[0].height, 2048);
    ASSERT_GT(linked.screen->statuses().size(), statusesBefore);
    EXPECT_EQ(linked.screen->statuses().back().displayMode, DisplayModeRequest::extend);
}

TEST(SessionRequests, AreaIsTakenOnlyWithinTheScreenSizes) {
    EngineRig rig;
    rig.start(rig.options(), false); // no source: the requests stay pending
    auto linked = rig.link(LinkKind::cable, screenHello());
    // A request out of bounds keeps the area taken before it.
    struct Case {
        // The cases share one rig and depend on their order. Both dimensions must lie between 320
        // and 3840, ends included: 3840 × 320 is taken, then 3841 and 319 each fall one outside
        // and 3840 × 320 stays. A width without a height is not taken either. The last case shows
        // that the bounds are the same for width and height.
        std::optional<std::int64_t> width, height;
        const char* shown;
    } cases[] = {
        {std::nullopt, std::nullopt, "2732 × 2048 pixels"},
        {3840, 320, "3840 × 320 pixels"},
        {3841, 320, "3840 × 320 pixels"},
        {1000, 319, "3840 × 320 pixels"},
        {1000, std::nullopt, "3840 × 320 pixels"},
        {320, 3840, "320 × 3840 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        SessionRequest r;
        r.width = c.width;
        r.height = c.height;
        // Four cases in a row expect the same line. Without clearing, the line of the first would
        // satisfy the three after it.
        rig.capture.clear();
        rig.screenSays(request(r));
        EXPECT_TRUE(rig.logged(std::string("session : l'écran demande l'affichage (extend, taille standard, ") +
                               c.shown + ")"));
    }
}

TEST(SessionRequests, UnknownScreenAndUndecodableRequests) {
    EngineRig rig;
    rig.start(rig.options(), false);
    // Before its hello the screen's size is not known yet.
    Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
    rig.probe.handOver(pipe.host);
    // Sent before Screen::start, which is what says hello, so the engine handles this request
    // while it has no size to print.
    pipe.screen->send(framed(request(asking(DisplayModeRequest::mirror))));
    // Valid JSON, but not a request. The single journal line expected below shows that it neither
    // counts as a second request nor cancels the first.
    pipe.screen->send(framed(WireMessage(MessageType::sessionRequest, 0, {'{', '}'})));
    auto screen = Screen::start(pipe.screen, screenHello(), rig.screenQueue, rig.dispatcher.clock());
    rig.run();
    EXPECT_TRUE(rig.logged("session : l'écran demande l'affichage (mirror, taille standard, écran inconnu)"));
    EXPECT_EQ(rig.lines("session : l'écran demande l'affichage").size(), 1u);
    EXPECT_TRUE(rig.monitor->displayRequested());
    ASSERT_FALSE(screen->statuses().empty());
    // The early request outlived the hello: the status sent once the screen is known carries its
    // mode.
    EXPECT_EQ(screen->statuses().back().displayMode, DisplayModeRequest::mirror);
}

TEST(SessionRequests, ChangesDuringADisplay) {
    const char* restart = "session : changement demandé par l'écran, la source redémarre";
    struct Case {
        const char* name;
        SessionRequest next;
        std::optional<std::string> restartsWith; // the source's new start, when it restarts
        // What onSizeChosen and onSideChosen should report, empty when the request changes
        // neither. Mode and area changes restart the source without reaching either callback.
        std::optional<DisplaySize> sizeTold;
        std::optional<DisplaySide> sideTold;
    } cases[] = {
        {"the same request", {}, std::nullopt, std::nullopt, std::nullopt},
        {"the same area spelled out", asking(DisplayModeRequest::extend, std::nullopt, 2732, 2048), std::nullopt,
         std::nullopt, std::nullopt},
        {"another size", asking(DisplayModeRequest::extend, DisplaySize::larger), "start 2732x2048",
         DisplaySize::larger, std::nullopt},
        {"the size already in force", asking(DisplayModeRequest::extend, DisplaySize::standard), std::nullopt,
         std::nullopt, std::nullopt},
        {"another mode", asking(DisplayModeRequest::mirror), "start 2732x2048 mirror", std::nullopt, std::nullopt},
        {"another area", asking(DisplayModeRequest::extend, std::nullopt, 2000, 1000), "start 2000x1000", std::nullopt,
         std::nullopt},
        {"only the side",
         asking(DisplayModeRequest::extend, std::nullopt, std::nullopt, std::nullopt, DisplaySide::left), std::nullopt,
         std::nullopt, DisplaySide::left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new display for each case, so every change is measured against the same start: extend,
        // standard size, 2732 × 2048, placed on the right.
        Shown shown;
        ASSERT_EQ(shown.rig.source->operations(), std::vector<std::string>{"start 2732x2048"});
        ASSERT_EQ(shown.rig.lines("écran virtuel : posé à droite").size(), 1u);
        const auto statuses = shown.hostStatuses();

        shown.rig.screenSays(request(c.next));
        EXPECT_EQ(shown.rig.logged(restart), c.restartsWith.has_value());
        if (c.restartsWith) {
            // A restart is a plain stop followed by a start with the new settings. For 2000 × 1000
            // the list reads start 2732x2048, stop, start 2000x1000. A larger size restarts too,
            // although the start it leads to has the same dimensions as before.
            EXPECT_EQ(shown.rig.source->operations(),
                      (std::vector<std::string>{"start 2732x2048", "stop", *c.restartsWith}));
            ASSERT_GT(shown.hostStatuses(), statuses);
            const HostStatus told = shown.screen().statuses().back();
            EXPECT_EQ(told.displayMode, c.next.mode);
            // A request without a size means the standard one, which is also why naming the
            // standard size explicitly restarts nothing.
            EXPECT_EQ(told.displaySize, c.next.size.value_or(DisplaySize::standard));
        } else {
            EXPECT_EQ(shown.rig.source->operations(), std::vector<std::string>{"start 2732x2048"});
            // Without a restart the screen should hear nothing new. The side case is left out of
            // this check, so the test does not settle whether moving the display sends a status.
            if (!c.sideTold) {
                EXPECT_EQ(shown.hostStatuses(), statuses);
            }
        }
        EXPECT_EQ(shown.sizes, c.sizeTold ? std::vector{*c.sizeTold} : std::vector<DisplaySize>{});
        EXPECT_EQ(shown.sides, c.sideTold ? std::vector{*c.sideTold} : std::vector<DisplaySide>{});
        if (c.sideTold) {
            EXPECT_TRUE(shown.rig.logged("session : l'écran demande l'écran étendu à gauche de l'écran principal"));
            // Placed again, on the side asked for.
            EXPECT_EQ(shown.rig.lines("écran virtuel : posé à gauche de l'écran principal (accepté)").size(), 1u);
        }
    }
}

TEST(SessionEnds, EndTheDisplayWhateverThePayload) {
    struct Case {
        // The byte 0xff cannot be decoded into a reason. The journal then shows `?`, and the
        // display ends just as it does with a known reason.
        WireMessage message;
        const char* line;
    } cases[] = {
        {SessionEnd{SessionEndReason::user}.wireMessage(), "session : l'écran met fin à l'affichage (user)"},
        {SessionEnd{SessionEndReason::failed}.wireMessage(), "session : l'écran met fin à l'affichage (failed)"},
        {WireMessage(MessageType::sessionEnd, 0, {0xff}), "session : l'écran met fin à l'affichage (?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Shown shown;
        ASSERT_TRUE(shown.rig.monitor->displayRequested());
        shown.rig.screenSays(c.message);
        EXPECT_TRUE(shown.rig.logged(c.line));
        // Ending a display uses stopAndRelease, unlike the plain stop of a restart.
        EXPECT_EQ(shown.rig.source->operations(), (std::vector<std::string>{"start 2732x2048", "stopAndRelease"}));
        EXPECT_FALSE(shown.rig.monitor->displayRequested());
        // The link stays; what it sends now is outside a display.
        EXPECT_EQ(shown.rig.state(), SessionState::linked(LinkKind::cable));
        EXPECT_FALSE(shown.linked.pipe.host->isClosed());
        EXPECT_TRUE(shown.screen().losses.empty());
        // Used as a probe: being ignored as outside a display proves both that the link still
        // carries messages and that the display is over.
        shown.rig.screenSays(keyFrameRequest());
        EXPECT_TRUE(shown.rig.logged("vidéo : demande d'image clé ignorée (hors affichage ; 1 ignorées)"));
    }
}

// Counting from the first request at 0 ms, the second comes at 500 ms and is ignored, the third at
// 900 ms and is served. The interval therefore runs from the last request served: if the ignored
// one had restarted it, only 400 ms would have passed at the third.
TEST(KeyFrameRequests, ServedAtMostOnceEvery900Milliseconds) {
    Shown shown(small());
    shown.image(1);
    shown.image(2);
    // The configuration goes ahead of the first key frame, and image 2 is an ordinary frame, so
    // the `key 2` seen later can only be the answer to a request.
    ASSERT_EQ(shown.screen().video(), (std::vector<std::string>{"config 640x400", "key 1", "frame 2"}));

    // Served: the last image goes again, as a key frame.
    shown.rig.screenSays(keyFrameRequest());
    shown.rig.advance(100ms);
    EXPECT_EQ(shown.screen().video().back(), "key 2");

    shown.rig.advance(400ms);
    const auto videoBefore = shown.screen().video().size();
    shown.rig.screenSays(keyFrameRequest());
    // The same 100 ms that brought the first answer. Checking the count without this wait would
    // prove nothing, since a served request would not show yet either.
    shown.rig.advance(100ms);
    EXPECT_EQ(shown.screen().video().size(), videoBefore);
    EXPECT_TRUE(
        shown.rig.logged("vidéo : demande d'image clé ignorée (moins d'une seconde après la précédente ; 1 ignorées)"));

    shown.rig.advance(300ms);
    shown.rig.screenSays(keyFrameRequest());
    shown.rig.advance(100ms);
    // Exactly one more entry: the ignored request was not put aside to be served later.
    EXPECT_EQ(shown.screen().video().size(), videoBefore + 1);
    EXPECT_EQ(shown.screen().video().back(), "key 2");
    EXPECT_EQ(shown.rig.lines("vidéo : l'écran demande une image clé").size(), 2u);
}

TEST(KeyFrameRequests, DateSteppedBackDoesNotSilenceThem) {
    Shown shown(small());
    shown.image(1);
    shown.image(2);
    shown.rig.screenSays(keyFrameRequest());
    // Only the date moves back, while the time elapsed goes on. If the interval were measured on
    // the date, the next request would seem to come almost an hour before the first and would be
    // ignored.
    shown.rig.dispatcher.clock().stepDate(-1h);
    shown.rig.advance(1s);
    shown.image(3);
    // Image 3 has to go out as an ordinary frame first; otherwise the `key 3` at the end could be
    // the image itself and not the answer to the second request.
    ASSERT_EQ(shown.screen().video().back(), "frame 3");
    shown.rig.screenSays(keyFrameRequest());
    shown.rig.advance(100ms);
    EXPECT_EQ(shown.rig.lines("vidéo : l'écran demande une image clé").size(), 2u);
    EXPECT_TRUE(shown.rig.lines("vidéo : demande d'image clé ignorée").empty());
    EXPECT_EQ(shown.screen().video().back(), "key 3");
}

// Lines that repeat are written on the first and then every n-th.
TEST(RepeatedLines, AreRateLimitedByCount) {
    struct Case {
        const char* name;
        WireMessage message;
        bool keyboard;
        // How many times the message is sent. Refused keys are written at 1 and then at each
        // hundred, so 200 of them give three lines; ignored input is written at 1, 500 and 1000.
        int count;
        std::vector<std::string> lines;
        // Selects the lines to compare. The case with the keyboard on uses the wider `entrée : `,
        // so a refusal line would make it fail too.
        const char* prefix;
    } cases[] = {
        {"refused keys",
         input(KeyInput{}),
         false,
         200,
         {"entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (1 refusées)",
          "entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (100 refusées)",
          "entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (200 refusées)"},
         "entrée : touche"},
        {"input outside a display",
         input(TouchInput{}),
         false,
         1000,
         {"entrée : ignorée hors affichage (1 événements)", "entrée : ignorée hors affichage (500 événements)",
          "entrée : ignorée hors affichage (1000 événements)"},
         "entrée : ignorée"},
        {"keys outside a display with the keyboard on",
         input(KeyInput{}),
         true,
         2,
         {"entrée : ignorée hors affichage (1 événements)"},
         "entrée : "},
        {"key frames outside a display",
         keyFrameRequest(),
         false,
         100,
         {"vidéo : demande d'image clé ignorée (hors affichage ; 1 ignorées)",
          "vidéo : demande d'image clé ignorée (hors affichage ; 100 ignorées)"},
         "vidéo : demande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        auto o = rig.options();
        // With the keyboard off, a key is refused even outside a display, and so never counted as
        // ignored input. Turning the keyboard on sends the same key to the other counter.
        o.keyboardEnabled = c.keyboard;
        rig.start(o);
        auto linked = rig.link(LinkKind::cable, screenHello());
        // Drops what starting and linking wrote, since the comparison below is on the whole list
        // of lines with the prefix.
        rig.capture.clear();
        for (int i = 0; i < c.count; ++i) linked.screen->send(c.message);
        rig.run();
        EXPECT_EQ(rig.lines(c.prefix), c.lines);
    }
}

TEST(Input, HandedToTheInjectorOnlyDuringADisplay) {
    Shown shown;
    ASSERT_TRUE(shown.rig.monitor->displayRequested());
    // The one event the injector takes in this test. The summary at the end must count 1, leaving
    // out the refused key and the touch sent during the restart.
    shown.rig.screenSays(input(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}, 1));

    // Keys stay refused during a display too while the keyboard is off.
    shown.rig.screenSays(input(KeyInput{}, 2));
    EXPECT_TRUE(shown.rig.logged("entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (1 refusées)"));
    // While the source restarts for a change, input is withheld until the new video.
    shown.rig.screenSays(request(asking(DisplayModeRequest::mirror)));
    ASSERT_TRUE(shown.rig.logged("session : changement demandé par l'écran, la source redémarre"));
    // No image has been emitted since the restart, so this touch is still counted as outside a
    // display although a display is requested.
    shown.rig.screenSays(input(TouchInput{TouchPhase::ended, 0, 0.5f, 0.5f}, 3));
    EXPECT_EQ(shown.rig.lines("entrée : ignorée hors affichage"),
              std::vector<std::string>{"entrée : ignorée hors affichage (1 événements)"});

    // The injector's summary follows a second after the last event it took.
    shown.rig.advance(999ms);
    EXPECT_TRUE(shown.rig.lines("entrée : 1 événements reçus").empty());
    shown.rig.advance(1ms);
    auto summary = shown.rig.lines("entrée : 1 événements reçus");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(contains(summary[0], " 0 postés, ")) << summary[0];
    // Without the permission the touch must be counted as withheld, so a zero here would mean that
    // it was lost without a trace.
    EXPECT_FALSE(contains(summary[0], " 0 retenus faute d'autorisation")) << summary[0];
    EXPECT_TRUE(shown.rig.poster->events.empty()) << "without the permission nothing is posted";
}

TEST(Input, InjectorFollowsTheGrantedPermissionAndTheKeyboardOption) {
    Shown shown({}, {}, [](HostEngine::Options& o) { o.keyboardEnabled = true; });
    HostStatus granted;
    granted.input = PermissionState::granted;
    // The permission reaches a display already running, and the injector changes mode without a
    // new request or a restart.
    shown.rig.engine->update(granted);
    shown.rig.run();
    ASSERT_TRUE(shown.rig.logged("entrée : toucher granted, mode actif (les événements seraient postés)"));
    shown.rig.screenSays(input(KeyInput{}, 1));
    EXPECT_TRUE(shown.rig.lines("entrée : touche REFUSÉE").empty());
    // Both conditions are needed for a posted key: the keyboard option keeps it from being
    // refused, and the permission keeps it from being withheld.
    EXPECT_FALSE(shown.rig.poster->events.empty());
    shown.rig.advance(1s);
    auto summary = shown.rig.lines("entrée : 1 événements reçus");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(contains(summary[0], " 0 retenus faute d'autorisation")) << summary[0];
}

// The figures of one "mesure" line: `name` followed by a whole number.
std::optional<std::int64_t> figure(const std::string& line, const std::string& name) {
    std::smatch m;
    // `name` goes into the pattern as it is, so it must hold no regular expression characters. The
    // sign is accepted because a clock offset can be negative and a round trip reads -1 before the
    // first pong.
    if (!std::regex_search(line, m, std::regex(name + " (-?[0-9]+)"))) return std::nullopt;
    return std::stoll(m[1].str());
}

// A display whose image 42 went to the screen 1 ms after the link opened, the
// link opened 500 ms after the engine started; the clock estimate is read from
// the first "mesure" line.
struct ReportRig {
    EngineRig rig;
    EngineRig::Linked linked;
    // Capture time of image 42 in microseconds of the host's monotonic clock; the report times of
    // the tests are built from it.
    std::uint64_t captured = 0;
    std::int64_t offset = 0;
    // Stays -1 if the line lacks the figure, which the first test checks before relying on the
    // estimate.
    std::int64_t roundTrip = 0;

    ReportRig() {
        rig.start();
        rig.advance(500ms);
        const std::uint64_t linkedAt = rig.dispatcher.clock().monotonicMicros();
        linked = rig.link(LinkKind::cable, screenHello());
        rig.screenSays(request(small()));
        captured = linkedAt + 1000;
        rig.source->emit(42, captured);
        rig.run();
        // With the 500 ms spent before the link, this reaches one second after the start, when a
        // measure line has been written.
        rig.advance(500ms);
        auto lines = rig.lines("mesure cable : ");
        if (lines.empty()) {
            // A fatal gtest assertion cannot be used in a constructor, so the failure is recorded
            // and the constructor left by hand.
            ADD_FAILURE() << "no measure line";
            return;
        }
        offset = figure(lines.back(), "décalage d'horloge").value_or(0);
        roundTrip = figure(lines.back(), "aller-retour").value_or(-1);
    }
    // Gives a time on the screen's clock, `micros` after the capture. With a capture at 501000 and
    // an offset of -200, shifted(4000) is 504800; the engine takes the offset off again and finds
    // 4 ms. The sum is signed because the offset and `micros` may both be negative.
    std::uint64_t shifted(std::int64_t micros) const {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(captured) + offset + micros);
    }
    void report(const WireMessage& message) { rig.screenSays(message); }
    // The "mesure" line of the second that follows.
    std::string nextMeasure() {
        // The figures cover one second, so a report must be sent before this call to be counted in
        // the line it returns.
        rig.advance(1s);
        auto lines = rig.lines("mesure cable : ");
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST(FrameReports, GiveTheDelayAndTransitFigures) {
    ReportRig r;
    ASSERT_GE(r.roundTrip, 0) << "the screen answered a ping";
    // Received 4 ms and queued 10 ms after the capture. As the capture came 1 ms after the link
    // and the link 500 ms after the start, the first-image line must read 11.0 and 511.0 ms.
    r.report(FrameReport{42, r.shifted(4000), r.shifted(10000)}.wireMessage());
    EXPECT_TRUE(r.rig.logged(
        "première image : n° 42 remise à la couche vidéo de l'écran 511.0 ms après le démarrage du moteur, 11.0 ms "
        "après l'ouverture du lien (décalage d'horloge estimé avec un aller-retour de " +
        std::to_string(r.roundTrip) + " µs)"));
    std::string measure = r.nextMeasure();
    // With a single report the median, the 95th percentile and the maximum are all the same 10.0
    // ms.
    EXPECT_TRUE(contains(measure, ", 1 rapports, transit médian 4.0 ms, retard jusqu'à la couche vidéo médian 10.0 "
                                  "p95 10.0 max 10.0 ms"))
        << measure;
    EXPECT_EQ(r.rig.monitor->figures().delayMillis, 10.0);

    // The first-image line is written once; a late report may show a negative delay.
    r.report(FrameReport{42, r.shifted(-3000), r.shifted(-2000)}.wireMessage());
    // Negative delays are shown as they are, not raised to zero. The count is 1 again and not 2,
    // because each second starts its own list.
    measure = r.nextMeasure();
    EXPECT_TRUE(contains(measure, ", 1 rapports, transit médian -3.0 ms, retard jusqu'à la couche vidéo médian -2.0 "
                                  "p95 -2.0 max -2.0 ms"))
        << measure;
    EXPECT_EQ(r.rig.lines("première image").size(), 1u);
}

TEST(FrameReports, DroppedWhenTheyCannotBeMatchedOrComputed) {
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    // The largest signed 64-bit value. `top + 1` is therefore the first time that no longer fits
    // once made signed, and `huge` is the last.
    constexpr std::uint64_t top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    struct Case {
        const char* name;
        WireMessage message;
    } cases[] = {
        {"unknown frame", FrameReport{43, 1000, 2000}.wireMessage()},
        {"short payload", WireMessage(MessageType::frameReport, 0, {0, 0, 0, 42})},
        {"received beyond 63 bits", FrameReport{42, huge, 2000}.wireMessage()},
        {"queued beyond 63 bits", FrameReport{42, 1000, top + 1}.wireMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs a new rig each time: the first-image line is written once per display, and its
        // absence must come from this report alone.
        ReportRig r;
        r.report(c.message);
        const std::string measure = r.nextMeasure();
        EXPECT_TRUE(contains(measure, ", 0 rapports, ")) << measure;
        EXPECT_TRUE(r.rig.lines("première image").empty());
    }
}

TEST(FrameReports, NoFigureBeforeTheFirstPong) {
    EngineRig rig;
    rig.start();
    // A far end that says hello and asks for a display, but never answers a ping.
    Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
    rig.probe.handOver(pipe.host);
    // Both handlers do nothing, so the engine's pings are received and left unanswered.
    pipe.screen->open([](std::vector<std::uint8_t>) {}, [](const std::string&) {});
    pipe.screen->send(framed(screenHello().wireMessage()));
    pipe.screen->send(framed(request(small())));
    rig.run();
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    rig.source->emit(1, 10);
    rig.run();
    // Rules out another explanation: the image was really sent, so the report matches a known
    // frame and is dropped for want of a clock estimate.
    ASSERT_EQ(rig.state(), SessionState::inSession(LinkKind::cable)) << "the image went out";
    pipe.screen->send(framed(FrameReport{1, 20, 30}.wireMessage()));
    rig.advance(1s);
    EXPECT_TRUE(rig.lines("première image").empty());
    auto lines = rig.lines("mesure cable : ");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), ", 0 rapports, ")) << lines.back();
    // The -1 marks a round trip not measured yet, as opposed to a very short one.
    EXPECT_TRUE(contains(lines.back(), "aller-retour -1 µs")) << lines.back();
}

// A pass-through encoder whose n-th output is made too large to send; the
// payload size it reached is kept.
class SwellingEncoder final : public VideoEncoder {
public:
    // `swollen` counts from 1. The payload size is shared because the engine owns the encoder, and
    // the test still has to read the size after handing the encoder over.
    SwellingEncoder(int width, int height, int swollen, std::shared_ptr<std::size_t> payload)
        : inner_(width, height), swollen_(swollen), payload_(std::move(payload)) {}

    void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                FailureHandler failure) override {
        // Decided at the call and captured by value, so the output handler never touches the
        // encoder's own members.
        const bool swell = ++encoded_ == swollen_;
        inner_.encode(
            image, presentationMicros,
            [swell, output, payload = payload_](Output out) {
                if (swell) {
                    // The wire payload is the header plus this data, so it comes to maxPayload + 1
                    // = 16777217 bytes, the smallest size that is refused.
                    out.frame.data.resize(ProtocolV1::maxPayload + 1 - VideoFrame::headerSize);
                    *payload = out.frame.wireMessage().payload.size();
                }
                output(std::move(out));
            },
            std::move(failure));
    }
    void requestKeyFrame() override { inner_.requestKeyFrame(); }
    void invalidate() override { inner_.invalidate(); }
    int width() const override { return inner_.width(); }
    int height() const override { return inner_.height(); }

private:
    PassThroughEncoder inner_;
    int encoded_ = 0;
    const int swollen_;
    std::shared_ptr<std::size_t> payload_;
};

TEST(Oversize, AVideoFrameTooLargeForcesAKeyFrame) {
    auto payload = std::make_shared<std::size_t>(0);
    EngineRig rig;
    rig.customEncoder = [payload](int width, int height) {
        // Only the second output swells. The third, which is image 2 encoded again, has its normal
        // size and gets through.
        return std::make_unique<SwellingEncoder>(width, height, 2, payload);
    };
    rig.start();
    auto linked = rig.link(LinkKind::cable, screenHello());
    rig.screenSays(request(small()));
    for (std::uint32_t number : {1u, 2u}) {
        rig.source->emit(number, 0);
        rig.run();
    }
    // Confirms that the payload was one byte over the limit, so that the refusal tested next is
    // about the limit itself.
    ASSERT_EQ(*payload, ProtocolV1::maxPayload + 1);
    EXPECT_TRUE(rig.logged("protocole : message de type 4 non envoyé, 16777217 octets dépassent la limite de "
                           "16777216"));
    // The screen missed image 2: it comes again, as a key frame, at the next resend.
    EXPECT_EQ(linked.screen->video(), (std::vector<std::string>{"config 640x400", "key 1"}));
    rig.advance(100ms);
    EXPECT_EQ(linked.screen->video(), (std::vector<std::string>{"config 640x400", "key 1", "key 2"}));
}

TEST(KeyExchange, ReachesTheHandOverOnlyWhenItDecodes) {
    EngineRig rig;
    auto o = rig.options();
    o.wifiBonjour = true;
    rig.start(o);
    auto linked = rig.link(LinkKind::cable, screenHello());
    // An empty JSON array does not decode as a key message. The status after it, sent over the
    // same link, does produce a line, so the silence here is not that of an inactive hand-over.
    rig.screenSays(WireMessage(MessageType::wifiKey, 0, {'[', ']'}));
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble").empty());
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, true).wireMessage());
    EXPECT_TRUE(rig.logged("Wi-Fi par le câble : l'écran dit qu'il garde une clé pour ce Mac"));
}

TEST(StaleMessages, OfAnEarlierLinkAreDropped) {
    EngineRig rig;
    const PairingStore::Key key = rig.pair("A");
    rig.start(rig.options(), false);
    auto first = rig.link(LinkKind::wifi, screenHello("A"), key, std::string("A"));
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
    // The screen's request is on its way when the link is cut on this side.
    rig.screenQueue->async([&] {
        first.screen->send(request({}));
        rig.engine->forget("A");
    });
    rig.run();
    ASSERT_TRUE(rig.logged("jumelage : session en cours avec cet écran coupée"));
    auto second = rig.link(LinkKind::cable, screenHello());
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    // Had the old request been taken, it would now count for the second link, and the cabled
    // screen would be told of a display it never asked for.
    EXPECT_TRUE(rig.lines("session : l'écran demande").empty());
    EXPECT_FALSE(rig.monitor->displayRequested());
    ASSERT_FALSE(second.screen->statuses().empty());
    EXPECT_FALSE(second.screen->statuses().back().displayMode);
}

TEST(FrameReports, AFloodWithinOneSecondKeepsTheSampleListsBounded) {
    ReportRig r;
    // Every report is counted, but only the first `maxSamples` delays are kept. The later hundred
    // carry 50 ms: one of them in the list would move the maximum from 10.0 to 50.0, while the
    // count still has to read kept + 100.
    const std::size_t kept = SecondOfSession::maxSamples;
    // Those past the bound would raise the largest delay if they were kept.
    for (std::size_t i = 0; i < kept; ++i)
        r.linked.screen->send(FrameReport{42, r.shifted(4000), r.shifted(10000)}.wireMessage());
    for (std::size_t i = 0; i < 100; ++i)
        r.linked.screen->send(FrameReport{42, r.shifted(40000), r.shifted(50000)}.wireMessage());
    // A single run after all the sends, with no time advanced, keeps the whole flood within one
    // second.
    r.rig.run();
    const std::string measure = r.nextMeasure();
    EXPECT_TRUE(contains(measure, ", " + std::to_string(kept + 100) +
                                      " rapports, transit médian 4.0 ms, retard "
                                      "jusqu'à la couche vidéo médian 10.0 p95 10.0 max 10.0 ms"))
        << measure;
}

} // namespace
} // namespace kestrion::test
