#include "engine/link/support/LinkTestSupport.h"

#include "kit/SessionRequest.h"
#include "kit/WifiKeys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>

namespace kestrion::testing {
namespace {

using namespace std::chrono_literals;

PairingStore::Key testKey() {
    PairingStore::Key key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

TEST(LinkAdoption, SendsThisComputersHelloAndEntersConnecting) {
    EngineRig rig;
    auto linked = rig.link(LinkKind::cable, std::nullopt);
    EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::cable));

    EngineRig other;
    auto shown = other.link(LinkKind::cable, screenHello());
    ASSERT_TRUE(shown.screen->hostHello);
    const Hello& hello = *shown.screen->hostHello;
    EXPECT_EQ(hello.protocol, 1);
    EXPECT_EQ(hello.role, PeerRole::host);
    EXPECT_EQ(hello.app, "2.1 (57)");
    EXPECT_EQ(hello.name, "Poste de Léa");
    EXPECT_EQ(hello.id, "host-1");
    EXPECT_EQ(hello.kind, DeviceType::mac);
    EXPECT_EQ(hello.model, "Mac14,2");
    EXPECT_FALSE(hello.screen);
    EXPECT_FALSE(hello.auth);
    EXPECT_FALSE(hello.nonce);
}

TEST(LinkAdoption, MissingNameAndVersionAndIdentityFallBack) {
    EngineRig rig;
    rig.engine->environment.hostName.reset();
    rig.engine->environment.appVersion.clear();
    rig.engine->options.identity = {};
    auto linked = rig.link(LinkKind::cable, screenHello());
    ASSERT_TRUE(linked.screen->hostHello);
    EXPECT_EQ(linked.screen->hostHello->name, "Mac");
    EXPECT_EQ(linked.screen->hostHello->app, "? (?)");
    EXPECT_FALSE(linked.screen->hostHello->id);
    EXPECT_FALSE(linked.screen->hostHello->model);
}

// What the engine does with each screen hello.
struct HelloCase {
    const char* name;
    LinkKind kind;
    bool called; // a Wi-Fi link opened for screen "A" with its key
    bool expectedIdLeftOver; // `expectedScreenID` still "A" on a cable link
    std::function<void(Hello&)> change;
    std::optional<HelloAck> ack;  // what the screen gets, if anything
    std::optional<std::string> line;
    SessionState state;
    std::optional<std::string> screenLoss; // how the screen sees the link end
};

TEST(ScreenHello, Verdicts) {
    const HelloAck refused(false, std::string("protocol"));
    const HelloAck accepted(true);
    const HelloCase cases[] = {
        {"protocol 2", LinkKind::cable, false, false, [](Hello& h) { h.protocol = 2; }, refused,
         "session : hello refusé (protocole 2, rôle display)", SessionState::lost(LossReason::refused), "bye 3"},
        {"role host", LinkKind::cable, false, false, [](Hello& h) { h.role = PeerRole::host; }, refused,
         "session : hello refusé (protocole 1, rôle host)", SessionState::lost(LossReason::refused), "bye 3"},
        {"refused on Wi-Fi too", LinkKind::wifi, true, false, [](Hello& h) { h.protocol = 7; }, refused,
         "session : hello refusé (protocole 7, rôle display)", SessionState::lost(LossReason::refused), "bye 3"},
        {"another screen on Wi-Fi", LinkKind::wifi, true, false, [](Hello& h) { h.id = "B"; }, std::nullopt,
         "Wi-Fi : l'id du hello n'est pas celui de l'écran appelé, lien fermé sans accord", SessionState::searching(),
         "bye 1"},
        {"no id on Wi-Fi", LinkKind::wifi, true, false, [](Hello& h) { h.id.reset(); }, std::nullopt,
         "Wi-Fi : l'id du hello n'est pas celui de l'écran appelé, lien fermé sans accord", SessionState::searching(),
         "bye 1"},
        {"cable ignores a called id", LinkKind::cable, false, true, [](Hello& h) { h.id = "B"; }, accepted,
         std::nullopt, SessionState::linked(LinkKind::cable), std::nullopt},
        {"cable", LinkKind::cable, false, false, [](Hello& h) { h.nonce = "ab12"; }, accepted, std::nullopt,
         SessionState::linked(LinkKind::cable), std::nullopt},
    };
    for (const HelloCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        if (c.expectedIdLeftOver) rig.onEngine([](HostEngine& e) { e.expectedScreenID = "A"; });
        Hello hello = screenHello();
        c.change(hello);
        auto linked = c.called ? rig.link(c.kind, hello, testKey(), std::string("A")) : rig.link(c.kind, hello);

        std::vector<HelloAck> acks = linked.screen->acks();
        if (c.ack) {
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(acks[0], *c.ack);
        } else {
            EXPECT_TRUE(acks.empty());
        }
        if (c.line) {
            EXPECT_TRUE(rig.logged(*c.line));
        }
        EXPECT_EQ(rig.state(), c.state);
        if (c.screenLoss) {
            ASSERT_EQ(linked.screen->losses.size(), 1u);
            EXPECT_EQ(linked.screen->losses[0].second, *c.screenLoss);
        } else {
            EXPECT_TRUE(linked.screen->losses.empty());
        }
        EXPECT_EQ(rig.engine->connection != nullptr, c.state.is(SessionState::Case::linked));
    }
}

TEST(ScreenHello, RefusalTellsTheCabledDeviceAndGivesTheDisplayBack) {
    EngineRig rig;
    CableRig cable(rig);
    if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    ASSERT_NE(cable.candidate(), nullptr);
    rig.onEngine([](HostEngine& e) { e.currentDeviceID = CableRig::deviceID; });
    Hello hello = screenHello();
    hello.protocol = 2;
    auto linked = rig.link(LinkKind::cable, hello);
    EXPECT_EQ(cable.candidate()->refusals, 1);
    EXPECT_EQ(rig.engine->lostAt, rig.dispatcher.clock().now());
    EXPECT_EQ(rig.source->count("stopAndRelease"), 1);
}

TEST(ScreenHello, AcceptedCableHelloClearsTheBackoffAndMakesTheDeviceKnown) {
    EngineRig rig;
    CableRig cable(rig);
    if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    ASSERT_NE(cable.candidate(), nullptr);
    rig.onEngine([](HostEngine& e) {
        e.cable->noteRefusal(CableRig::deviceID, e.clock.now());
        e.currentDeviceID = CableRig::deviceID;
    });
    ASSERT_EQ(cable.candidate()->refusals, 1);
    auto linked = rig.link(LinkKind::cable, screenHello());
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    EXPECT_EQ(cable.candidate()->refusals, 0);
    EXPECT_FALSE(cable.candidate()->lastAttempt);
    EXPECT_TRUE(cable.known());
}

// The proof in the acknowledgement, recomputed here straight from its definition.
std::string expectedProof(const PairingStore::Key& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
    return WifiKeys::hex(std::span<const std::uint8_t>(digest, size));
}

TEST(ScreenHello, WifiAcknowledgementCarriesTheHelloProof) {
    EngineRig rig;
    Hello hello = screenHello();
    hello.nonce = "5f3a9c";
    auto linked = rig.link(LinkKind::wifi, hello, testKey(), std::string("A"));
    auto acks = linked.screen->acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(acks[0].accepted);
    using namespace std::string_literals;
    const std::string message = "kestrion host hello proof\0host-1\0A\0"s + "5f3a9c";
    EXPECT_EQ(acks[0].auth, expectedProof(testKey(), message));
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
}

TEST(ScreenHello, NoProofWithoutAnIdentityOrOnTheCable) {
    {
        EngineRig rig;
        rig.engine->options.identity.id.reset();
        auto linked = rig.link(LinkKind::wifi, screenHello(), testKey(), std::string("A"));
        auto acks = linked.screen->acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_TRUE(acks[0].accepted);
        EXPECT_FALSE(acks[0].auth);
    }
    {
        // A Wi-Fi link whose key came without a screen id holds no proof key.
        EngineRig rig;
        auto linked = rig.link(LinkKind::wifi, screenHello(), testKey(), std::nullopt);
        auto acks = linked.screen->acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_FALSE(acks[0].auth);
    }
}

TEST(ScreenHello, AcceptedWifiHelloEndsTheScreensRest) {
    EngineRig rig;
    rig.onEngine([](HostEngine& e) {
        e.busyUntil["A"] = e.clock.now() + 20s;
        e.busyStep["A"] = 20;
        e.tlsFailures["A"] = 2;
        e.busyStep["Z"] = 5;
    });
    auto linked = rig.link(LinkKind::wifi, screenHello(), testKey(), std::string("A"));
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
    EXPECT_FALSE(rig.engine->busyUntil.count("A"));
    EXPECT_FALSE(rig.engine->busyStep.count("A"));
    EXPECT_FALSE(rig.engine->tlsFailures.count("A"));
    EXPECT_TRUE(rig.engine->busyStep.count("Z"));
}

TEST(ScreenHello, LineGivesTheScreenAndTheTimeSinceTheLinkOpened) {
    EngineRig rig;
    Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
    rig.onEngine([&](HostEngine& e) { e.adopt(pipe.host, std::nullopt, std::nullopt); });
    rig.advance(250ms);
    auto screen = Screen::start(pipe.screen, screenHello(), rig.screenQueue, rig.dispatcher.clock());
    rig.run();
    EXPECT_TRUE(rig.logged("session : écran « iPad de Léa » (app 3.2 (41)), 2732 × 2048 pixels, échelle 2.0, "
                           "lien cable, hello reçu 250.0 ms après l'ouverture du lien"));
    ASSERT_TRUE(rig.monitor->peer());
    EXPECT_EQ(rig.monitor->peer()->name, "iPad de Léa");
    EXPECT_EQ(rig.engine->peerScreen, (ScreenDescription{2732, 2048, 2.0}));
}

TEST(ScreenHello, WithoutGeometryTheScreenIsTakenAsTheDefault) {
    EngineRig rig;
    Hello hello = screenHello();
    hello.screen.reset();
    auto linked = rig.link(LinkKind::wifi, hello, testKey(), std::string("A"));
    auto lines = rig.lines("session : écran « iPad de Léa »");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("1920 × 1200 pixels, échelle 2.0, lien wifi"), std::string::npos);
    EXPECT_EQ(rig.engine->peerScreen, (ScreenDescription{1920, 1200, 2.0}));
}

TEST(ScreenHello, DisplayOnRequestOffMakesAnExtendRequestAtOnce) {
    EngineRig rig;
    rig.engine->options.displayOnRequest = false;
    auto linked = rig.link(LinkKind::cable, screenHello());
    ASSERT_TRUE(rig.engine->pendingRequest);
    EXPECT_EQ(*rig.engine->pendingRequest, SessionRequest{});

    EngineRig onRequest;
    auto other = onRequest.link(LinkKind::cable, screenHello());
    EXPECT_FALSE(onRequest.engine->pendingRequest);
}

TEST(ScreenHello, RequestBesideARefusedHelloNeverReachesALaterLink) {
    EngineRig rig;
    Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
    rig.onEngine([&](HostEngine& e) { e.adopt(pipe.host, std::nullopt, std::nullopt); });
    Hello hello = screenHello();
    hello.protocol = 2;
    auto screen = Screen::start(pipe.screen, hello, rig.screenQueue, rig.dispatcher.clock());
    // Queued right behind the hello: both leave in one chunk.
    rig.screenQueue->async([screen] { screen->send(SessionRequest{}.wireMessage()); });
    rig.run();
    ASSERT_EQ(screen->acks().size(), 1u);
    EXPECT_FALSE(screen->acks()[0].accepted);
    ASSERT_EQ(screen->losses.size(), 1u);
    EXPECT_EQ(screen->losses[0].second, "bye 3");
    EXPECT_FALSE(rig.engine->pendingRequest);
    EXPECT_TRUE(rig.lines("session : l'écran demande l'affichage").empty());

    // Even a request that came before the hello is forgotten by the next adoption.
    rig.onEngine([](HostEngine& e) { e.pendingRequest = SessionRequest{}; });
    rig.advance(5s);
    rig.onEngine([](HostEngine& e) {
        e.lostAt.reset();
        e.transition(SessionState::searching());
    });
    auto next = rig.link(LinkKind::cable, screenHello());
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    EXPECT_FALSE(rig.engine->pendingRequest);
    EXPECT_EQ(rig.source->count("start 2732x2048"), 0);
}

TEST(ScreenHello, CheckAfterTheHelloGivesBackAnUnwantedDisplay) {
    const std::string line = "session : aucune demande d'affichage après le retour du lien, la source rend son écran";
    enum class Then { nothing, request, newLink, noSource };
    struct Case {
        const char* name;
        Then then;
        bool released;
    } cases[] = {
        {"no request", Then::nothing, true},
        {"a request in time", Then::request, false},
        {"a new link in time", Then::newLink, false},
        {"no frame source", Then::noSource, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        if (c.then == Then::noSource) rig.engine->source.reset();
        auto linked = rig.link(LinkKind::cable, screenHello());
        rig.advance(1s);
        std::optional<EngineRig::Linked> next;
        if (c.then == Then::request) {
            linked.screen->send(SessionRequest{}.wireMessage());
            rig.run();
        } else if (c.then == Then::newLink) {
            rig.onEngine([](HostEngine& e) { e.closeSession(); });
            next = rig.link(LinkKind::cable, std::nullopt);
        }
        const int releasedBefore = rig.source->count("stopAndRelease");
        rig.advance(1900ms);
        EXPECT_FALSE(rig.logged(line));
        rig.advance(100ms);
        EXPECT_EQ(rig.logged(line), c.released);
        EXPECT_EQ(rig.source->count("stopAndRelease") - releasedBefore, c.released ? 1 : 0);
    }
}

} // namespace
} // namespace kestrion::testing
