/*
 * Runs the host engine on a virtual clock and checks how its search calls paired screens over
 * Wi-Fi, from the announcement to the open TLS link. A test pairs screens in the rig, starts the
 * engine, feeds it announcements and moves the clock; the scripted resolver holds each request
 * until the test answers it by index. The outcome is read from the session state, the monitor's
 * lists and the captured log lines. Real TLS peers on loopback work in real time, so tests wait
 * for them with runUntil, while rests and time limits move only with advance.
 */
#include "engine/support/EngineRig.h"
#include "engine/tls/support/TlsPskServer.h"

#include "kit/HelloAck.h"
#include "kit/MessageParser.h"
#include "kit/ProtocolV1.h"
#include "kit/WifiKeys.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

// The search timer fires on every whole second of the virtual clock from the
// start; "the next tick" is one second of virtual time passing.

namespace {

using kestrion::testing::TlsPskServer;

// These texts are compared with the engine's log, in French as it writes them, so new wording in
// the engine has to be repeated here. Some tests count the lines found, and there a stale text can
// also make a check for "no such line" pass for the wrong reason.
const char* const restPrefix = "Wi-Fi : l'annonce mène à une adresse qui n'est ni de lien local ni privée";
const char* const fallbackLine = "Wi-Fi : annonce non résolue en 1 s, REPLI : lien TLS ouvert vers l'annonce "
                                 "(l'erreur de clé inconnue peut ne pas être rendue)";
const char* const resolvedLine = "Wi-Fi : annonce résolue en adresse, lien TLS ouvert vers elle";
const char* const callPrefix = "Wi-Fi : connexion TLS vers ";
const char* const lossPrefix = "session : lien perdu (";
const char* const reachablePrefix = "Wi-Fi : écrans jumelés joignables à cet instant : ";
const char* const needsCablePrefix = "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : ";

// An answer with this address makes the engine rest the screen and open no link, so it ends a
// resolution without any peer to connect to.
ResolvedService publicAddress() { return address({8, 8, 8, 8}, "8.8.8.8"); }

// A private address by its bytes, where the link goes on loopback.
ResolvedService privateOnLoopback(std::uint16_t port) { return address({10, 0, 0, 7}, "127.0.0.1", port); }

HostEngine::Options bonjour(const EngineRig& rig) {
    HostEngine::Options o = rig.options();
    o.wifiBonjour = true;
    return o;
}

// Names come in the order of the requests and repeats are kept, so a test can compare the exact
// turn of calls.
std::vector<std::string> requestedNames(const ScriptedResolver& resolver) {
    std::vector<std::string> names;
    for (const auto& r : resolver.requests) names.push_back(r.endpoint.name);
    return names;
}

// A loopback TLS peer that knows no key: every link to it ends with the
// unknown-key alert, as a screen that no longer holds ours.
TlsPskServer::Options refusing() {
    TlsPskServer::Options o;
    o.behaviour = TlsPskServer::Behaviour::sink;
    return o;
}

// Lets the search timer fire once a second until `done` holds; links on
// threads answer in real time between the ticks.
bool ticksUntil(EngineRig& rig, const std::function<bool()>& done, int ticks = 10) {
    // The condition is tried before the first tick, so one that already holds costs no virtual
    // time. With the default of 10, at most ten seconds of virtual time pass, and each round first
    // gives the threads up to 200 ms.
    for (int tick = 0; tick < ticks; ++tick) {
        if (rig.runUntil(done, 200ms)) return true;
        rig.advance(1s);
    }
    // The last advance may itself have made the condition true, so it is asked once more.
    return done();
}

} // namespace

TEST(WifiAttempt, AScreenAnnouncedThreeTimesIsCalledAtEachAnnouncementInTurn) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    rig.announce({announced("Salon-a", "S1", "Salon"), announced("Salon-b", "S1", "Salon"),
                  announced("Salon-c", "S1", "Salon")});
    // Four searches for three announcements show the wrap-around: attempts 0, 1 and 2 go to a, b
    // and c, and attempt 3 starts again at a.
    for (std::size_t attempt = 0; attempt < 4; ++attempt) {
        // Opening the panel clears the rests, so every search calls the screen.
        rig.engine->searchNow();
        rig.run();
        ASSERT_EQ(rig.resolver->requests.size(), attempt + 1);
        // The public address ends this attempt without a link, which leaves the engine searching
        // and free to call at the next turn. Left unanswered, the resolution would still be under
        // way when the next search comes.
        rig.resolver->answer(attempt, publicAddress());
        rig.run();
    }
    EXPECT_EQ(requestedNames(*rig.resolver), (std::vector<std::string>{"Salon-a", "Salon-b", "Salon-c", "Salon-a"}));
    const auto calls = rig.lines(callPrefix);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "Wi-Fi : connexion TLS vers Salon-b._kestrion._tcp.local. (annonce 2 sur 3 pour cet écran), "
                        "clé de cet écran");
    EXPECT_EQ(calls[3], "Wi-Fi : connexion TLS vers Salon-a._kestrion._tcp.local. (annonce 1 sur 3 pour cet écran), "
                        "clé de cet écran");
}

TEST(WifiAttempt, OutsideAddressesRestTheScreenFiveTenTwentyThirtyThirtySeconds) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    // Index of the next request to answer. It trails the number of requests by at most one, so
    // each request is answered once and before the clock moves again.
    std::size_t answered = 0;
    // With the answer given at the moment of the call, the calls come at 1, 6, 16, 36, 66 and 96
    // s. The limit of 200 s leaves room for that and ends the loop should the engine stop calling.
    while (rig.resolver->requests.size() < 6 && rig.dispatcher.clock().elapsed() < 200s) {
        if (rig.resolver->requests.size() > answered) {
            rig.resolver->answer(answered++, publicAddress());
            rig.run();
        }
        rig.advance(1s);
    }
    ASSERT_EQ(rig.resolver->requests.size(), 6u);
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < 6; ++i) {
        // Since each answer came at the time of its request, the gap between two requests is the
        // rest alone, for example 16 s - 6 s = 10 s.
        auto gap = rig.resolver->requests[i].at - rig.resolver->requests[i - 1].at;
        gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(gap).count());
    }
    // The rest doubles and stays at its longest.
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{5, 10, 20, 30, 30}));
    auto rests = rig.lines(restPrefix);
    // The loop stops as soon as the sixth request appears, before it is answered, so the log holds
    // the rests of the first five answers.
    ASSERT_GE(rests.size(), 5u);
    EXPECT_EQ(rests[0], std::string(restPrefix) + ", essai abandonné, prochain essai dans 5 s");
    EXPECT_EQ(rests[3], std::string(restPrefix) + ", essai abandonné, prochain essai dans 30 s");
    EXPECT_EQ(rests[4], std::string(restPrefix) + ", essai abandonné, prochain essai dans 30 s");
}

TEST(WifiAttempt, ResolutionResultsDecideBetweenRestAndLink) {
    const struct {
        const char* what;
        std::optional<ResolvedService> answer;
        bool rests;
        // Null for the cases that rest: their branch looks for restPrefix and does not read this
        // field.
        const char* line;
    } cases[] = {
        {"10/8", address({10, 1, 2, 3}, "10.1.2.3"), false, resolvedLine},
        {"172.16/12 upper edge", address({172, 31, 255, 255}, "172.31.255.255"), false, resolvedLine},
        {"link-local IPv6", address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1%k0"), false,
         resolvedLine},
        {"172.32.0.1", address({172, 32, 0, 1}, "172.32.0.1"), true, nullptr},
        {"site-local IPv6", address({0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fec0::1"), true, nullptr},
        {"loopback", address({127, 0, 0, 1}, "127.0.0.1"), true, nullptr},
        {"not resolved", std::nullopt, false, fallbackLine},
        {"a name, no address", ResolvedService{{}, "screen.local", 38471, 0}, false, fallbackLine},
    };
    // A peer that accepts and stays silent keeps an opened link in connecting.
    TlsPskServer silent({false, {}, "", TlsPskServer::Behaviour::silent, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.pair("S1");
        rig.start(bonjour(rig));
        rig.announce({announced("Salon", "S1")});
        rig.advance(1s);
        ASSERT_EQ(rig.resolver->requests.size(), 1u);
        std::optional<ResolvedService> answer = c.answer;
        // The address bytes decide the rule; the host text is where the link goes.
        const bool dialled = answer && !c.rests && !answer->address.empty();
        if (dialled) {
            answer->host = "127.0.0.1";
            answer->port = silent.port();
        }
        // The silent peer serves all the cases and its count keeps growing, so a new connection
        // shows only against the count taken before the answer.
        const int connectionsBefore = silent.connections();
        rig.resolver->answer(0, answer);
        rig.run();
        if (c.rests) {
            EXPECT_EQ(rig.lines(restPrefix).size(), 1u);
            EXPECT_EQ(rig.state(), SessionState::searching());
            // Resting five seconds from the answer at 1 s: called again on the tick at 6 s.
            rig.advance(4s);
            EXPECT_EQ(rig.resolver->requests.size(), 1u);
            rig.advance(1s);
            ASSERT_EQ(rig.resolver->requests.size(), 2u);
            EXPECT_EQ(rig.resolver->requests[1].at, 6s);
        } else {
            EXPECT_EQ(rig.lines(c.line).size(), 1u);
            EXPECT_TRUE(rig.lines(restPrefix).empty());
            EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi)) << "the link was handed to adoption";
            if (dialled) {
                EXPECT_TRUE(rig.runUntil([&] { return silent.connections() > connectionsBefore; }));
            } else {
                // Unresolved, the link asks again for the announcement when it opens.
                ASSERT_EQ(rig.resolver->requests.size(), 2u);
                EXPECT_EQ(rig.resolver->requests[1].endpoint, service("Salon"));
            }
            // No hello by 4.5 s: the called screen rests one second, so the next call comes at 6 s.
            rig.advance(3500ms);
            ASSERT_EQ(rig.lines(lossPrefix).size(), 1u);
            EXPECT_EQ(rig.state(), SessionState::searching());
            // The tick at 5 s comes at most one rest after the loss and must not call. The tick at
            // 6 s is the first one past the rest.
            rig.advance(500ms);
            EXPECT_EQ(rig.lines(callPrefix).size(), 1u) << "the screen called is the one resting";
            rig.advance(1s);
            EXPECT_EQ(rig.lines(callPrefix).size(), 2u);
        }
    }
}

TEST(WifiAttempt, TheResolutionGivesUpAfterOneSecondAndIgnoresALateAnswer) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    // The call was made at 1 s, so this stops at 1.999 s, just inside the limit. The next
    // millisecond reaches 2 s, where the engine gives up and opens the fallback link.
    rig.advance(999ms);
    EXPECT_TRUE(rig.lines(fallbackLine).empty());
    EXPECT_EQ(rig.state(), SessionState::searching());
    rig.advance(1ms);
    EXPECT_EQ(rig.lines(fallbackLine).size(), 1u);
    EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));

    // The late answer would have rested the screen; it changes nothing now.
    rig.resolver->answer(0, publicAddress());
    rig.run();
    EXPECT_TRUE(rig.lines(restPrefix).empty());
    EXPECT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
}

TEST(WifiAttempt, AResolutionForAnOlderLinkOrABusyEngineOpensNothing) {
    const struct {
        const char* what;
        // Runs at 1 s, between the request and its answer, and moves the engine to the state in
        // `then`. That state is checked before the answer and again after it, so any change would
        // come from the answer.
        std::function<void(EngineRig&)> meanwhile;
        SessionState then;
        // When the search calls the screen again, if it does.
        std::optional<std::chrono::nanoseconds> calledAgainAt;
    } cases[] = {
        {"a link came and went",
         [](EngineRig& rig) {
             // Recovering still calls screens, so the state alone would not stop this answer. It
             // is dropped because a link has come and gone since the request. The search calls
             // again on the next tick, at 2 s.
             auto linked = rig.link(LinkKind::cable);
             linked.pipe.screen->close();
             rig.run();
         },
         SessionState::recovering(LossReason::closed), 2s},
        {"lost meanwhile",
         [](EngineRig& rig) {
             // A peer that speaks as a host is refused, which makes the engine lost at 1 s. It
             // returns to searching five seconds later, on the tick at 6 s, and the tick at 7 s
             // calls the screen.
             rig.link(LinkKind::cable,
                      Hello(PeerRole::host, "3.2 (41)", "Autre Mac", std::nullopt, std::string("M"), DeviceType::mac));
         },
         SessionState::lost(LossReason::refused), 7s},
        {"a link is up", [](EngineRig& rig) { rig.link(LinkKind::cable); }, SessionState::linked(LinkKind::cable),
         std::nullopt},
    };
    const std::uint16_t nowhere = kestrion::testing::refusedPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.pair("S1");
        rig.start(bonjour(rig));
        rig.announce({announced("Salon", "S1")});
        rig.advance(1s);
        ASSERT_EQ(rig.resolver->requests.size(), 1u);
        c.meanwhile(rig);
        ASSERT_EQ(rig.state(), c.then);
        rig.resolver->answer(0, privateOnLoopback(nowhere));
        rig.run();
        EXPECT_TRUE(rig.lines(resolvedLine).empty());
        EXPECT_EQ(rig.state(), c.then) << "no Wi-Fi link was opened";
        if (c.calledAgainAt) {
            // The answer ended the resolution: the search goes on.
            ASSERT_TRUE(ticksUntil(rig, [&] { return rig.resolver->requests.size() == 2; }));
            EXPECT_EQ(rig.resolver->requests[1].at, *c.calledAgainAt);
        }
    }
}

TEST(WifiAttempt, AKeyThatVanishedDuringTheResolutionOpensNoLink) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    // The key was there when the screen was called and is gone when the answer arrives. The engine
    // therefore has to look at the key again after the resolution and not rely on the earlier
    // check.
    rig.store->removeKey("S1");
    rig.resolver->answer(0, privateOnLoopback(kestrion::testing::refusedPort()));
    rig.run();
    EXPECT_EQ(rig.lines("Wi-Fi : plus de clé pour cet écran après la résolution, aucun lien n'est ouvert").size(), 1u);
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(WifiAttempt, OnlyPairedScreensWithAKeyAreCalledAndAtMostFiveOthersAreListed) {
    EngineRig rig;
    rig.pair("P1");
    rig.pair("P2");
    rig.start(bonjour(rig));
    // P2 loses its key after the list of paired screens was read.
    rig.store->removeKey("P2");
    std::vector<BrowseResult> results;
    // Seven unpaired screens, U0 to U6, go past the limit of five, and only U0 to U4 are listed.
    // The extra announcement u0-bis repeats the id U0 and must not add a second entry for it.
    for (int i = 0; i < 7; ++i) results.push_back(announced("u" + std::to_string(i), "U" + std::to_string(i), "Autre"));
    results.push_back(announced("u0-bis", "U0", "Autre"));
    results.push_back(announced("p2", "P2", "Deux"));
    results.push_back(announced("p1-plain", "P1", "Un", false));
    rig.announce(results);
    rig.advance(1s);
    EXPECT_TRUE(rig.resolver->requests.empty()) << "an unpaired, key-less or plain announcement is never called";

    const auto& unpaired = rig.monitor->seenUnpaired();
    ASSERT_EQ(unpaired.size(), 5u);
    for (std::size_t i = 0; i < unpaired.size(); ++i) {
        EXPECT_EQ(unpaired[i].id, "U" + std::to_string(i));
        EXPECT_EQ(unpaired[i].name, "Autre");
        EXPECT_EQ(unpaired[i].kind, DeviceType::ipad);
        EXPECT_EQ(unpaired[i].app, "");
    }
    // Being reachable follows the list of paired screens, while being called also needs a key. P2
    // is thus shown here although the search left it alone, and P1's plain announcement does not
    // count as reachable.
    ASSERT_EQ(rig.monitor->reachableOnWifi().size(), 1u) << "P2 is still paired in the list read last";
    EXPECT_EQ(rig.monitor->reachableOnWifi()[0].id, "P2");

    // The same screen P1, this time not announced as plain, is called at once on the next tick: it
    // was the announcement that held it back, not the pairing.
    rig.announce({announced("p1", "P1", "Un")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    EXPECT_EQ(rig.resolver->requests[0].endpoint.name, "p1");
}

TEST(WifiAttempt, ReachableScreensAreLoggedOnChangeAndNoneOnceWhenTheyGo) {
    TlsPskServer refuser(refusing());
    EngineRig rig;
    rig.pair("A");
    rig.pair("B");
    rig.start(bonjour(rig));
    rig.advance(1s);
    EXPECT_TRUE(rig.lines(reachablePrefix).empty()) << "nothing changed yet";
    rig.announce({announced("b", "B"), announced("a", "A"), announced("a2", "A")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    EXPECT_EQ(rig.resolver->requests[0].endpoint.name, "b");

    // B, announced once, refuses our key: it is no longer counted reachable.
    rig.resolver->answer(0, privateOnLoopback(refuser.port()));
    ASSERT_TRUE(rig.runUntil([&] { return !rig.lines(lossPrefix).empty(); }));
    rig.advance(1s);
    rig.advance(1s);
    rig.announce({});
    rig.advance(1s);
    // A second tick with nothing reachable must not log "aucun" again; the exact list compared
    // below would show a repeated line.
    rig.advance(1s);
    // The names follow the order of the announcements, hence "B, A", and A appears once although
    // two announcements carry its id.
    EXPECT_EQ(rig.lines(reachablePrefix),
              (std::vector<std::string>{std::string(reachablePrefix) + "B, A", std::string(reachablePrefix) + "A",
                                        std::string(reachablePrefix) + "aucun"}));
    EXPECT_TRUE(rig.monitor->reachableOnWifi().empty());
}

TEST(WifiAttempt, AnInstanceNameFromTheNetworkReachesTheLogEscaped) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    // Written raw, the newline would start a new log line that reads like a change of state, and
    // the escape character could act on a terminal.
    rig.announce({announced("Salon\nétat : searching → stopped\x1b[2J", "S1")});
    rig.advance(1s);
    const auto calls = rig.lines(callPrefix);
    ASSERT_EQ(calls.size(), 1u);
    // Control characters are written as a backslash and three decimal digits: newline is 10 and
    // gives \010, escape is 27 and gives \027. Accented letters and the arrow pass unchanged.
    EXPECT_EQ(calls[0], "Wi-Fi : connexion TLS vers Salon\\010état : searching → stopped\\027[2J._kestrion._tcp.local. "
                        "(annonce 1 sur 1 pour cet écran), clé de cet écran");
    for (const auto& line : rig.capture.lines()) EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

TEST(WifiCandidates, TheDirectAddressSwitches) {
    // The fake screen refuses our key, so the search goes on to the next candidate.
    TlsPskServer refuser(refusing());
    const HostPortEndpoint direct{"127.0.0.1", 4000};
    const HostPortEndpoint fake{"127.0.0.1", refuser.port()};
    const std::string fakeText = "127.0.0.1:" + std::to_string(refuser.port());
    const struct {
        const char* what;
        std::optional<NetworkEndpoint> wifiDirect;
        std::optional<std::string> screenID;
        // When set next to a direct address, the fake place is called first and the direct one
        // second, both counted as announcements of the same screen: "1 sur 2", then "2 sur 2". The
        // fake keeps its own port, whereas the expected line for the direct address shows 38471
        // and not the 4000 given.
        std::optional<NetworkEndpoint> wifiFake;
        // The places called in turn, and in how many announcements of the screen.
        std::vector<std::string> calls;
    } cases[] = {
        {"direct", direct, "D1", std::nullopt, {"127.0.0.1:38471 (annonce 1 sur 1"}},
        {"direct and fake", direct, "D1", fake, {fakeText + " (annonce 1 sur 2", "127.0.0.1:38471 (annonce 2 sur 2"}},
        {"no screen id", direct, std::nullopt, fake, {}},
        {"a service as direct address", service("Salon"), "D1", fake, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        auto options = bonjour(rig);
        options.wifiDirect = c.wifiDirect;
        options.wifiDirectScreenID = c.screenID;
        options.wifiFake = c.wifiFake;
        rig.pair("D1");
        rig.start(options);
        // The paired screen is announced over Bonjour as well, so the empty resolver list at the
        // end shows that the announcement was ignored and not merely absent.
        rig.announce({announced("Salon", "D1")});
        std::vector<std::string> expected;
        for (const auto& place : c.calls) expected.push_back(callPrefix + place + " pour cet écran), clé de cet écran");
        // Waiting for zero calls would succeed at once and prove nothing, so three ticks are let
        // through before the log is compared.
        if (expected.empty()) {
            rig.advance(3s);
        } else {
            EXPECT_TRUE(ticksUntil(rig, [&] { return rig.lines(callPrefix).size() == expected.size(); }));
        }
        EXPECT_EQ(rig.lines(callPrefix), expected);
        EXPECT_TRUE(rig.resolver->requests.empty()) << "Bonjour results play no part with a direct address";
    }
}

namespace {

// A loopback TLS peer that knows the screen's key: the link reaches it only
// when it dials the right place with the right key.
struct KeyedPeer {
    // The peer knows a single key, filed under the identity derived from it, so a link offering
    // another key finds no match. An empty greeting gives a peer that sends no hello of its own.
    explicit KeyedPeer(const PairingStore::Key& key, std::vector<std::uint8_t> greeting = {})
        : server([&] {
              TlsPskServer::Options o;
              o.keys[WifiKeys::pskIdentity(key)] = key;
              // This has to read `greeting` before the next line moves it away; after the move it
              // could look empty and the peer would not greet.
              o.behaviour = greeting.empty() ? TlsPskServer::Behaviour::sink : TlsPskServer::Behaviour::greetAndKeep;
              o.payload = std::move(greeting);
              return o;
          }()) {}
    TlsPskServer server;
};

std::vector<std::uint8_t> framed(const WireMessage& message) {
    return ProtocolV1::frame(message.rawType, message.flags, message.payload);
}

} // namespace

TEST(WifiLink, TheResolvedAddressIsDialledWithTheCalledScreensKeyOnly) {
    EngineRig rig;
    const auto key = rig.pair("S1");
    // A second paired screen gives the engine a wrong key it could pick; the identity seen by the
    // peer tells the two apart.
    rig.pair("S2");
    // The screen behind the address says hello with its challenge.
    Hello hello = screenHello("S1");
    // A fixed challenge lets the test compute the expected proof itself and compare it with the
    // one in the acknowledgement.
    hello.nonce = "défi-1";
    KeyedPeer peer(key, framed(hello.wireMessage()));
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    // The address bytes decide the rule; the host text is where the link goes.
    rig.resolver->answer(0, privateOnLoopback(peer.server.port()));
    ASSERT_TRUE(rig.runUntil([&] { return peer.server.identitiesSeen().size() == 1; }));
    EXPECT_EQ(peer.server.identitiesSeen()[0], WifiKeys::pskIdentity(key));

    // The acknowledgement proves the same key: the called screen's.
    std::optional<HelloAck> ack;
    // Each try parses everything received so far with a new parser, so an acknowledgement that has
    // only partly arrived is read whole on a later try.
    ASSERT_TRUE(rig.runUntil([&] {
        MessageParser parser;
        for (const auto& m : parser.feed(peer.server.rawReceived()).messages)
            if (m.type() == MessageType::helloAck) ack = HelloAck::decode(m.payload);
        return ack.has_value();
    }));
    EXPECT_TRUE(ack->accepted);
    EXPECT_EQ(ack->auth, WifiKeys::helloProof(key, "host-1", "S1", "défi-1"));
    rig.run();
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
}

TEST(WifiLink, AnUnresolvedAnnouncementIsResolvedInsideTheLinkWithoutTheShortLimit) {
    EngineRig rig;
    const auto key = rig.pair("S1");
    KeyedPeer peer(key);
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    rig.advance(1s);
    // The first tick makes the call at 1 s and this one reaches its limit at 2 s. Request 0 is
    // then given up, and the fallback link makes request 1 for itself.
    rig.advance(1s);
    EXPECT_EQ(rig.lines(fallbackLine).size(), 1u);
    ASSERT_EQ(rig.resolver->requests.size(), 2u) << "the link asks again when it is opened";
    EXPECT_EQ(rig.resolver->requests[1].endpoint, service("Salon"));

    // Long after the second, the answer still opens the link.
    rig.advance(2s);
    // It is now 4 s, two seconds after the link asked, which is twice the limit of the search's
    // own resolution. The answer goes to request 1, as request 0 no longer counts.
    rig.resolver->answer(1, privateOnLoopback(peer.server.port()));
    ASSERT_TRUE(rig.runUntil([&] { return peer.server.identitiesSeen().size() == 1; }));
    EXPECT_EQ(peer.server.identitiesSeen()[0], WifiKeys::pskIdentity(key));
    // What the engine sent before the address was known (its hello) reached the peer.
    EXPECT_TRUE(rig.runUntil([&] { return peer.server.bytesReceived() > 0; }));
}

TEST(WifiLink, AnAnnouncementThatNeverResolvesEndsItsLink) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    rig.advance(1s);
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 2u);
    ASSERT_EQ(rig.state(), SessionState::connecting(LinkKind::wifi));
    rig.resolver->answer(1, std::nullopt);
    rig.run();
    EXPECT_EQ(rig.lines("session : lien perdu (closed : résolution : l'annonce n'a pas donné d'adresse)").size(), 1u);
    // The link ended before any hello, so the engine goes straight back to searching; recovering
    // is for a link that had been established.
    EXPECT_EQ(rig.state(), SessionState::searching());

    // No TLS error came with it, so it is no refusal of our key: the screen stays reachable.
    rig.advance(1s);
    ASSERT_EQ(rig.monitor->reachableOnWifi().size(), 1u);
    EXPECT_EQ(rig.monitor->reachableOnWifi()[0].id, "S1");
    EXPECT_EQ(rig.lines(reachablePrefix), (std::vector<std::string>{std::string(reachablePrefix) + "S1"}));
}

TEST(WifiLink, TheWrongKeySwitchOffersAKeyNoScreenHolds) {
    EngineRig rig;
    const auto key = rig.pair("D1");
    // The peer holds the real key of D1. Had the engine offered that key, the identity seen would
    // equal pskIdentity(key), which is what the comparison below rules out.
    KeyedPeer peer(key);
    auto options = bonjour(rig);
    options.wifiDirect = HostPortEndpoint{"127.0.0.1", 1};
    options.wifiDirectScreenID = "D1";
    options.wifiFake = HostPortEndpoint{"127.0.0.1", peer.server.port()};
    options.wrongPairingKey = true;
    rig.start(options);
    ASSERT_TRUE(rig.runUntil([&] { return peer.server.identitiesSeen().size() == 1; }));
    EXPECT_NE(peer.server.identitiesSeen()[0], WifiKeys::pskIdentity(key));
    const auto calls = rig.lines(callPrefix);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "Wi-Fi : connexion TLS vers 127.0.0.1:" + std::to_string(peer.server.port()) +
                            " (annonce 1 sur 2 pour cet écran) avec une clé FAUSSE (essai)");
    EXPECT_TRUE(rig.lines(fallbackLine).empty()) << "the direct path logs no fallback";
}

namespace {

// The screen `id`, announced alone, is called and refuses our key once.
void refuseOnce(EngineRig& rig, TlsPskServer& refuser, const std::string& id) {
    rig.announce({announced("annonce-" + id, id)});
    // Requests and losses pile up over a test, so both counts are taken before the search. The old
    // number of requests is also the index of the new one, and a loss counts only if it comes on
    // top of the earlier ones.
    const std::size_t request = rig.resolver->requests.size();
    const std::size_t losses = rig.lines(lossPrefix).size();
    // Opening the panel clears the rests, so the screen is called now.
    rig.engine->searchNow();
    rig.run();
    ASSERT_EQ(rig.resolver->requests.size(), request + 1);
    rig.resolver->answer(request, privateOnLoopback(refuser.port()));
    ASSERT_TRUE(rig.runUntil([&] { return rig.lines(lossPrefix).size() > losses; }));
    ASSERT_EQ(rig.state(), SessionState::searching());
}

} // namespace

TEST(NeedsCable, ScreensRefusedThreeTimesAreListedSortedWithTheirStoredNames) {
    TlsPskServer refuser(refusing());
    EngineRig rig;
    const auto keyB = WifiKeys::makeKey();
    rig.store->store(keyB, "B", "Bureau");
    rig.store->setKind(DeviceType::ipad, "B");
    rig.pair("A");
    const auto keyC = rig.pair("C");
    rig.start(bonjour(rig));
    // C reaches three refusals first and is logged alone. B joins at its third, giving "B, C" in
    // order of id and not of arrival, and its fourth changes nothing. A stops at two and stays
    // out.
    for (int i = 0; i < 3; ++i) refuseOnce(rig, refuser, "C");
    for (int i = 0; i < 4; ++i) refuseOnce(rig, refuser, "B");
    for (int i = 0; i < 2; ++i) refuseOnce(rig, refuser, "A");
    rig.run();

    const auto& listed = rig.monitor->needsCable();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (KnownPeer{"B", "Bureau", DeviceType::ipad}));
    // C was paired through the rig without a name or kind being set here, so its entry has an
    // empty name and no kind, unlike B's.
    EXPECT_EQ(listed[1], (KnownPeer{"C", "", std::nullopt}));
    EXPECT_EQ(rig.lines(needsCablePrefix),
              (std::vector<std::string>{std::string(needsCablePrefix) + "C", std::string(needsCablePrefix) + "B, C"}));

    // A screen that says hello with our key leaves the list.
    auto b = rig.link(LinkKind::wifi, screenHello("B"), keyB, std::string("B"));
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
    ASSERT_EQ(rig.monitor->needsCable().size(), 1u);
    EXPECT_EQ(rig.monitor->needsCable()[0].id, "C");
    // B's link has to end before C can be linked in its turn.
    b.pipe.screen->close();
    rig.run();
    rig.link(LinkKind::wifi, screenHello("C"), keyC, std::string("C"));
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
    EXPECT_TRUE(rig.monitor->needsCable().empty());
    EXPECT_EQ(rig.lines(needsCablePrefix),
              (std::vector<std::string>{std::string(needsCablePrefix) + "C", std::string(needsCablePrefix) + "B, C",
                                        std::string(needsCablePrefix) + "C", std::string(needsCablePrefix) + "aucun"}));
}

// An announcement that keeps timing out: every resolution the engine gave up on,
// or that has answered, is cancelled at the daemon, so they do not pile up.
TEST(WifiAttempt, ResolutionsThatTimedOutOrAnsweredAreCancelledAtTheDaemon) {
    EngineRig rig;
    rig.pair("S1");
    rig.start(bonjour(rig));
    rig.announce({announced("Salon", "S1")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    EXPECT_FALSE(*rig.resolver->requests[0].cancelled);
    std::size_t mostLive = 0;
    // Nothing is answered during these 120 s, so each round leaves two requests behind: the
    // search's own, then that of the fallback link. Without cancellation the number still live
    // would grow with every round.
    for (int second = 0; second < 120; ++second) {
        rig.advance(1s);
        mostLive = std::max(mostLive, rig.resolver->live());
    }
    ASSERT_GE(rig.resolver->requests.size(), 4u) << "the screen is called again and again";
    EXPECT_TRUE(*rig.resolver->requests[0].cancelled) << "timed out";
    EXPECT_LE(rig.resolver->live(), 1u);
    EXPECT_LE(mostLive, 2u);

    // One that answers is let go as soon as its answer is taken.
    const std::size_t next = rig.resolver->requests.size();
    while (rig.resolver->requests.size() == next) rig.advance(1s);
    rig.resolver->answer(next, publicAddress());
    rig.run();
    EXPECT_TRUE(*rig.resolver->requests[next].cancelled) << "answered";
}
