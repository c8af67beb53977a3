/*
 * Plays the opening of a link between the engine and a screen: the host's hello, the screen's
 * hello, the verdict on it, and what that verdict changes afterwards. An EngineRig holds the
 * engine with scripted surroundings; a test starts it, hands it a link, lets the far end speak,
 * and moves the clock with advance(). Results are read from the session state, the log lines, the
 * frame source's operations and what the screen received. Log lines are compared as exact text or
 * by their beginning, so rewording one in the engine breaks tests here. Cable scenes and one TLS
 * test use real sockets, and wait with runUntil where the moment of arrival is not fixed.
 */
#include "engine/link/support/CableScene.h"
#include "engine/support/EngineRig.h"
#include "engine/tls/support/TlsPskServer.h"

#include "Kestrion/engine/NetworkLink.h"
#include "kit/ProtocolV1.h"
#include "kit/SessionRequest.h"
#include "kit/WifiKeys.h"
#include "platform/tls/TlsStatus.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <functional>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;

// Thirty-two different bytes: 1, 8, 15 and so on up to 31 * 7 + 1 = 218, which still fits a byte.
// With no value repeated, a shifted or reordered key would change the proof computed from it.
PairingStore::Key testKey() {
    PairingStore::Key key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

// Counts whole-text matches. The cast from the signed result of std::count lets callers compare
// with unsigned literals.
std::size_t count(const std::vector<std::string>& all, const std::string& item) {
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), item));
}

TEST(LinkAdoption, SendsThisComputersHelloAndEntersConnecting) {
    EngineRig rig;
    rig.start();
    // No screen hello is given, so the session stays in connecting, where the first check wants
    // it. A second rig is used below to read what the screen received.
    rig.link(LinkKind::cable, std::nullopt);
    EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::cable));

    EngineRig other;
    other.start();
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
    // The host describes no screen geometry, and its own hello carries neither a proof nor a
    // nonce.
    EXPECT_FALSE(hello.screen);
    EXPECT_FALSE(hello.auth);
    EXPECT_FALSE(hello.nonce);
}

TEST(LinkAdoption, MissingNameAndVersionAndIdentityFallBack) {
    // A missing name and an empty one must end in the same fallback.
    const std::optional<std::string> names[] = {std::nullopt, std::string()};
    for (const auto& name : names) {
        SCOPED_TRACE(name ? "empty name" : "no name");
        EngineRig rig{{.appVersion = "", .hostName = name}};
        auto o = rig.options();
        // Drops the whole identity, so the id and the model have no source.
        o.identity = {};
        rig.start(o);
        auto linked = rig.link(LinkKind::cable, screenHello());
        ASSERT_TRUE(linked.screen->hostHello);
        EXPECT_EQ(linked.screen->hostHello->name, "Mac");
        EXPECT_EQ(linked.screen->hostHello->app, "? (?)");
        // The id and model stay absent, unlike the name and version, which get a placeholder text.
        EXPECT_FALSE(linked.screen->hostHello->id);
        EXPECT_FALSE(linked.screen->hostHello->model);
    }
}

// What the engine does with each screen hello.
struct HelloCase {
    const char* name;
    LinkKind kind;
    // Decides whether the link is handed over with a key and the id "A". Only then is there an id
    // to compare with the one in the hello.
    bool called;       // a Wi-Fi link opened for screen "A" with its key
    bool calledBefore; // an earlier Wi-Fi link was opened for screen "A" and lost
    // Alters a fresh screenHello() before it is sent, so each case states just its difference from
    // a valid hello.
    std::function<void(Hello&)> change;
    // Empty means that no acknowledgement at all may arrive, which is not the same as one that
    // refuses.
    std::optional<HelloAck> ack; // what the screen gets, if anything
    // Empty means the log is not checked for this case, not that it must stay silent.
    std::optional<std::string> line;
    SessionState state;
    std::optional<std::string> screenLoss; // how the screen sees the link end
};

TEST(ScreenHello, Verdicts) {
    const HelloAck refused(false, std::string("protocol"));
    const HelloAck accepted(true);
    // A wrong protocol or role is answered with a refusing acknowledgement, then "bye 3", and the
    // session ends as lost. A Wi-Fi hello with another id or none gets no acknowledgement, just
    // "bye 1", and the session goes straight back to searching. On the cable the id is not
    // compared, so "B" is accepted.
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
        rig.start();
        // Leaves a lost Wi-Fi call to "A" behind, so the cable hello from "B" would be turned away
        // if the called id outlived its link.
        if (c.calledBefore) {
            auto called = rig.link(LinkKind::wifi, std::nullopt, testKey(), std::string("A"));
            called.pipe.screen->close();
            rig.run();
            // Makes sure the earlier link was really reported lost before the cable link opens.
            ASSERT_EQ(rig.lines("session : lien perdu (").size(), 1u);
        }
        Hello hello = screenHello();
        c.change(hello);
        // The longer call passes the key and the called id, the shorter one neither.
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
            // Exactly one loss: the screen must not see its link end twice.
            ASSERT_EQ(linked.screen->losses.size(), 1u);
            EXPECT_EQ(linked.screen->losses[0].second, *c.screenLoss);
        } else {
            EXPECT_TRUE(linked.screen->losses.empty());
        }
        // Only an accepted link is kept open.
        EXPECT_EQ(linked.pipe.host->isClosed(), !c.state.is(SessionState::Case::linked));
    }
}

TEST(ScreenHello, RefusalTellsTheCabledDeviceAndGivesTheDisplayBack) {
    EngineRig rig;
    CableScene cable(rig);
    // The scene needs a Unix socket, so the test is skipped where none can be made.
    if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    rig.start(cable.options());
    Hello hello = screenHello();
    hello.protocol = 2;
    auto screen = cable.screen(hello);
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->acks().size(), 1u);
    EXPECT_FALSE(screen->acks()[0].accepted);
    EXPECT_EQ(cable.refusals(), 1);
    // The dash stands where the seconds since the previous attempt would be, as this is the first
    // one.
    EXPECT_EQ(rig.lines("câble : refus n° 1 de l'appareil 7 (— s après la tentative précédente)").size(), 1u);
    auto operations = rig.source->operations();
    EXPECT_EQ(count(operations, "stopAndRelease"), 1u);

    // The pause after the loss counts from the refusal.
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::refused));
    // The pause lasts 5 s: after 4 s the session still shows the refusal, and the fifth second
    // brings it back to searching.
    rig.advance(4s);
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::refused));
    rig.advance(1s);
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(ScreenHello, AcceptedCableHelloClearsTheBackoffAndMakesTheDeviceKnown) {
    EngineRig rig;
    CableScene cable(rig);
    if (!cable.ready()) GTEST_SKIP() << "no Unix socket for the multiplexer daemon stand-in";
    rig.start(cable.options());
    // Makes the first connection attempt fail, so there is a refusal count for the accepted hello
    // to clear.
    cable.refuseConnects();
    ASSERT_TRUE(cable.plugIn());
    rig.advance(1s);
    ASSERT_EQ(cable.refusals(), 1);
    ASSERT_EQ(rig.lines("câble : refus n° 1 de l'appareil 7").size(), 1u);
    // A refused connection must not make the device known; that takes an accepted hello.
    EXPECT_FALSE(cable.storedAsKnown());

    cable.forwardConnects();
    ASSERT_TRUE(cable.connects());
    auto screen = cable.answer();
    ASSERT_TRUE(screen);
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    // Accepting the hello resets the count from 1 to 0, and the same step records the device as
    // known.
    EXPECT_EQ(cable.refusals(), 0);
    EXPECT_TRUE(cable.storedAsKnown());
    EXPECT_TRUE(rig.logged("câble : l'appareil 7 est maintenant connu de ce Mac (délais de 3 s au plus)"));

    // The next refusal is the first again, with no attempt before it, at a known device's pace.
    cable.refuseConnects();
    // Ends the link from the screen's side, so that the engine tries the device again and meets
    // the refusal set just above.
    screen->connection->stopNow(ByeReason::stopped);
    ASSERT_TRUE(rig.runUntil([&] { return rig.state().is(SessionState::Case::recovering); }));
    rig.advance(1s);
    auto refusals = rig.lines("câble : refus n° ");
    // Two lines in all: the one from before the link and the new one, numbered 1 again because the
    // count restarted.
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[1], "câble : refus n° 1 de l'appareil 7 (— s après la tentative précédente), prochaine "
                           "tentative dans 1 s (appareil connu)");
}

// The proof in the acknowledgement, recomputed here straight from its definition.
std::string expectedProof(const PairingStore::Key& key, const std::string& message) {
    // Sized for the largest digest OpenSSL offers. HMAC writes the real length into size, 32 bytes
    // for SHA-256, and only that part goes into the hex text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &size);
    return WifiKeys::hex(std::span<const std::uint8_t>(digest, size));
}

TEST(ScreenHello, WifiAcknowledgementCarriesTheHelloProof) {
    EngineRig rig;
    rig.start();
    Hello hello = screenHello();
    // The nonce sent here is the last field of the proved message, so the expected proof below has
    // to use the same text.
    hello.nonce = "5f3a9c";
    auto linked = rig.link(LinkKind::wifi, hello, testKey(), std::string("A"));
    auto acks = linked.screen->acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(acks[0].accepted);
    using namespace std::string_literals;
    // The fields are separated by zero bytes: a fixed text, the host's id, the screen's id, the
    // nonce. The s suffix keeps those zeros, where a plain literal would end at the first. The
    // nonce is a literal of its own because "\0" followed by its "5" would be read as the single
    // octal escape "\05".
    const std::string message = "kestrion host hello proof\0host-1\0A\0"s + "5f3a9c";
    EXPECT_EQ(acks[0].auth, expectedProof(testKey(), message));
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
}

TEST(ScreenHello, NoProofWithoutAnIdentityOrOnTheCable) {
    {
        EngineRig rig;
        auto o = rig.options();
        // Without a host id one field of the proof is missing. The hello is still accepted, and
        // the acknowledgement simply carries no proof.
        o.identity.id.reset();
        rig.start(o);
        auto linked = rig.link(LinkKind::wifi, screenHello(), testKey(), std::string("A"));
        auto acks = linked.screen->acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_TRUE(acks[0].accepted);
        EXPECT_FALSE(acks[0].auth);
    }
    {
        // A Wi-Fi link whose key came without a screen id holds no proof key.
        EngineRig rig;
        rig.start();
        // The key is there but the screen id is not, and the proof needs both.
        auto linked = rig.link(LinkKind::wifi, screenHello(), testKey(), std::nullopt);
        auto acks = linked.screen->acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_FALSE(acks[0].auth);
    }
    {
        // Nor does a cable link, key or not.
        EngineRig rig;
        rig.start();
        Hello hello = screenHello();
        hello.nonce = "5f3a9c";
        // Key, screen id and nonce are all given, as in the Wi-Fi test that does get a proof, so
        // the kind of link is what makes the difference.
        auto linked = rig.link(LinkKind::cable, hello, testKey(), std::string("A"));
        auto acks = linked.screen->acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_TRUE(acks[0].accepted);
        EXPECT_FALSE(acks[0].auth);
    }
}

// Screens on Wi-Fi found through the scripted Bonjour browser, their keys stored.
struct WifiScreens {
    // Must stay the first member: the two keys below are initialised by calling rig.pair, which
    // needs a built rig. The constructor body runs after them, so both keys are paired before the
    // engine starts.
    EngineRig rig;
    PairingStore::Key keyA = rig.pair("A");
    PairingStore::Key keyZ = rig.pair("Z");

    WifiScreens() {
        auto o = rig.options();
        o.wifiBonjour = true;
        rig.start(o);
    }
    // A link to `id` whose far end says, before any hello, that it serves another link.
    void busy(const std::string& id) {
        // No hello is given, so the frame sent next is the first thing the engine hears from that
        // screen. Any id other than "A" gets the key of "Z".
        auto linked = rig.link(LinkKind::wifi, std::nullopt, id == "A" ? keyA : keyZ, id);
        linked.pipe.screen->send(
            ProtocolV1::frame(rawValue(MessageType::bye), 0, std::vector<std::uint8_t>{rawValue(ByeReason::busy)}));
        rig.run();
    }
    // Matches the beginning of the line and leaves out the duration, so a caller can read from the
    // results how long each rest was.
    std::vector<std::string> rests(const std::string& id) const {
        return rig.lines("Wi-Fi : l'écran " + id + " est occupé par un autre lien, prochain essai dans ");
    }
};

TEST(ScreenHello, AcceptedWifiHelloEndsTheScreensRest) {
    WifiScreens w;
    // Both screens get a first rest. Only "A" is then accepted, which leaves "Z" as the comparison
    // for the check at the end.
    w.busy("Z");
    w.busy("A");
    ASSERT_EQ(w.rests("A"),
              std::vector<std::string>{"Wi-Fi : l'écran A est occupé par un autre lien, prochain essai dans 5 s"});

    // Called again within its rest, A answers: the rest is over.
    auto back = w.rig.link(LinkKind::wifi, screenHello("A"), w.keyA, std::string("A"));
    ASSERT_EQ(w.rig.state(), SessionState::linked(LinkKind::wifi));
    back.screen->connection->stopNow(ByeReason::stopped);
    w.rig.run();
    ASSERT_EQ(w.rig.state(), SessionState::recovering(LossReason::stopped));
    // Only "A" is announced, so the single request counted below can come from no other screen.
    w.rig.announce({announced("Salon", "A")});
    w.rig.advance(1s);
    ASSERT_EQ(w.rig.resolver->requests.size(), 1u) << "A is called at the next search period";
    EXPECT_EQ(w.rig.resolver->requests[0].endpoint.name, "Salon");

    // Its next rest starts again from the first length; another screen's rest goes on growing.
    w.busy("A");
    // "A" was busy twice but accepted in between, so it rests 5 s again. "Z" was busy twice with
    // no accepted hello, so its rest has grown to 10 s: accepting one screen leaves the others'
    // rests alone.
    EXPECT_EQ(w.rests("A").back(), "Wi-Fi : l'écran A est occupé par un autre lien, prochain essai dans 5 s");
    w.busy("Z");
    EXPECT_EQ(w.rests("Z").back(), "Wi-Fi : l'écran Z est occupé par un autre lien, prochain essai dans 10 s");
}

TEST(ScreenHello, AcceptedWifiHelloForgetsTheKeysRefusals) {
    kestrion::testing::TlsPskServer::Options serverOptions;
    const PairingStore::Key theirs = WifiKeys::makeKey();
    // The server knows this one fresh key, filed under its PSK identity. The link below offers
    // keyA, whose identity the server does not find.
    serverOptions.keys[WifiKeys::pskIdentity(theirs)] = theirs;
    kestrion::testing::TlsPskServer server(serverOptions);

    WifiScreens w;
    w.rig.announce({announced("Salon", "A")});
    // Half a period on, a link to A is refused for its key (a real TLS handshake).
    w.rig.advance(500ms);
    auto refused = NetworkLink::create(NetworkTarget{"127.0.0.1", server.port()}, NetworkLink::parameters({w.keyA}),
                                       LinkKind::wifi, true, w.rig.dispatcher);
    // Handed over with the key and id of "A", so the failed handshake is counted against that
    // screen's key.
    w.rig.probe.handOver(refused, w.keyA, std::string("A"));
    // The handshake crosses a real loopback socket, so the test waits for the loss line, for up to
    // 10 s, instead of moving the clock by a fixed step.
    ASSERT_TRUE(w.rig.runUntil([&] { return !w.rig.lines("session : lien perdu (").empty(); }, 10s));
    w.rig.run();
    // Checks that the loss came from the refused key; another network failure would not prove what
    // follows.
    ASSERT_EQ(refused->lastTLSError(), TlsStatus::unknownPSKIdentity);
    // With the 500 ms above this completes one search period, the moment at which "A" would be
    // offered and called if it were not resting.
    w.rig.advance(500ms);
    EXPECT_TRUE(w.rig.monitor->reachableOnWifi().empty()) << "a screen that refused our key is not offered";
    EXPECT_TRUE(w.rig.resolver->requests.empty()) << "A rests";

    // A answers with that key after all: it is reachable again.
    w.rig.link(LinkKind::wifi, screenHello("A"), w.keyA, std::string("A"));
    ASSERT_EQ(w.rig.state(), SessionState::linked(LinkKind::wifi));
    w.rig.advance(1s);
    // The announcement made at the start still holds; forgetting the refusal is enough to offer
    // "A" again at the next period.
    ASSERT_EQ(w.rig.monitor->reachableOnWifi().size(), 1u);
    EXPECT_EQ(w.rig.monitor->reachableOnWifi()[0].id, "A");
    EXPECT_TRUE(w.rig.logged("Wi-Fi : écrans jumelés joignables à cet instant : A"));
}

TEST(ScreenHello, LineGivesTheScreenAndTheTimeSinceTheLinkOpened) {
    EngineRig rig;
    rig.start();
    // The pipe is made by hand, not through rig.link, so that the clock can move between handing
    // over the host's end and starting the screen.
    Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
    rig.probe.handOver(pipe.host);
    // The time shown in the log line below, 250.0 ms, is exactly this step.
    rig.advance(250ms);
    auto screen = Screen::start(pipe.screen, screenHello(), rig.screenQueue, rig.dispatcher.clock());
    rig.run();
    EXPECT_TRUE(rig.logged("session : écran « iPad de Léa » (app 3.2 (41)), 2732 × 2048 pixels, échelle 2.0, "
                           "lien cable, hello reçu 250.0 ms après l'ouverture du lien"));
    ASSERT_TRUE(rig.monitor->peer());
    EXPECT_EQ(rig.monitor->peer()->name, "iPad de Léa");

    // The display is made to the screen's size.
    screen->send(SessionRequest{}.wireMessage());
    rig.run();
    EXPECT_TRUE(rig.logged("session : l'écran demande l'affichage (extend, taille standard, 2732 × 2048 pixels)"));
    // The size comes from the hello, as the request itself names none, and the display is started
    // once.
    EXPECT_EQ(count(rig.source->operations(), "start 2732x2048"), 1u);
}

TEST(ScreenHello, WithoutGeometryTheScreenIsTakenAsTheDefault) {
    EngineRig rig;
    rig.start();
    Hello hello = screenHello();
    // Removes the geometry; 1920 × 1200 at scale 2.0 then takes its place, both in the log line
    // and in the display that is started.
    hello.screen.reset();
    auto linked = rig.link(LinkKind::wifi, hello, testKey(), std::string("A"));
    auto lines = rig.lines("session : écran « iPad de Léa »");
    ASSERT_EQ(lines.size(), 1u);
    // Searches inside the line because its end holds a time, which this test does not fix.
    EXPECT_NE(lines[0].find("1920 × 1200 pixels, échelle 2.0, lien wifi"), std::string::npos);

    rig.screenSays(SessionRequest{}.wireMessage());
    EXPECT_TRUE(rig.logged("session : l'écran demande l'affichage (extend, taille standard, 1920 × 1200 pixels)"));
    EXPECT_EQ(count(rig.source->operations(), "start 1920x1200"), 1u);
}

TEST(ScreenHello, DisplayOnRequestOffMakesAnExtendRequestAtOnce) {
    EngineRig rig;
    auto o = rig.options();
    // With this option off, the accepted hello stands in for the request: the display starts
    // without the screen sending anything more.
    o.displayOnRequest = false;
    rig.start(o);
    auto linked = rig.link(LinkKind::cable, screenHello());
    EXPECT_EQ(rig.source->operations(), std::vector<std::string>{"start 2732x2048"});
    EXPECT_TRUE(rig.monitor->displayRequested());
    EXPECT_EQ(rig.monitor->displayMode(), DisplayModeRequest::extend);
    ASSERT_FALSE(linked.screen->statuses().empty());
    // The screen is told the mode too, so its last status has to agree with the monitor.
    EXPECT_EQ(linked.screen->statuses().back().displayMode, DisplayModeRequest::extend);

    // The comparison with the rig's usual options: the same hello starts nothing, and the status
    // carries no display mode.
    EngineRig onRequest;
    onRequest.start();
    auto other = onRequest.link(LinkKind::cable, screenHello());
    EXPECT_TRUE(onRequest.source->operations().empty());
    EXPECT_FALSE(onRequest.monitor->displayRequested());
    ASSERT_FALSE(other.screen->statuses().empty());
    EXPECT_FALSE(other.screen->statuses().back().displayMode);
}

TEST(ScreenHello, RequestBesideARefusedHelloNeverReachesALaterLink) {
    EngineRig rig;
    rig.start();
    {
        Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
        rig.probe.handOver(pipe.host);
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
        EXPECT_FALSE(rig.monitor->displayRequested());
        // The request came after the refused hello, so it is dropped without being logged as a
        // demand.
        EXPECT_TRUE(rig.lines("session : l'écran demande l'affichage").empty());
    }
    // Waits out the 5 s pause after a refusal, so the next link is opened from searching.
    rig.advance(5s);
    ASSERT_EQ(rig.state(), SessionState::searching());
    {
        // Even a request that came before a refused hello is forgotten by the next link.
        Pipe pipe = makePipe(LinkKind::cable, rig.pipeQueue);
        rig.probe.handOver(pipe.host);
        // Sent on the bare pipe before the Screen exists, so the engine receives the request ahead
        // of the hello.
        pipe.screen->send(
            ProtocolV1::frame(rawValue(MessageType::sessionRequest), 0, SessionRequest{}.wireMessage().payload));
        Hello hello = screenHello();
        hello.protocol = 2;
        auto screen = Screen::start(pipe.screen, hello, rig.screenQueue, rig.dispatcher.clock());
        rig.run();
        // This time the demand is logged, as it arrived before the refusal. It is the only such
        // line, since the first part of the test logged none.
        ASSERT_EQ(rig.lines("session : l'écran demande l'affichage").size(), 1u);
        ASSERT_EQ(screen->acks().size(), 1u);
        EXPECT_FALSE(screen->acks()[0].accepted);
    }
    rig.advance(5s);
    ASSERT_EQ(rig.state(), SessionState::searching());
    auto next = rig.link(LinkKind::cable, screenHello());
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::cable));
    // The earlier request must not carry over: the new link has no display requested, and its
    // status gives no mode.
    EXPECT_FALSE(rig.monitor->displayRequested());
    ASSERT_FALSE(next.screen->statuses().empty());
    EXPECT_FALSE(next.screen->statuses().back().displayMode);
    // Counts over the whole life of the rig, so neither refused link may have started a display at
    // any point.
    EXPECT_EQ(count(rig.source->operations(), "start 2732x2048"), 0u);
}

TEST(ScreenHello, CheckAfterTheHelloGivesBackAnUnwantedDisplay) {
    const std::string line = "session : aucune demande d'affichage après le retour du lien, la source rend son écran";
    // What happens during the first second after the hello: nothing, a display request, a loss
    // followed by a new link, or a rig that never had a frame source.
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
        // The second argument is false in the last case alone, which starts the engine without a
        // frame source.
        rig.start(rig.options(), c.then != Then::noSource);
        auto linked = rig.link(LinkKind::cable, screenHello());
        rig.advance(1s);
        // Declared outside the branch so that the second link stays alive until the checks at the
        // end of the loop.
        std::optional<EngineRig::Linked> next;
        if (c.then == Then::request) {
            rig.screenSays(SessionRequest{}.wireMessage());
        } else if (c.then == Then::newLink) {
            linked.screen->connection->stopNow(ByeReason::stopped);
            rig.run();
            ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::stopped));
            // No hello on this link: opening it is enough to cancel the check left by the previous
            // one.
            next = rig.link(LinkKind::cable, std::nullopt);
        }
        // Taken after the case is set up, so a release caused by losing the first link is not
        // counted as one made by the check.
        const auto releasedBefore = count(rig.source->operations(), "stopAndRelease");
        // The check falls 3 s after the hello. With the 1 s above this step reaches 2.9 s, where
        // the line must not be there yet, and the last 100 ms reach 3.0 s.
        rig.advance(1900ms);
        EXPECT_FALSE(rig.logged(line));
        rig.advance(100ms);
        EXPECT_EQ(rig.logged(line), c.released);
        // Subtracting the earlier count leaves the releases made in these 2 s: one when nobody
        // asked for a display, none in the other three cases.
        EXPECT_EQ(count(rig.source->operations(), "stopAndRelease") - releasedBefore, c.released ? 1u : 0u);
    }
}

} // namespace
} // namespace kestrion::test
