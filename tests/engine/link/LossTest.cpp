#include "engine/link/support/LinkTestSupport.h"

#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "kit/WifiKeys.h"
#include "platform/tls/NetworkConnection.h"
#include "Kestrion/engine/NetworkLink.h"
#include "platform/tls/TlsStatus.h"
#include "engine/tls/support/TlsPskServer.h"

#include <gtest/gtest.h>

namespace kestrion::testing {
namespace {

using namespace std::chrono_literals;

PairingStore::Key keyOf(std::uint8_t seed) { return PairingStore::Key(32, seed); }

enum class Before { connecting, linked, inSession };
enum class End { screenStops, screenRefuses, silence, farEndCloses, garbage, rawRefusal };

void endLink(EngineRig& rig, EngineRig::Linked& linked, End end) {
    switch (end) {
    case End::screenStops: linked.screen->connection->stopNow(ByeReason::stopped); break;
    case End::screenRefuses: linked.screen->connection->stopNow(ByeReason::version); break;
    case End::silence:
        linked.pipe.screen->setMuted(true);
        rig.advance(3500ms);
        break;
    case End::farEndCloses: linked.pipe.screen->close(); break;
    case End::garbage: linked.pipe.screen->send({0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0}); break;
    case End::rawRefusal:
        linked.pipe.screen->send(ProtocolV1::frame(rawValue(MessageType::bye), 0, std::vector<std::uint8_t>{3}));
        break;
    }
    rig.run();
}

EngineRig::Linked bringUp(EngineRig& rig, LinkKind kind, Before before) {
    std::optional<Hello> hello;
    if (before != Before::connecting) hello = screenHello();
    auto linked = kind == LinkKind::wifi ? rig.link(kind, hello, keyOf(1), std::string("A")) : rig.link(kind, hello);
    if (before == Before::inSession) {
        linked.screen->send(SessionRequest{}.wireMessage());
        rig.run();
        rig.onEngine([kind](HostEngine& e) {
            EXPECT_TRUE(e.displaying);
            e.transition(SessionState::inSession(kind));
        });
    }
    return linked;
}

TEST(LinkLoss, OutcomeByStateAndReason) {
    struct Case {
        const char* name;
        LinkKind kind;
        Before before;
        End end;
        SessionState state;
        bool lostAtSet;
        bool displayGivenBack;
        const char* line;
    } cases[] = {
        {"cable without a hello", LinkKind::cable, Before::connecting, End::silence,
         SessionState::recovering(LossReason::silence), true, false,
         "session : lien perdu (silence : aucun octet reçu depuis 3.5 s)"},
        {"screen stops", LinkKind::cable, Before::linked, End::screenStops,
         SessionState::recovering(LossReason::stopped), true, false, "session : lien perdu (stopped : bye 1)"},
        {"stream closed", LinkKind::cable, Before::linked, End::farEndCloses,
         SessionState::recovering(LossReason::closed), true, false, "session : lien perdu (closed : fin du flux)"},
        {"protocol error", LinkKind::cable, Before::linked, End::garbage,
         SessionState::recovering(LossReason::protocolError), true, false, nullptr},
        {"silence during a display", LinkKind::cable, Before::inSession, End::silence,
         SessionState::recovering(LossReason::silence), true, false, nullptr},
        {"goodbye with the version", LinkKind::cable, Before::linked, End::screenRefuses,
         SessionState::lost(LossReason::refused), true, true, "session : lien perdu (refused : bye 3)"},
        {"Wi-Fi screen stops", LinkKind::wifi, Before::linked, End::screenStops,
         SessionState::recovering(LossReason::stopped), true, false, nullptr},
        {"Wi-Fi goodbye with the version before the hello", LinkKind::wifi, Before::connecting, End::rawRefusal,
         SessionState::searching(), false, false, "session : lien perdu (refused : bye 3)"},
        {"Wi-Fi silent before the hello", LinkKind::wifi, Before::connecting, End::silence, SessionState::searching(),
         false, false, nullptr},
        {"Wi-Fi goodbye with the version after the hello", LinkKind::wifi, Before::linked, End::screenRefuses,
         SessionState::lost(LossReason::refused), true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        auto linked = bringUp(rig, c.kind, c.before);
        const std::int64_t generation = rig.engine->generation;
        endLink(rig, linked, c.end);

        EXPECT_EQ(rig.state(), c.state);
        EXPECT_EQ(rig.engine->lostAt.has_value(), c.lostAtSet);
        if (c.lostAtSet) {
            EXPECT_EQ(*rig.engine->lostAt, rig.dispatcher.clock().now());
        }
        EXPECT_EQ(rig.source->count("stopAndRelease"), c.displayGivenBack ? 1 : 0);
        EXPECT_GE(rig.source->count("stop"), 1); // the capture stream always stops
        EXPECT_FALSE(rig.engine->connection);
        EXPECT_GT(rig.engine->generation, generation);
        EXPECT_EQ(rig.lines("session : lien perdu (").size(), 1u);
        if (c.line) {
            EXPECT_TRUE(rig.logged(c.line));
        }
        EXPECT_FALSE(rig.monitor->peer());
    }
}

TEST(LinkLoss, CabledDeviceRefusalIsNotedOnlyForFailedAttemptsAndProtocolFaults) {
    struct Case {
        const char* name;
        Before before;
        End end;
        std::int64_t refusals;
    } cases[] = {
        {"no hello", Before::connecting, End::silence, 1},
        {"protocol error", Before::linked, End::garbage, 1},
        {"goodbye with the version", Before::linked, End::screenRefuses, 1},
        {"screen stops", Before::linked, End::screenStops, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        CableRig cable(rig);
        if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
        rig.onEngine([](HostEngine& e) { e.currentDeviceID = CableRig::deviceID; });
        auto linked = bringUp(rig, LinkKind::cable, c.before);
        endLink(rig, linked, c.end);
        ASSERT_NE(cable.candidate(), nullptr);
        EXPECT_EQ(cable.candidate()->refusals, c.refusals);
    }
}

TEST(LinkLoss, FailedReconnectionKeepsTheTimeOfTheFirstLoss) {
    EngineRig rig;
    auto first = bringUp(rig, LinkKind::wifi, Before::linked);
    endLink(rig, first, End::screenStops);
    const auto firstLoss = rig.dispatcher.clock().now();
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::stopped));

    rig.advance(2s);
    auto again = bringUp(rig, LinkKind::wifi, Before::connecting);
    EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
    endLink(rig, again, End::silence);
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::silence));
    EXPECT_EQ(rig.engine->lostAt, firstLoss);
    EXPECT_EQ(rig.engine->busyStep.at("A"), 1);
    EXPECT_EQ(rig.engine->busyUntil.at("A"), rig.dispatcher.clock().now() + 1s);
}

TEST(LinkLoss, ScreenBackWithinTheWindowContinuesOnTheSameDisplay) {
    EngineRig rig;
    auto linked = rig.link(LinkKind::cable, screenHello());
    linked.screen->send(SessionRequest{}.wireMessage());
    rig.run();
    ASSERT_TRUE(rig.engine->displaying);
    rig.onEngine([](HostEngine& e) { e.transition(SessionState::inSession(LinkKind::cable)); });
    endLink(rig, linked, End::silence);
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::silence));
    EXPECT_EQ(rig.source->count("stopAndRelease"), 0);
    EXPECT_FALSE(rig.engine->displaying);

    rig.advance(20s);
    auto back = rig.link(LinkKind::cable, screenHello());
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    EXPECT_FALSE(rig.engine->lostAt);
    back.screen->send(SessionRequest{}.wireMessage());
    rig.run();
    EXPECT_TRUE(rig.engine->displaying);
    EXPECT_EQ(rig.source->count("stopAndRelease"), 0);
}

TEST(BusyScreen, RestsGrowFromFiveToThirtySeconds) {
    EngineRig rig;
    const int expected[] = {5, 10, 20, 30, 30};
    for (int step : expected) {
        SCOPED_TRACE(step);
        rig.capture.clear();
        auto linked = bringUp(rig, LinkKind::wifi, Before::connecting);
        ASSERT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
        linked.pipe.screen->send(ProtocolV1::frame(rawValue(MessageType::bye), 0, std::vector<std::uint8_t>{4}));
        rig.run();
        EXPECT_EQ(rig.engine->busyStep.at("A"), step);
        EXPECT_EQ(rig.engine->busyUntil.at("A"), rig.dispatcher.clock().now() + std::chrono::seconds(step));
        EXPECT_TRUE(rig.logged("Wi-Fi : l'écran A est occupé par un autre lien, prochain essai dans " +
                               std::to_string(step) + " s"));
        EXPECT_EQ(rig.state(), SessionState::searching());
        EXPECT_FALSE(rig.engine->lostAt);
        EXPECT_FALSE(rig.engine->connection);
        rig.advance(1s);
    }
}

TEST(BusyScreen, BusyAfterTheHelloClosesTheLinkToo) {
    EngineRig rig;
    auto linked = bringUp(rig, LinkKind::wifi, Before::linked);
    linked.screen->send(SessionRequest{}.wireMessage());
    rig.run();
    ASSERT_TRUE(rig.engine->displaying);
    linked.screen->connection->stopNow(ByeReason::busy);
    rig.run();
    EXPECT_EQ(rig.engine->busyStep.at("A"), 5);
    EXPECT_EQ(rig.state(), SessionState::searching());
    EXPECT_FALSE(rig.engine->displaying);
    EXPECT_GE(rig.source->count("stopAndRelease"), 1);
}

TEST(BusyScreen, BusyBeforeTheHelloRestsTheCalledScreen) {
    EngineRig rig;
    auto linked = bringUp(rig, LinkKind::wifi, Before::connecting);
    linked.pipe.screen->send(ProtocolV1::frame(rawValue(MessageType::bye), 0, std::vector<std::uint8_t>{4}));
    rig.run();
    EXPECT_EQ(rig.engine->busyStep.at("A"), 5);
    EXPECT_EQ(rig.state(), SessionState::searching());
}

// A Wi-Fi screen that does not know our key, over a real TLS handshake.
class UnknownKey : public ::testing::Test {
protected:
    void SetUp() override {
        TlsPskServer::Options options;
        const PairingStore::Key theirs = keyOf(9);
        options.keys[WifiKeys::pskIdentity(theirs)] = theirs;
        server = std::make_unique<TlsPskServer>(options);
        rig.engine->options.wifiDirect = HostPortEndpoint{"127.0.0.1", server->port()};
        rig.engine->options.wifiDirectScreenID = "A";
    }

    void failOnce() {
        auto link = NetworkLink::create(NetworkTarget{"127.0.0.1", server->port()}, NetworkLink::parameters({keyOf(1)}),
                                        LinkKind::wifi, true, rig.dispatcher);
        rig.onEngine([&](HostEngine& e) {
            e.expectedScreenID = "A";
            e.adopt(link, keyOf(1), std::string("A"));
        });
        const std::size_t before = losses;
        ASSERT_TRUE(rig.dispatcher.runUntil(
            [&] { return rig.lines("session : lien perdu (").size() > before; }, 10s));
        ++losses;
        rig.run();
        ASSERT_EQ(link->lastTLSError(), TlsStatus::unknownPSKIdentity);
        ASSERT_EQ(rig.state(), SessionState::searching());
    }

    EngineRig rig;
    std::unique_ptr<TlsPskServer> server;
    std::size_t losses = 0;
};

TEST_F(UnknownKey, ThirdRefusalRestsTheScreenAndAsksForTheCable) {
    const double steps[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        failOnce();
        EXPECT_EQ(rig.engine->tlsFailures.at("A"), i + 1);
        EXPECT_EQ(rig.engine->busyStep.at("A"), steps[i]);
        const auto rest = i < 2 ? std::chrono::seconds(static_cast<int>(steps[i])) : std::chrono::seconds(30);
        EXPECT_EQ(rig.engine->busyUntil.at("A"), rig.dispatcher.clock().now() + rest);
    }
    ASSERT_EQ(rig.monitor->needsCable().size(), 1u);
    EXPECT_EQ(rig.monitor->needsCable()[0].id, "A");
}

TEST_F(UnknownKey, ScreenAnnouncedTwiceDoesNotCountTheRefusal) {
    failOnce();
    ASSERT_EQ(rig.engine->tlsFailures.at("A"), 1);
    rig.engine->options.wifiFake = HostPortEndpoint{"127.0.0.1", 9};
    failOnce();
    EXPECT_FALSE(rig.engine->tlsFailures.count("A"));
    EXPECT_EQ(rig.engine->busyStep.at("A"), 2);
}

TEST(KeyOffer, CableLossEndsAWaitingOffer) {
    EngineRig rig;
    rig.engine->options.wifiBonjour = true;
    auto linked = rig.link(LinkKind::cable, screenHello());
    const PeerInfo screen = screenHello().peerInfo();
    rig.onEngine([&](HostEngine& e) {
        e.offer = HostEngine::Offer{screen, keyOf(3), 1, e.generation};
        e.publishWifiSetup(WifiSetup::inProgress(screen));
    });
    endLink(rig, linked, End::screenStops);
    EXPECT_FALSE(rig.engine->offer);
    EXPECT_TRUE(rig.logged("Wi-Fi par le câble : lien perdu pendant l'échange, rien n'est gardé"));
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(screen, WifiSetupRefusal::timeout));
}

TEST(KeyOffer, CableLossAfterTheEndReturnsTheSetupToIdle) {
    struct Case {
        WifiSetup before;
        WifiSetup after;
    };
    const PeerInfo screen = screenHello().peerInfo();
    const Case cases[] = {
        {WifiSetup::ready(screen), WifiSetup::idle()},
        {WifiSetup::refused(screen, WifiSetupRefusal::busy), WifiSetup::idle()},
        {WifiSetup::waitingForScreen(screen), WifiSetup::waitingForScreen(screen)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.label());
        EngineRig rig;
        auto linked = rig.link(LinkKind::cable, screenHello());
        rig.onEngine([&](HostEngine& e) { e.publishWifiSetup(c.before); });
        endLink(rig, linked, End::farEndCloses);
        EXPECT_EQ(rig.engine->wifiSetup, c.after);
        EXPECT_EQ(rig.monitor->wifiSetup(), c.after);
    }
}

TEST(KeyOffer, WifiLossLeavesTheOfferAlone) {
    EngineRig rig;
    auto linked = bringUp(rig, LinkKind::wifi, Before::linked);
    const PeerInfo screen = screenHello().peerInfo();
    rig.onEngine([&](HostEngine& e) { e.offer = HostEngine::Offer{screen, keyOf(3), 1, e.generation}; });
    endLink(rig, linked, End::screenStops);
    EXPECT_TRUE(rig.engine->offer);
}

TEST(CloseByTheEngine, EndsTheDisplayTellsTheScreenAndSearches) {
    EngineRig rig;
    auto linked = rig.link(LinkKind::cable, screenHello());
    linked.screen->send(SessionRequest{}.wireMessage());
    rig.run();
    ASSERT_TRUE(rig.engine->displaying);
    rig.onEngine([](HostEngine& e) {
        e.lostAt = e.clock.now();
        e.closeSession();
    });
    auto ends = linked.screen->of(MessageType::sessionEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(SessionEnd::decode(ends[0].payload), SessionEnd{SessionEndReason::user});
    ASSERT_EQ(linked.screen->losses.size(), 1u);
    EXPECT_EQ(linked.screen->losses[0].second, "bye 1");
    EXPECT_EQ(rig.state(), SessionState::searching());
    EXPECT_FALSE(rig.engine->lostAt);
    EXPECT_FALSE(rig.engine->connection);
    EXPECT_GE(rig.source->count("stopAndRelease"), 1);
}

TEST(CloseByTheEngine, WithoutADisplayNothingButTheGoodbye) {
    EngineRig rig;
    rig.engine->source.reset();
    auto linked = rig.link(LinkKind::wifi, screenHello(), keyOf(1), std::string("A"));
    rig.onEngine([](HostEngine& e) { e.closeSession(); });
    EXPECT_TRUE(linked.screen->of(MessageType::sessionEnd).empty());
    ASSERT_EQ(linked.screen->losses.size(), 1u);
    EXPECT_EQ(linked.screen->losses[0].second, "bye 1");
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(StaleLoss, OfAnEarlierLinkIsDropped) {
    EngineRig rig;
    auto linked = rig.link(LinkKind::cable, screenHello());
    rig.onEngine([](HostEngine& e) { e.onLost(LossReason::silence, "tard", e.generation - 1); });
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    EXPECT_TRUE(rig.lines("session : lien perdu").empty());
}

// The trial cable connection opened beside an idle Wi-Fi link.
struct TrialRig {
    EngineRig rig;
    EngineRig::Linked wifi;
    Pipe cable;
    std::shared_ptr<Screen> cabled;

    explicit TrialRig(bool linkedOnWifi = true) {
        if (linkedOnWifi) wifi = rig.link(LinkKind::wifi, screenHello(), keyOf(1), std::string("A"));
    }
    void openTrial(std::optional<Hello> hello) {
        cable = makePipe(LinkKind::cable, rig.pipeQueue);
        rig.onEngine([this](HostEngine& e) {
            e.currentDeviceID = CableRig::deviceID;
            e.tryStandbyCable(cable.host);
        });
        if (hello) cabled = Screen::start(cable.screen, *hello, rig.screenQueue, rig.dispatcher.clock());
        else cable.screen->open([](std::vector<std::uint8_t>) {}, [](const std::string&) {});
        rig.run();
    }
};

TEST(TrialCable, TakesThePlaceOfAnIdleWifiLink) {
    TrialRig t;
    ASSERT_EQ(t.rig.state(), SessionState::linked(LinkKind::wifi));
    t.openTrial(screenHello("C"));
    EXPECT_TRUE(t.rig.logged(
        "câble : il répond (hello), le lien Wi-Fi sans affichage est rendu, le câble prend la place"));
    ASSERT_EQ(t.wifi.screen->losses.size(), 1u);
    EXPECT_EQ(t.wifi.screen->losses[0].second, "bye 1");
    EXPECT_EQ(t.rig.state(), SessionState::linked(LinkKind::cable));
    EXPECT_FALSE(t.rig.engine->standby);
    ASSERT_TRUE(t.rig.engine->adopted);
    EXPECT_EQ(t.rig.engine->adopted->generation, t.rig.engine->generation);
    EXPECT_EQ(t.rig.engine->currentDeviceID, CableRig::deviceID);
    ASSERT_EQ(t.cabled->acks().size(), 1u);
    EXPECT_TRUE(t.cabled->acks()[0].accepted);
    EXPECT_FALSE(t.cabled->acks()[0].auth);

    // Its messages now reach the engine under the new generation.
    t.cabled->send(SessionRequest{}.wireMessage());
    t.rig.run();
    EXPECT_TRUE(t.rig.engine->displaying);
    EXPECT_EQ(t.rig.source->count("start 2732x2048"), 1);

    // And its loss is the main link's loss.
    t.cabled->connection->stopNow(ByeReason::stopped);
    t.rig.run();
    EXPECT_EQ(t.rig.state(), SessionState::recovering(LossReason::stopped));
}

TEST(TrialCable, IsGivenBackWhenTheWifiLinkIsBusyOrNoStateTakesIt) {
    enum class Then { displayRequested, lostBeforeHello };
    struct Case {
        const char* name;
        Then then;
        const char* line;
        SessionState state;
    } cases[] = {
        {"a display began", Then::displayRequested,
         "câble : il répond, mais un affichage a commencé entre-temps ; le câble est rendu",
         SessionState::linked(LinkKind::wifi)},
        {"no link and lost", Then::lostBeforeHello,
         "câble : il répond (hello), mais l'état lost(refused) ne permet pas de le prendre ; le câble est rendu",
         SessionState::lost(LossReason::refused)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrialRig t(c.then == Then::displayRequested);
        if (c.then == Then::displayRequested) {
            t.rig.onEngine([](HostEngine& e) { e.pendingRequest = SessionRequest{}; });
        } else {
            Hello old = screenHello();
            old.protocol = 2;
            auto refused = t.rig.link(LinkKind::cable, old);
            ASSERT_EQ(t.rig.state(), SessionState::lost(LossReason::refused));
        }
        const std::int64_t generation = t.rig.engine->generation;
        t.openTrial(screenHello("C"));
        EXPECT_TRUE(t.rig.logged(c.line));
        ASSERT_EQ(t.cabled->losses.size(), 1u);
        EXPECT_EQ(t.cabled->losses[0].second, "bye 1");
        EXPECT_TRUE(t.cabled->acks().empty());
        EXPECT_EQ(t.rig.state(), c.state);
        EXPECT_EQ(t.rig.engine->generation, generation);
        EXPECT_FALSE(t.rig.engine->standby);
        EXPECT_FALSE(t.rig.engine->adopted);
    }
}

TEST(TrialCable, WithoutAMainLinkItIsTakenWhileSearching) {
    TrialRig t(false);
    ASSERT_EQ(t.rig.state(), SessionState::searching());
    t.openTrial(screenHello("C"));
    EXPECT_TRUE(t.rig.logged("câble : il répond (hello), le câble prend la place"));
    EXPECT_EQ(t.rig.state(), SessionState::linked(LinkKind::cable));
    ASSERT_EQ(t.cabled->acks().size(), 1u);
    EXPECT_TRUE(t.cabled->acks()[0].accepted);
}

TEST(TrialCable, WithoutAHelloTheWifiLinkIsKept) {
    TrialRig t;
    CableRig cable(t.rig);
    if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    t.openTrial(std::nullopt);
    t.rig.advance(3500ms);
    EXPECT_TRUE(t.rig.logged(
        "câble : pas de hello de l'appareil branché (silence : aucun octet reçu depuis 3.5 s), le lien Wi-Fi est gardé"));
    EXPECT_FALSE(t.rig.engine->standby);
    EXPECT_EQ(t.rig.state(), SessionState::linked(LinkKind::wifi));
    EXPECT_TRUE(t.wifi.screen->losses.empty());
    ASSERT_NE(cable.candidate(), nullptr);
    EXPECT_EQ(cable.candidate()->refusals, 1);
}

} // namespace
} // namespace kestrion::testing
