#include "engine/link/support/LinkTestSupport.h"

#include "kit/FrameReport.h"
#include "kit/InputEvent.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "kit/WifiKeyMessage.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrion::testing {
namespace {

using namespace std::chrono_literals;

WireMessage input(const InputEvent& event, std::uint32_t sequence = 1) {
    InputEvent::Encoded encoded = event.encode(InputStamp{sequence, 1000});
    return WireMessage(encoded.type, 0, encoded.payload);
}

WireMessage request(SessionRequest r) { return r.wireMessage(); }

SessionRequest asking(DisplayModeRequest mode, std::optional<DisplaySize> size = std::nullopt,
                      std::optional<std::int64_t> width = std::nullopt, std::optional<std::int64_t> height = std::nullopt,
                      std::optional<DisplaySide> side = std::nullopt) {
    SessionRequest r;
    r.mode = mode;
    r.size = size;
    r.width = width;
    r.height = height;
    r.side = side;
    return r;
}

WireMessage keyFrameRequest() { return WireMessage(MessageType::keyFrameRequest, 0, {}); }

// A cabled screen that asked for a display and is shown it.
struct Shown {
    EngineRig rig;
    EngineRig::Linked linked;
    explicit Shown(SessionRequest first = {}) {
        linked = rig.link(LinkKind::cable, screenHello());
        linked.screen->send(request(first));
        rig.run();
    }
    int hostStatuses() const { return static_cast<int>(linked.screen->of(MessageType::hostStatus).size()); }
    FakeEncoder* encoder() const { return dynamic_cast<FakeEncoder*>(rig.engine->encoder.get()); }
};

TEST(SessionRequests, OutsideADisplayTheRequestIsKeptAndServed) {
    EngineRig rig;
    auto linked = rig.link(LinkKind::cable, screenHello());
    const auto statusesBefore = linked.screen->of(MessageType::hostStatus).size();
    linked.screen->send(request({}));
    rig.run();
    ASSERT_TRUE(rig.engine->pendingRequest);
    EXPECT_EQ(*rig.engine->pendingRequest, SessionRequest{});
    EXPECT_TRUE(rig.logged("session : l'écran demande l'affichage (extend, taille standard, 2732 × 2048 pixels)"));
    EXPECT_TRUE(rig.monitor->displayRequested());
    EXPECT_EQ(rig.source->count("start 2732x2048"), 1);
    EXPECT_TRUE(rig.engine->displaying);
    EXPECT_GT(linked.screen->of(MessageType::hostStatus).size(), statusesBefore);
}

TEST(SessionRequests, AreaIsTakenOnlyWithinTheScreenSizes) {
    EngineRig rig;
    rig.engine->source.reset(); // keep the requests pending
    auto linked = rig.link(LinkKind::cable, screenHello());
    using Area = std::optional<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::optional<std::int64_t> width, height;
        Area area;
        const char* shown;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "2732 × 2048 pixels"},
        {3840, 320, Area({3840, 320}), "3840 × 320 pixels"},
        {3841, 320, Area({3840, 320}), "3840 × 320 pixels"},
        {1000, 319, Area({3840, 320}), "3840 × 320 pixels"},
        {1000, std::nullopt, Area({3840, 320}), "3840 × 320 pixels"},
        {320, 3840, Area({320, 3840}), "320 × 3840 pixels"},
    };
    for (const Case& c : cases) {
        SessionRequest r;
        r.width = c.width;
        r.height = c.height;
        rig.capture.clear();
        linked.screen->send(request(r));
        rig.run();
        EXPECT_EQ(rig.engine->requestedArea, c.area);
        EXPECT_TRUE(rig.logged(std::string("session : l'écran demande l'affichage (extend, taille standard, ") +
                               c.shown + ")"));
    }
}

TEST(SessionRequests, UnknownScreenAndUndecodableRequests) {
    EngineRig rig;
    rig.engine->source.reset();
    Hello hello = screenHello();
    auto linked = rig.link(LinkKind::cable, hello);
    rig.onEngine([](HostEngine& e) { e.peerScreen.reset(); });
    linked.screen->send(request(asking(DisplayModeRequest::mirror)));
    linked.screen->send(WireMessage(MessageType::sessionRequest, 0, {'{', '}'}));
    rig.run();
    EXPECT_TRUE(rig.logged("session : l'écran demande l'affichage (mirror, taille standard, écran inconnu)"));
    EXPECT_EQ(rig.lines("session : l'écran demande l'affichage").size(), 1u);
    EXPECT_EQ(rig.engine->pendingRequest->mode, DisplayModeRequest::mirror);
}

TEST(SessionRequests, ChangesDuringADisplay) {
    const char* restart = "session : changement demandé par l'écran, la source redémarre";
    struct Case {
        const char* name;
        SessionRequest next;
        bool restarts;
        std::optional<DisplaySize> sizeTold;
        std::optional<DisplaySide> sideTold;
    } cases[] = {
        {"the same request", {}, false, std::nullopt, std::nullopt},
        {"the same area spelled out", asking(DisplayModeRequest::extend, std::nullopt, 2732, 2048), false,
         std::nullopt, std::nullopt},
        {"another size", asking(DisplayModeRequest::extend, DisplaySize::larger), true, DisplaySize::larger,
         std::nullopt},
        {"the size already in force", asking(DisplayModeRequest::extend, DisplaySize::standard), false, std::nullopt,
         std::nullopt},
        {"another mode", asking(DisplayModeRequest::mirror), true, std::nullopt, std::nullopt},
        {"another area", asking(DisplayModeRequest::extend, std::nullopt, 2000, 1000), true, std::nullopt,
         std::nullopt},
        {"only the side",
         asking(DisplayModeRequest::extend, std::nullopt, std::nullopt, std::nullopt, DisplaySide::left), false,
         std::nullopt, DisplaySide::left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown;
        ASSERT_TRUE(shown.rig.engine->displaying);
        std::vector<DisplaySize> sizes;
        std::vector<DisplaySide> sides;
        shown.rig.engine->onSizeChosen = [&](DisplaySize s) { sizes.push_back(s); };
        shown.rig.engine->onSideChosen = [&](DisplaySide s) { sides.push_back(s); };
        const int statuses = shown.hostStatuses();
        const std::int64_t placements = shown.rig.engine->placement;

        shown.linked.screen->send(request(c.next));
        shown.rig.run();
        EXPECT_EQ(shown.rig.logged(restart), c.restarts);
        EXPECT_EQ(shown.rig.source->count("stop"), c.restarts ? 1 : 0);
        EXPECT_EQ(*shown.rig.engine->pendingRequest, c.restarts ? c.next : SessionRequest{});
        if (c.restarts) {
            EXPECT_GT(shown.hostStatuses(), statuses);
        } else if (!c.sideTold) {
            EXPECT_EQ(shown.hostStatuses(), statuses);
        }
        EXPECT_EQ(sizes, c.sizeTold ? std::vector{*c.sizeTold} : std::vector<DisplaySize>{});
        EXPECT_EQ(sides, c.sideTold ? std::vector{*c.sideTold} : std::vector<DisplaySide>{});
        if (c.sideTold) {
            EXPECT_TRUE(shown.rig.logged("session : l'écran demande l'écran étendu à gauche de l'écran principal"));
            EXPECT_EQ(shown.rig.engine->wantedSide, DisplaySide::left);
            EXPECT_GT(shown.rig.engine->placement, placements);
        }
    }
}

TEST(SessionEnds, EndTheDisplayWhateverThePayload) {
    struct Case {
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
        ASSERT_TRUE(shown.rig.engine->displaying);
        shown.linked.screen->send(c.message);
        shown.rig.run();
        EXPECT_TRUE(shown.rig.logged(c.line));
        EXPECT_FALSE(shown.rig.engine->displaying);
        EXPECT_FALSE(shown.rig.engine->pendingRequest);
        EXPECT_TRUE(shown.rig.engine->connection);
    }
}

TEST(KeyFrameRequests, ServedAtMostOnceEvery900Milliseconds) {
    Shown shown;
    ASSERT_NE(shown.encoder(), nullptr);
    auto& screen = *shown.linked.screen;
    screen.send(keyFrameRequest());
    shown.rig.run();
    EXPECT_EQ(shown.encoder()->keyFramesRequested, 1);
    EXPECT_TRUE(shown.rig.engine->resendNeeded);

    shown.rig.advance(500ms);
    screen.send(keyFrameRequest());
    shown.rig.run();
    EXPECT_EQ(shown.encoder()->keyFramesRequested, 1);
    EXPECT_TRUE(shown.rig.logged(
        "vidéo : demande d'image clé ignorée (moins d'une seconde après la précédente ; 1 ignorées)"));

    shown.rig.advance(400ms);
    screen.send(keyFrameRequest());
    shown.rig.run();
    EXPECT_EQ(shown.encoder()->keyFramesRequested, 2);
    EXPECT_EQ(shown.rig.lines("vidéo : l'écran demande une image clé").size(), 2u);
}

TEST(KeyFrameRequests, DateSteppedBackDoesNotSilenceThem) {
    Shown shown;
    ASSERT_NE(shown.encoder(), nullptr);
    shown.linked.screen->send(keyFrameRequest());
    shown.rig.run();
    shown.rig.dispatcher.clock().stepDate(-1h);
    shown.rig.advance(1s);
    shown.linked.screen->send(keyFrameRequest());
    shown.rig.run();
    EXPECT_EQ(shown.encoder()->keyFramesRequested, 2);
    EXPECT_EQ(shown.rig.engine->keyFrameRequestsIgnored, 0);
}

// Lines that repeat are written on the first and then every n-th.
TEST(RepeatedLines, AreRateLimitedByCount) {
    struct Case {
        const char* name;
        WireMessage message;
        bool keyboard;
        int count;
        std::vector<std::string> lines;
        const char* prefix;
    } cases[] = {
        {"refused keys", input(KeyInput{}), false, 200,
         {"entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (1 refusées)",
          "entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (100 refusées)",
          "entrée : touche REFUSÉE, le clavier n'est pas servi par ce Mac (200 refusées)"},
         "entrée : touche"},
        {"input outside a display", input(TouchInput{}), false, 1000,
         {"entrée : ignorée hors affichage (1 événements)", "entrée : ignorée hors affichage (500 événements)",
          "entrée : ignorée hors affichage (1000 événements)"},
         "entrée : ignorée"},
        {"keys outside a display with the keyboard on", input(KeyInput{}), true, 2,
         {"entrée : ignorée hors affichage (1 événements)"}, "entrée : "},
        {"key frames outside a display", keyFrameRequest(), false, 100,
         {"vidéo : demande d'image clé ignorée (hors affichage ; 1 ignorées)",
          "vidéo : demande d'image clé ignorée (hors affichage ; 100 ignorées)"},
         "vidéo : demande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.engine->options.keyboardEnabled = c.keyboard;
        auto linked = rig.link(LinkKind::cable, screenHello());
        for (int i = 0; i < c.count; ++i) linked.screen->send(c.message);
        rig.run();
        EXPECT_EQ(rig.lines(c.prefix), c.lines);
    }
}

TEST(Input, HandedToTheInjectorOnlyDuringADisplay) {
    Shown shown;
    auto& engine = *shown.rig.engine;
    ASSERT_TRUE(engine.displaying);
    shown.linked.screen->send(input(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}, 1));
    shown.rig.run();
    ASSERT_TRUE(engine.injector);
    EXPECT_EQ(engine.injector->received(), 1);
    EXPECT_EQ(engine.injector->mode(), InputInjector::Mode::inactive);
    EXPECT_EQ(engine.inputSummaryAt, shown.rig.dispatcher.clock().now());
    EXPECT_EQ(engine.inputIgnored, 0);

    // Keys stay refused during a display too while the keyboard is off.
    shown.linked.screen->send(input(KeyInput{}, 2));
    // While the pipeline restarts, input is withheld.
    shown.rig.onEngine([](HostEngine& e) { e.inputSuspended = true; });
    shown.linked.screen->send(input(TouchInput{TouchPhase::ended, 0, 0.5f, 0.5f}, 3));
    shown.rig.run();
    EXPECT_EQ(engine.injector->received(), 1);
    EXPECT_EQ(engine.keysRefused, 1);
    EXPECT_EQ(engine.inputIgnored, 1);
}

TEST(Input, InjectorFollowsTheGrantedPermissionAndTheKeyboardOption) {
    Shown shown;
    auto& engine = *shown.rig.engine;
    engine.options.keyboardEnabled = true;
    shown.rig.onEngine([](HostEngine& e) { e.inputGranted = true; });
    shown.linked.screen->send(input(KeyInput{}, 1));
    shown.rig.run();
    ASSERT_TRUE(engine.injector);
    EXPECT_EQ(engine.injector->mode(), InputInjector::Mode::live);
    EXPECT_EQ(engine.injector->received(), 1);
    EXPECT_EQ(engine.keysRefused, 0);
}

struct ReportRig {
    Shown shown;
    std::uint64_t captured = 0;
    ReportRig() {
        auto& e = *shown.rig.engine;
        captured = e.linkedAt + 1000;
        shown.rig.onEngine([this](HostEngine& engine) {
            engine.startedAt = engine.linkedAt - 500'000;
            engine.recentCaptures[42] = captured;
        });
    }
    void report(FrameReport r) {
        shown.linked.screen->send(r.wireMessage());
        shown.rig.run();
    }
};

TEST(FrameReports, GiveTheDelayAndTransitFigures) {
    ReportRig rig;
    auto& engine = *rig.shown.rig.engine;
    ASSERT_TRUE(engine.connection->clockEstimate());
    const auto estimate = *engine.connection->clockEstimate();
    const std::int64_t o = estimate.offsetMicros;
    const std::uint64_t c = rig.captured;
    rig.report({42, static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + o + 4000),
                static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + o + 10000)});
    EXPECT_EQ(engine.second.delayMicros, std::vector<std::int64_t>{10000});
    EXPECT_EQ(engine.second.transitMicros, std::vector<std::int64_t>{4000});
    EXPECT_EQ(engine.second.framesReported, 1);
    EXPECT_TRUE(engine.firstFrameReported);
    EXPECT_TRUE(rig.shown.rig.logged(
        "première image : n° 42 remise à la couche vidéo de l'écran 511.0 ms après le démarrage du moteur, 11.0 ms "
        "après l'ouverture du lien (décalage d'horloge estimé avec un aller-retour de " +
        std::to_string(estimate.rttMicros) + " µs)"));

    // The first-image line is written once; a late report may show a negative delay.
    rig.report({42, c, c - 1});
    EXPECT_EQ(engine.second.delayMicros.size(), 2u);
    EXPECT_EQ(engine.second.delayMicros.back(), -1 - o);
    EXPECT_EQ(rig.shown.rig.lines("première image").size(), 1u);
}

TEST(FrameReports, DroppedWhenTheyCannotBeMatchedOrComputed) {
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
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
        ReportRig rig;
        rig.shown.linked.screen->send(c.message);
        rig.shown.rig.run();
        EXPECT_EQ(rig.shown.rig.engine->second.framesReported, 0);
        EXPECT_FALSE(rig.shown.rig.engine->firstFrameReported);
    }
}

TEST(FrameReports, NoFigureBeforeTheFirstPong) {
    EngineRig rig;
    auto linked = rig.link(LinkKind::cable, std::nullopt); // a far end that never answers a ping
    rig.onEngine([](HostEngine& e) {
        ASSERT_TRUE(e.connection);
        ASSERT_FALSE(e.connection->clockEstimate());
        e.recentCaptures[1] = 10;
        e.onMessage(rawValue(MessageType::frameReport), FrameReport{1, 20, 30}.wireMessage().payload, e.generation);
    });
    EXPECT_EQ(rig.engine->second.framesReported, 0);
    EXPECT_TRUE(rig.lines("première image").empty());
}

TEST(Oversize, AVideoFrameTooLargeForcesAKeyFrame) {
    struct Case {
        std::uint8_t type;
        bool keyFrame;
    } cases[] = {{4, true}, {3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Shown shown;
        ASSERT_NE(shown.encoder(), nullptr);
        shown.rig.onEngine([&](HostEngine& e) {
            e.resendNeeded = false;
            e.connection->sendNow(WireMessage(c.type, 0, std::vector<std::uint8_t>(16'777'217)));
        });
        EXPECT_TRUE(shown.rig.logged("protocole : message de type " + std::to_string(c.type) +
                                     " non envoyé, 16777217 octets dépassent la limite de 16777216"));
        EXPECT_EQ(shown.encoder()->keyFramesRequested, c.keyFrame ? 1 : 0);
        EXPECT_EQ(shown.rig.engine->resendNeeded, c.keyFrame);
    }
}

TEST(KeyExchange, ReachesTheHandOverOnlyWhenItDecodes) {
    EngineRig rig;
    rig.engine->options.wifiBonjour = true;
    auto linked = rig.link(LinkKind::cable, screenHello());
    linked.screen->send(WireMessage(MessageType::wifiKey, 0, {'[', ']'}));
    rig.run();
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble").empty());
    linked.screen->send(WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, true).wireMessage());
    rig.run();
    EXPECT_TRUE(rig.logged("Wi-Fi par le câble : l'écran dit qu'il garde une clé pour ce Mac"));
}

TEST(StaleMessages, OfAnEarlierLinkAreDropped) {
    EngineRig rig;
    rig.engine->source.reset();
    auto first = rig.link(LinkKind::cable, screenHello());
    const std::int64_t old = rig.engine->generation;
    rig.onEngine([](HostEngine& e) { e.closeSession(); });
    auto second = rig.link(LinkKind::cable, screenHello());
    rig.onEngine([old](HostEngine& e) {
        e.onMessage(rawValue(MessageType::sessionRequest), SessionRequest{}.wireMessage().payload, old);
        e.onOversize(4, 20'000'000, old);
    });
    EXPECT_FALSE(rig.engine->pendingRequest);
    EXPECT_TRUE(rig.lines("session : l'écran demande").empty());
    EXPECT_TRUE(rig.lines("protocole : ").empty());
}

TEST(FrameReports, AFloodWithinOneSecondKeepsTheSampleListsBounded) {
    ReportRig rig;
    auto& engine = *rig.shown.rig.engine;
    const std::uint64_t c = rig.captured;
    const std::size_t sent = SecondOfSession::maxSamples + 100;
    for (std::size_t i = 0; i < sent; ++i) rig.shown.linked.screen->send(FrameReport{42, c, c}.wireMessage());
    rig.shown.rig.run();
    EXPECT_EQ(engine.second.framesReported, static_cast<std::int64_t>(sent));
    EXPECT_EQ(engine.second.delayMicros.size(), SecondOfSession::maxSamples);
    EXPECT_EQ(engine.second.transitMicros.size(), SecondOfSession::maxSamples);
}

} // namespace
} // namespace kestrion::testing
