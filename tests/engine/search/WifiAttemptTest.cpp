#include "engine/support/NamedStore.h"
#include "engine/search/support/SearchRig.h"
#include "engine/tls/support/TlsPskServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

namespace {

const char* const restPrefix = "Wi-Fi : l'annonce mène à une adresse qui n'est ni de lien local ni privée";
const char* const fallbackLine = "Wi-Fi : annonce non résolue en 1 s, REPLI : lien TLS ouvert vers l'annonce "
                                 "(l'erreur de clé inconnue peut ne pas être rendue)";
const char* const resolvedLine = "Wi-Fi : annonce résolue en adresse, lien TLS ouvert vers elle";

ResolvedService publicAddress() { return address({8, 8, 8, 8}, "8.8.8.8"); }

std::vector<std::string> requestedNames(const ScriptedResolver& resolver) {
    std::vector<std::string> names;
    for (const auto& r : resolver.requests) names.push_back(r.endpoint.name);
    return names;
}

} // namespace

TEST(WifiAttempt, AScreenAnnouncedThreeTimesIsCalledAtEachAnnouncementInTurn) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon-a", "S1", "Salon"), announced("Salon-b", "S1", "Salon"),
                  announced("Salon-c", "S1", "Salon")});
    for (std::size_t attempt = 0; attempt < 4; ++attempt) {
        // Opening the panel clears the rests, so every tick calls the screen.
        rig.engine->searchNow();
        rig.dispatcher.runUntilIdle();
        ASSERT_EQ(rig.resolver->requests.size(), attempt + 1);
        rig.resolver->answer(attempt, publicAddress());
        rig.dispatcher.runUntilIdle();
    }
    EXPECT_EQ(requestedNames(*rig.resolver), (std::vector<std::string>{"Salon-a", "Salon-b", "Salon-c", "Salon-a"}));
    const auto calls = rig.lines("Wi-Fi : connexion TLS vers ");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "Wi-Fi : connexion TLS vers Salon-b._kestrion._tcp.local. (annonce 2 sur 3 pour cet écran), "
                        "clé de cet écran");
    EXPECT_EQ(calls[3], "Wi-Fi : connexion TLS vers Salon-a._kestrion._tcp.local. (annonce 1 sur 3 pour cet écran), "
                        "clé de cet écran");
}

TEST(WifiAttempt, OutsideAddressesRestTheScreenFiveTenTwentyThirtyThirtySeconds) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    std::size_t answered = 0;
    while (rig.resolver->requests.size() < 6 && rig.dispatcher.clock().elapsed() < 200s) {
        if (rig.resolver->requests.size() > answered) {
            rig.resolver->answer(answered++, publicAddress());
            rig.dispatcher.runUntilIdle();
        }
        rig.dispatcher.advance(1s);
    }
    ASSERT_EQ(rig.resolver->requests.size(), 6u);
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < 6; ++i) {
        auto gap = rig.resolver->requests[i].at - rig.resolver->requests[i - 1].at;
        gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(gap).count());
    }
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{5, 10, 20, 30, 30}));
    auto rests = rig.lines(restPrefix);
    ASSERT_GE(rests.size(), 5u);
    EXPECT_EQ(rests[0], std::string(restPrefix) + ", essai abandonné, prochain essai dans 5 s");
    EXPECT_EQ(rests[3], std::string(restPrefix) + ", essai abandonné, prochain essai dans 30 s");
    EXPECT_EQ(rig.engine->busyStep.at("S1"), 30);
}

TEST(WifiAttempt, ResolutionResultsDecideBetweenRestAndLink) {
    const struct {
        const char* what;
        std::optional<ResolvedService> answer;
        bool rests;
        const char* line;
    } cases[] = {
        {"10/8", address({10, 1, 2, 3}, "10.1.2.3"), false, resolvedLine},
        {"172.16/12 upper edge", address({172, 31, 255, 255}, "172.31.255.255"), false, resolvedLine},
        {"link-local IPv6", address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1%k0"), false,
         resolvedLine},
        {"172.32.0.1", address({172, 32, 0, 1}, "172.32.0.1"), true, nullptr},
        {"site-local IPv6", address({0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fec0::1"), true,
         nullptr},
        {"loopback", address({127, 0, 0, 1}, "127.0.0.1"), true, nullptr},
        {"not resolved", std::nullopt, false, fallbackLine},
        {"a name, no address", ResolvedService{{}, "screen.local", 38471, 0}, false, fallbackLine},
    };
    // A peer that accepts and stays silent keeps an opened link in connecting.
    kestrion::testing::TlsPskServer silent({false, {}, "", kestrion::testing::TlsPskServer::Behaviour::silent, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchRig rig;
        rig.pair("S1");
        rig.start(rig.bonjourOptions());
        rig.announce({announced("Salon", "S1")});
        rig.tick();
        ASSERT_EQ(rig.resolver->requests.size(), 1u);
        std::optional<ResolvedService> answer = c.answer;
        // The address bytes decide the rule; the host text is where the link goes.
        if (answer && !c.rests && !answer->address.empty()) {
            answer->host = "127.0.0.1";
            answer->port = silent.port();
        }
        rig.resolver->answer(0, answer);
        rig.dispatcher.runUntilIdle();
        EXPECT_FALSE(rig.engine->resolving);
        if (c.rests) {
            EXPECT_EQ(rig.lines(restPrefix).size(), 1u);
            EXPECT_EQ(rig.engine->busyUntil.at("S1"), rig.dispatcher.clock().now() + 5s);
            EXPECT_FALSE(rig.engine->connection);
            EXPECT_EQ(rig.state(), SessionState::searching());
        } else {
            EXPECT_EQ(rig.lines(c.line).size(), 1u);
            EXPECT_TRUE(rig.lines(restPrefix).empty());
            EXPECT_TRUE(rig.engine->connection) << "the link was handed to adoption";
            EXPECT_EQ(rig.engine->expectedScreenID, std::optional<std::string>("S1"));
            EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
        }
    }
}

TEST(WifiAttempt, TheResolutionGivesUpAfterOneSecondAndIgnoresALateAnswer) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    rig.dispatcher.advance(999ms);
    EXPECT_TRUE(rig.engine->resolving);
    EXPECT_TRUE(rig.lines(fallbackLine).empty());
    rig.dispatcher.advance(1ms);
    EXPECT_FALSE(rig.engine->resolving);
    EXPECT_EQ(rig.lines(fallbackLine).size(), 1u);
    ASSERT_TRUE(rig.engine->connection);

    // The late answer would have rested the screen; it changes nothing now.
    rig.resolver->answer(0, publicAddress());
    rig.dispatcher.runUntilIdle();
    EXPECT_TRUE(rig.lines(restPrefix).empty());
    EXPECT_FALSE(rig.engine->busyUntil.count("S1"));
}

TEST(WifiAttempt, AResolutionForAnOlderLinkOrABusyEngineOpensNothing) {
    const struct {
        const char* what;
        std::function<void(HostEngine&)> meanwhile;
    } cases[] = {
        {"generation moved on", [](HostEngine& e) { ++e.generation; }},
        {"lost meanwhile", [](HostEngine& e) { e.enterLost(LossReason::refused); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchRig rig;
        rig.pair("S1");
        rig.start(rig.bonjourOptions());
        rig.announce({announced("Salon", "S1")});
        rig.tick();
        rig.onEngine(c.meanwhile);
        rig.resolver->answer(0, address({10, 0, 0, 2}, "10.0.0.2"));
        rig.dispatcher.runUntilIdle();
        EXPECT_FALSE(rig.engine->resolving);
        EXPECT_FALSE(rig.engine->connection);
        EXPECT_TRUE(rig.lines(resolvedLine).empty());
    }
}

TEST(WifiAttempt, AKeyThatVanishedDuringTheResolutionOpensNoLink) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    rig.store->removeKey("S1");
    rig.resolver->answer(0, address({10, 0, 0, 2}, "10.0.0.2"));
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.lines("Wi-Fi : plus de clé pour cet écran après la résolution, aucun lien n'est ouvert").size(), 1u);
    EXPECT_FALSE(rig.engine->connection);
}

TEST(WifiAttempt, OnlyPairedScreensWithAKeyAreCalledAndAtMostFiveOthersAreListed) {
    SearchRig rig;
    rig.pair("P1");
    rig.pair("P2");
    rig.start(rig.bonjourOptions());
    // P2 loses its key after the list of paired screens was read.
    rig.store->removeKey("P2");
    std::vector<BrowseResult> results;
    for (int i = 0; i < 7; ++i) results.push_back(announced("u" + std::to_string(i), "U" + std::to_string(i), "Autre"));
    results.push_back(announced("u0-bis", "U0", "Autre"));
    results.push_back(announced("p2", "P2", "Deux"));
    results.push_back(announced("p1-plain", "P1", "Un", false));
    rig.announce(results);
    rig.tick();
    EXPECT_TRUE(rig.resolver->requests.empty()) << "an unpaired, key-less or plain announcement is never called";

    const auto& unpaired = rig.monitor->seenUnpaired();
    ASSERT_EQ(unpaired.size(), 5u);
    for (std::size_t i = 0; i < unpaired.size(); ++i) {
        EXPECT_EQ(unpaired[i].id, "U" + std::to_string(i));
        EXPECT_EQ(unpaired[i].name, "Autre");
        EXPECT_EQ(unpaired[i].kind, DeviceType::ipad);
        EXPECT_EQ(unpaired[i].app, "");
    }
    ASSERT_EQ(rig.monitor->reachableOnWifi().size(), 1u) << "P2 is still paired in the list read last";
    EXPECT_EQ(rig.monitor->reachableOnWifi()[0].id, "P2");

    rig.announce({announced("p1", "P1", "Un")});
    rig.tick();
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    EXPECT_EQ(rig.resolver->requests[0].endpoint.name, "p1");
}

TEST(WifiAttempt, ReachableScreensAreLoggedOnChangeAndNoneOnceWhenTheyGo) {
    SearchRig rig;
    rig.pair("A");
    rig.pair("B");
    rig.start(rig.bonjourOptions());
    rig.tick();
    EXPECT_TRUE(rig.lines("Wi-Fi : écrans jumelés joignables").empty()) << "nothing changed yet";
    rig.announce({announced("b", "B"), announced("a", "A"), announced("a2", "A")});
    rig.tick();
    rig.tick();
    rig.onEngine([](HostEngine& e) { e.tlsFailures["B"] = 1; });
    rig.tick();
    rig.announce({});
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés joignables à cet instant : "),
              (std::vector<std::string>{"Wi-Fi : écrans jumelés joignables à cet instant : B, A",
                                        "Wi-Fi : écrans jumelés joignables à cet instant : A",
                                        "Wi-Fi : écrans jumelés joignables à cet instant : aucun"}));
    EXPECT_TRUE(rig.monitor->reachableOnWifi().empty());
}

TEST(WifiAttempt, AnInstanceNameFromTheNetworkReachesTheLogEscaped) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon\nétat : searching → stopped\x1b[2J", "S1")});
    rig.tick();
    const auto calls = rig.lines("Wi-Fi : connexion TLS vers ");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "Wi-Fi : connexion TLS vers Salon\\010état : searching → stopped\\027[2J._kestrion._tcp.local. "
                        "(annonce 1 sur 1 pour cet écran), clé de cet écran");
    for (const auto& line : rig.capture.lines()) EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

TEST(WifiCandidates, TheDirectAddressSwitches) {
    const HostPortEndpoint direct{"192.168.1.20", 4000};
    const HostPortEndpoint fake{"10.0.0.9", 5000};
    const struct {
        const char* what;
        std::optional<NetworkEndpoint> wifiDirect;
        std::optional<std::string> screenID;
        std::optional<NetworkEndpoint> wifiFake;
        std::vector<BonjourFinder::Screen> expected;
    } cases[] = {
        {"direct", direct, "D1", std::nullopt,
         {{"D1", "écran (adresse directe)", HostPortEndpoint{"192.168.1.20", 38471}, true}}},
        {"direct and fake", direct, "D1", fake,
         {{"D1", "faux écran", fake, true},
          {"D1", "écran (adresse directe)", HostPortEndpoint{"192.168.1.20", 38471}, true}}},
        {"no screen id", direct, std::nullopt, fake, {}},
        {"a service as direct address", service("Salon"), "D1", fake, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchRig rig;
        auto options = rig.bonjourOptions();
        options.wifiDirect = c.wifiDirect;
        options.wifiDirectScreenID = c.screenID;
        options.wifiFake = c.wifiFake;
        rig.pair("D1");
        rig.start(options);
        rig.announce({announced("Salon", "D1")});
        std::vector<BonjourFinder::Screen> got;
        rig.onEngine([&](HostEngine& e) { got = e.wifiCandidates(); });
        EXPECT_EQ(got, c.expected) << "Bonjour results play no part with a direct address";
    }
}

namespace {

// A loopback TLS peer that knows the screen's key: the link reaches it only
// when it dials the right place with the right key.
struct KeyedPeer {
    explicit KeyedPeer(const PairingStore::Key& key)
        : server([&] {
              kestrion::testing::TlsPskServer::Options o;
              o.keys[WifiKeys::pskIdentity(key)] = key;
              o.behaviour = kestrion::testing::TlsPskServer::Behaviour::sink;
              return o;
          }()) {}
    kestrion::testing::TlsPskServer server;
};

} // namespace

TEST(WifiLink, TheResolvedAddressIsDialledWithTheCalledScreensKeyOnly) {
    SearchRig rig;
    const auto key = rig.pair("S1");
    rig.pair("S2");
    KeyedPeer peer(key);
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    // The address bytes decide the rule; the host text is where the link goes.
    rig.resolver->answer(0, address({10, 0, 0, 7}, "127.0.0.1", peer.server.port()));
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return peer.server.identitiesSeen().size() == 1; }));
    EXPECT_EQ(peer.server.identitiesSeen()[0], WifiKeys::pskIdentity(key));
    ASSERT_TRUE(rig.engine->connection);
    EXPECT_EQ(rig.engine->connection->link()->kind(), LinkKind::wifi);
    EXPECT_TRUE(rig.engine->connection->link()->isAuthenticated());
    EXPECT_EQ(rig.engine->proofKey, std::optional<PairingStore::Key>(key));
}

TEST(WifiLink, AnUnresolvedAnnouncementIsResolvedInsideTheLinkWithoutTheShortLimit) {
    SearchRig rig;
    const auto key = rig.pair("S1");
    KeyedPeer peer(key);
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    rig.dispatcher.advance(1s);
    EXPECT_EQ(rig.lines(fallbackLine).size(), 1u);
    ASSERT_EQ(rig.resolver->requests.size(), 2u) << "the link asks again when it is opened";
    EXPECT_EQ(rig.resolver->requests[1].endpoint, service("Salon"));

    // Long after the second, the answer still opens the link.
    rig.dispatcher.advance(2s);
    rig.resolver->answer(1, address({10, 0, 0, 7}, "127.0.0.1", peer.server.port()));
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return peer.server.identitiesSeen().size() == 1; }));
    EXPECT_EQ(peer.server.identitiesSeen()[0], WifiKeys::pskIdentity(key));
    // What the engine sent before the address was known (its hello) reached the peer.
    EXPECT_TRUE(rig.dispatcher.runUntil([&] { return peer.server.bytesReceived() > 0; }));
}

TEST(WifiLink, AnAnnouncementThatNeverResolvesEndsItsLink) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    rig.dispatcher.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 2u);
    ASSERT_TRUE(rig.engine->connection);
    auto link = rig.engine->connection->link();
    rig.resolver->answer(1, std::nullopt);
    rig.dispatcher.runUntilIdle();
    EXPECT_FALSE(rig.lines("session : lien perdu (closed : résolution : l'annonce n'a pas donné d'adresse)").empty());
    EXPECT_EQ(HostEngine::lastTLSError(*link), std::nullopt);
}

TEST(WifiLink, TheWrongKeySwitchOffersAKeyNoScreenHolds) {
    SearchRig rig;
    const auto key = rig.pair("D1");
    KeyedPeer peer(key);
    auto options = rig.bonjourOptions();
    options.wifiDirect = HostPortEndpoint{"127.0.0.1", 1};
    options.wifiDirectScreenID = "D1";
    options.wifiFake = HostPortEndpoint{"127.0.0.1", peer.server.port()};
    options.wrongPairingKey = true;
    rig.start(options);
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return peer.server.identitiesSeen().size() == 1; }));
    EXPECT_NE(peer.server.identitiesSeen()[0], WifiKeys::pskIdentity(key));
    const auto calls = rig.lines("Wi-Fi : connexion TLS vers ");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "Wi-Fi : connexion TLS vers 127.0.0.1:" + std::to_string(peer.server.port()) +
                            " (annonce 1 sur 2 pour cet écran) avec une clé FAUSSE (essai)");
    EXPECT_TRUE(rig.lines(fallbackLine).empty()) << "the direct path logs no fallback";
}

TEST(NeedsCable, ScreensRefusedThreeTimesAreListedSortedWithTheirStoredNames) {
    SearchRig rig;
    auto named = std::make_shared<NamedStore>();
    named->store(WifiKeys::makeKey(), "B", "Bureau");
    named->setKind(DeviceType::ipad, "B");
    auto options = rig.bonjourOptions();
    options.pairingStore = named;
    rig.start(options);
    rig.onEngine([](HostEngine& e) {
        e.tlsFailures = {{"C", 3}, {"B", 4}, {"A", 2}};
        e.noteNeedsCable();
        e.noteNeedsCable();
    });
    const auto& listed = rig.monitor->needsCable();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (KnownPeer{"B", "Bureau", DeviceType::ipad}));
    EXPECT_EQ(listed[1], (KnownPeer{"C", "", std::nullopt}));
    EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés à rebrancher"),
              (std::vector<std::string>{
                  "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : B, C"}));

    rig.onEngine([](HostEngine& e) {
        e.tlsFailures.clear();
        e.noteNeedsCable();
    });
    EXPECT_TRUE(rig.monitor->needsCable().empty());
    EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés à rebrancher").back(),
              "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : aucun");
}

// An announcement that keeps timing out: every resolution the engine gave up on,
// or that has answered, is cancelled at the daemon, so they do not pile up.
TEST(WifiAttempt, ResolutionsThatTimedOutOrAnsweredAreCancelledAtTheDaemon) {
    SearchRig rig;
    rig.pair("S1");
    rig.start(rig.bonjourOptions());
    rig.announce({announced("Salon", "S1")});
    rig.tick();
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    EXPECT_FALSE(*rig.resolver->requests[0].cancelled);
    std::size_t mostLive = 0;
    for (int second = 0; second < 120; ++second) {
        rig.dispatcher.advance(1s);
        mostLive = std::max(mostLive, rig.resolver->live());
    }
    ASSERT_GE(rig.resolver->requests.size(), 4u) << "the screen is called again and again";
    EXPECT_TRUE(*rig.resolver->requests[0].cancelled) << "timed out";
    EXPECT_LE(rig.resolver->live(), 1u);
    EXPECT_LE(mostLive, 2u);

    // One that answers is let go as soon as its answer is taken.
    const std::size_t next = rig.resolver->requests.size();
    while (rig.resolver->requests.size() == next) rig.dispatcher.advance(1s);
    rig.resolver->answer(next, publicAddress());
    rig.dispatcher.runUntilIdle();
    EXPECT_TRUE(*rig.resolver->requests[next].cancelled) << "answered";
}
