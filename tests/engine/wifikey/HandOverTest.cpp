#include "engine/support/EngineRig.h"
#include "engine/support/SmallDisplay.h"
#include "engine/tls/support/TlsPskServer.h"
#include "kit/SessionRequest.h"
#include "kit/WifiKeyMessage.h"
#include "kit/WifiKeys.h"
#include "kit/WifiSetupRefusal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

namespace {

const std::string screenID = "SCREEN-1";
// Common opening of the refusal lines. Gathering by it and comparing with a one-entry vector
// proves both the right reason and the absence of a second refusal.
const std::string ignoredPrefix = "Wi-Fi par le câble : ignoré";
const std::string offerLine = "Wi-Fi par le câble : geste de la personne, clé donnée à « iPad de Léa » sur le câble";
// Follows `offerLine` when the store already holds a key for the screen at the time of the
// gesture.
const std::string existingSuffix = " (une clé existe déjà pour cet écran : elle reste valide jusqu'à la réponse)";
const std::string busyLine = "Wi-Fi par le câble : ignoré, un échange est déjà en cours";
const std::string statusPrefix = "Wi-Fi par le câble : l'écran dit";

// Passing std::nullopt builds a screen that does not tell its identifier, which one of the gates
// refuses.
Hello cabledHello(std::optional<std::string> id = screenID) { return screenHello(std::move(id)); }
// Built from the same hello as the link, so the published states can be compared with it as a
// whole.
PeerInfo peer() { return cabledHello().peerInfo(); }

HostEngine::Options handOverOptions(const EngineRig& rig, bool wifi = true) {
    HostEngine::Options o = rig.options();
    o.wifiBonjour = wifi;
    return o;
}

// Runs the rig afterwards, so the effects of the gesture can be checked as soon as this returns.
void gesture(EngineRig& rig, const std::string& id = screenID) {
    rig.engine->openWifiByCable(id);
    rig.run();
}

void screenSays(EngineRig& rig, const WifiKeyMessage& message) { rig.screenSays(message.wireMessage()); }

// The key-exchange messages the screen received, decoded.
std::vector<WifiKeyMessage> keyMessages(EngineRig& rig) {
    // The list covers the whole life of the rig, and clearing the log capture does not shorten it.
    // After one finished exchange, index 0 is the offer and index 1 the engine's answer. Messages
    // that do not decode are left out.
    std::vector<WifiKeyMessage> out;
    for (const auto& m : rig.screen().of(MessageType::wifiKey))
        if (auto k = WifiKeyMessage::decode(m.payload)) out.push_back(*k);
    return out;
}

// Tests subtract this from a planned moment to get the distance to advance, so the target stays
// exact whatever time has already gone by.
std::chrono::nanoseconds now(EngineRig& rig) { return rig.dispatcher.clock().elapsed(); }

// A screen linked by cable and showing the Mac, the gesture made, the offer received.
struct Offered {
    // The two hooks differ in what they can reach: `beforeStart` fills the store before the engine
    // starts, while `beforeLink` runs with the engine started and no cable link yet, which leaves
    // room for Wi-Fi attempts.
    explicit Offered(const std::function<void(EngineRig&)>& beforeStart = {},
                     const std::function<void(EngineRig&)>& beforeLink = {}) {
        if (beforeStart) beforeStart(rig);
        rig.start(handOverOptions(rig));
        if (beforeLink) beforeLink(rig);
        rig.link(LinkKind::cable, cabledHello());
        showSmallDisplay(rig);
        gesture(rig);
        auto sent = keyMessages(rig);
        // The key is taken when exactly one message went out. Otherwise it stays empty, and the
        // tests' own checks on the messages or the key show the failure.
        if (sent.size() == 1) key = sent[0].key.value_or(PairingStore::Key{});
        // Start of the offer's ten-second wait, from which a test works out where that wait would
        // have ended.
        offeredAt = now(rig);
    }
    EngineRig rig;
    PairingStore::Key key;
    std::chrono::nanoseconds offeredAt{};
};

// The offer no longer waits: a new gesture is taken and makes a new offer.
void expectNoOfferWaits(EngineRig& rig) {
    // This makes a real offer and clears the captured log, so it belongs at the end of a test. The
    // count is taken beforehand because earlier messages stay in the list.
    const std::size_t sent = keyMessages(rig).size();
    rig.capture.clear();
    gesture(rig);
    EXPECT_TRUE(rig.lines(ignoredPrefix).empty()) << "an offer still waits";
    EXPECT_EQ(keyMessages(rig).size(), sent + 1);
}

// Our Wi-Fi key, refused by the screen's TLS server on the loopback: the screen
// is announced once, the search calls it, and its resolution leads to the server.
class RefusingScreen {
public:
    // The server knows a single key, 32 bytes of value 9, filed under the identity made from it.
    // The engine holds another key for this screen, so the handshake ends in a refusal.
    explicit RefusingScreen(EngineRig& rig) : rig_(rig) {
        kestrion::testing::TlsPskServer::Options options;
        const PairingStore::Key theirs(32, 9);
        options.keys[WifiKeys::pskIdentity(theirs)] = theirs;
        server_ = std::make_unique<kestrion::testing::TlsPskServer>(options);
    }
    void announce() { rig_.announce({announced("Écran de Léa", screenID, "iPad de Léa")}); }
    // Moves on one search period at a time until the engine calls the screen.
    std::optional<std::size_t> nextCall(int periods = 40) {
        // Returns the index of the new request: with two requests on record, the next one gives 2.
        // Stepping by one second and stopping at the first call keeps the clock close to the
        // moment of that call. After `periods` steps without a call there is no index.
        const std::size_t before = rig_.resolver->requests.size();
        for (int i = 0; i < periods && rig_.resolver->requests.size() == before; ++i) rig_.advance(1s);
        if (rig_.resolver->requests.size() == before) return std::nullopt;
        return before;
    }
    // Answers call `index` with the loopback server and waits for the link to be lost.
    void refuse(std::size_t index) {
        // Counted before the answer is given, so a loss logged for an earlier refusal cannot
        // satisfy the wait below.
        const std::size_t losses = rig_.lines("session : lien perdu (").size();
        rig_.resolver->answer(index, address({192, 168, 1, 20}, "127.0.0.1", server_->port()));
        // The server answers from its own thread over a real socket, so the loss is awaited as a
        // condition with a limit of ten seconds instead of by a fixed advance of the clock.
        ASSERT_TRUE(rig_.runUntil([&] { return rig_.lines("session : lien perdu (").size() > losses; },
                                  std::chrono::milliseconds(10000)));
        rig_.run();
    }

private:
    EngineRig& rig_;
    std::unique_ptr<kestrion::testing::TlsPskServer> server_;
};

} // namespace

TEST(HandOverGates, EachRefusedGestureLogsItsLineAndSendsNothing) {
    // Each row meets the conditions for an offer except one, so the line it expects points to that
    // one. A new gate in the engine needs a row here, and the other rows must then satisfy it.
    const struct {
        const char* line;
        std::function<void(EngineRig&)> setUp;
        // The gesture names the linked screen unless a row says otherwise, as the one with
        // SCREEN-2 does.
        std::string gestureFor = screenID;
    } cases[] = {
        {"Wi-Fi par le câble : ignoré, le Wi-Fi est fermé dans cette version",
         [](EngineRig& r) {
             r.start(handOverOptions(r, false));
             r.link(LinkKind::cable, cabledHello());
             showSmallDisplay(r);
         }},
        {"Wi-Fi par le câble : ignoré, aucun écran n'est relié par câble",
         [](EngineRig& r) {
             r.start(handOverOptions(r));
             r.link(LinkKind::wifi, cabledHello());
             showSmallDisplay(r);
         }},
        {"Wi-Fi par le câble : ignoré, l'écran relié ne dit pas son identifiant",
         [](EngineRig& r) {
             r.start(handOverOptions(r));
             r.link(LinkKind::cable, cabledHello(std::nullopt));
             showSmallDisplay(r);
         }},
        {"Wi-Fi par le câble : ignoré, l'écran relié n'est plus celui du geste",
         [](EngineRig& r) {
             r.start(handOverOptions(r));
             r.link(LinkKind::cable, cabledHello());
             showSmallDisplay(r);
         },
         "SCREEN-2"},
        {"Wi-Fi par le câble : ignoré, aucun affichage en cours",
         [](EngineRig& r) {
             r.start(handOverOptions(r));
             r.link(LinkKind::cable, cabledHello());
         }},
        {"Wi-Fi par le câble : ignoré, la session du Mac est verrouillée",
         [](EngineRig& r) {
             r.start(handOverOptions(r));
             r.link(LinkKind::cable, cabledHello());
             showSmallDisplay(r);
             // Locked after the display has started, so the lock is the only obstacle left.
             r.power->setLocked(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh rig for each row, so no state, log line or key carries over from the row before.
        EngineRig rig;
        c.setUp(rig);
        gesture(rig, c.gestureFor);
        EXPECT_EQ(rig.lines(ignoredPrefix), std::vector<std::string>{c.line});
        EXPECT_TRUE(keyMessages(rig).empty());
        EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
        // No offer waits: a stored answer keeps nothing and is not confirmed.
        screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
        EXPECT_FALSE(rig.store->key(screenID));
        EXPECT_TRUE(keyMessages(rig).empty());
    }
}

// No link at all gives the same line as a link over Wi-Fi: what the gate asks for is a cable.
TEST(HandOverGates, WithoutAnyLinkTheGestureIsRefused) {
    EngineRig rig;
    rig.start(handOverOptions(rig));
    gesture(rig);
    EXPECT_EQ(rig.lines(ignoredPrefix),
              std::vector<std::string>{"Wi-Fi par le câble : ignoré, aucun écran n'est relié par câble"});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
}

// The refused gesture must leave the waiting offer as it is. If it replaced the key, the Mac would
// end up storing one that the screen did not receive.
TEST(HandOverGates, ASecondGestureWhileAnOfferWaitsIsRefused) {
    Offered o;
    auto& rig = o.rig;
    gesture(rig);
    EXPECT_EQ(rig.lines(ignoredPrefix), std::vector<std::string>{busyLine});
    EXPECT_EQ(keyMessages(rig).size(), 1u);
    // The first offer is the one that still waits: its key is the one kept.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    EXPECT_EQ(rig.store->key(screenID), std::optional<PairingStore::Key>(o.key));
}

TEST(HandOver, TheOfferCarriesANewKeyAndWaitsTenSeconds) {
    Offered o;
    auto& rig = o.rig;
    ASSERT_EQ(keyMessages(rig).size(), 1u);
    const WifiKeyMessage sent = keyMessages(rig)[0];
    EXPECT_EQ(sent.step, WifiKeyMessage::Step::offer);
    EXPECT_EQ(o.key.size(), 32u);
    // An offer carries a key and nothing else: a reason goes with a refusal, and `kept` with a
    // status.
    EXPECT_FALSE(sent.reason);
    EXPECT_FALSE(sent.kept);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : geste"), std::vector<std::string>{offerLine});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::inProgress(peer()));
    EXPECT_EQ(rig.lines("Wi-Fi par le câble, état publié : "),
              std::vector<std::string>{"Wi-Fi par le câble, état publié : idle → inProgress"});
    // The whole capture is searched and not just the lines of this exchange, since a key logged
    // elsewhere in the engine would be exposed just the same.
    for (const auto& line : rig.capture.lines())
        EXPECT_EQ(line.find(WifiKeys::hex(o.key)), std::string::npos) << "no line shows the key";

    // Both sides of the limit are checked: at 9.999 s the offer still waits, and one millisecond
    // later it is refused as a timeout.
    rig.advance(10s - 1ms);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::inProgress(peer()));
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble : pas de réponse").empty());
    rig.advance(1ms);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 10 s, rien n'est gardé"});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(peer(), WifiSetupRefusal::timeout));

    // A stored answer that comes too late keeps nothing.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    EXPECT_FALSE(rig.store->key(screenID));
    EXPECT_EQ(keyMessages(rig).size(), 1u) << "no done for a late answer";
    expectNoOfferWaits(rig);
}

// A pending answer replaces the offer's wait with a longer one counted from the answer. Here it
// comes 5 s after the offer, so the exchange ends 70 s after the offer, not 65.
TEST(HandOver, APendingScreenGetsSixtyFiveSecondsFromItsAnswer) {
    Offered o;
    auto& rig = o.rig;
    rig.advance(5s);
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::pending));
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : l'écran garde déjà").size(), 1u);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(peer()));
    const auto pendingAt = now(rig);

    // Lands 11 s after the offer, one second past the moment when the first wait would have ended
    // it. From 5 s, that is an advance of 6 s.
    rig.advance(o.offeredAt + 10s - now(rig) + 1s);
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble : pas de réponse").empty())
        << "the 10 s wait of the offer does nothing after a pending";
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(peer()));

    // Lands one millisecond before the end of the 65 s, so that the next step crosses it.
    rig.advance(pendingAt + 65s - now(rig) - 1ms);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(peer()));
    rig.advance(1ms);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 65 s, rien n'est gardé"});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(peer(), WifiSetupRefusal::timeout));
    expectNoOfferWaits(rig);
}

TEST(HandOver, AnEarlierOffersWaitDoesNotEndTheNextOffer) {
    Offered o;
    auto& rig = o.rig;
    rig.advance(3s);
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_TRUE(rig.store->key(screenID));
    rig.advance(1s);
    const auto secondAt = now(rig);
    expectNoOfferWaits(rig);

    rig.advance(o.offeredAt + 10s - now(rig) + 1ms);
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble : pas de réponse").empty()) << "the first offer's wait ended the second";
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::inProgress(peer()));
    rig.advance(secondAt + 10s - now(rig));
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 10 s, rien n'est gardé"});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(peer(), WifiSetupRefusal::timeout));
}

TEST(HandOver, RepeatedPendingAnswersNeitherPileUpWaitsNorPushTheEndBack) {
    Offered o;
    auto& rig = o.rig;
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::pending));
    const auto firstPendingAt = now(rig);
    // Taken with one long wait in the queue, as the measure for the queue after the repeats.
    const std::size_t tasksAfterOne = rig.dispatcher.pending();

    rig.advance(30s);
    // Sent directly and handled in a single run. With 500 of them, a wait left behind by each
    // would stand out clearly in the task count.
    for (int i = 0; i < 500; ++i) rig.screen().send(WifiKeyMessage(WifiKeyMessage::Step::pending).wireMessage());
    rig.run();
    // At most and not equal, because tasks that came due during the 30 s may have left the queue.
    EXPECT_LE(rig.dispatcher.pending(), tasksAfterOne) << "each repeat left a 65 s wait behind";
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(peer()));

    // Counted from the first pending. If a repeat restarted the wait, the end would come at 30 +
    // 65 = 95 s and the timeout checked below would be missing.
    rig.advance(firstPendingAt + 65s - now(rig) - 1ms);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(peer()));
    rig.advance(1ms);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 65 s, rien n'est gardé"})
        << "the first 65 s wait still ends the offer";
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(peer(), WifiSetupRefusal::timeout));
}

TEST(HandOver, AStoredKeyIsRangedForANewScreenAndConfirmed) {
    Offered o;
    auto& rig = o.rig;
    EXPECT_EQ(rig.browsersMade, 0) << "no key yet, no browsing";
    // The screen reports first and the Mac stores second, so done tells the screen that both sides
    // hold the key. It does not repeat the key itself.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_EQ(keyMessages(rig).size(), 2u);
    EXPECT_EQ(keyMessages(rig)[1].step, WifiKeyMessage::Step::done);
    EXPECT_FALSE(keyMessages(rig)[1].key);

    EXPECT_EQ(rig.store->key(screenID), std::optional<PairingStore::Key>(o.key));
    EXPECT_EQ(rig.store->names().at(screenID), "iPad de Léa");
    EXPECT_EQ(rig.store->kinds().at(screenID), DeviceType::ipad);
    // The two counters tell a new entry from an overwritten one, a difference that the stored key
    // alone would not show.
    EXPECT_EQ(rig.store->adds, 1);
    EXPECT_EQ(rig.store->updates, 0);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : clé "),
              std::vector<std::string>{
                  "Wi-Fi par le câble : clé rangée des deux côtés pour « iPad de Léa », confirmé à l'écran"});
    ASSERT_EQ(rig.monitor->knownPeers().size(), 1u);
    EXPECT_EQ(rig.monitor->knownPeers()[0].id, screenID);
    EXPECT_EQ(rig.browsersMade, 1) << "the first key starts the browsing";
    EXPECT_TRUE(rig.logged("Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence"));

    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::ready(peer()));
    // Drawn from the stored answer alone, as no status has come from the screen yet.
    EXPECT_EQ(rig.monitor->screenKeepsKey(), std::optional<bool>(true));
    // The engine takes the key as kept: the screen saying so again is no news.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, true));
    EXPECT_TRUE(rig.lines(statusPrefix).empty());
    // The offer is over: a second stored answer is not confirmed again.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    EXPECT_EQ(keyMessages(rig).size(), 2u);
    EXPECT_EQ(rig.store->adds, 1);
    expectNoOfferWaits(rig);
}

TEST(HandOver, AStoredKeyEndsTheRefusalsOfTheScreen) {
    // Our key refused three times over Wi-Fi: the screen rests 30 s and needs the cable.
    std::unique_ptr<RefusingScreen> refusing;
    Offered o([](EngineRig& r) { r.pair(screenID); },
              [&](EngineRig& r) {
                  refusing = std::make_unique<RefusingScreen>(r);
                  refusing->announce();
                  for (int i = 0; i < 3; ++i) {
                      auto call = refusing->nextCall();
                      ASSERT_TRUE(call) << "refusal " << i;
                      refusing->refuse(*call);
                  }
                  ASSERT_EQ(r.monitor->needsCable().size(), 1u);
                  ASSERT_EQ(r.state(), SessionState::searching());
              });
    auto& rig = o.rig;
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : geste"), std::vector<std::string>{offerLine + existingSuffix});
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_EQ(keyMessages(rig).size(), 2u);
    EXPECT_EQ(keyMessages(rig)[1].step, WifiKeyMessage::Step::done);
    EXPECT_EQ(rig.store->key(screenID), std::optional<PairingStore::Key>(o.key));
    EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés à rebrancher"),
              (std::vector<std::string>{
                  "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : SCREEN-1",
                  "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : aucun"}));
    EXPECT_TRUE(rig.monitor->needsCable().empty());

    // A Wi-Fi attempt may follow at once: once the cable goes, the screen is
    // called at the next search, well within the 30 s it rested for.
    const auto restedFrom = now(rig);
    rig.screen().connection->stopNow(ByeReason::stopped);
    rig.run();
    ASSERT_EQ(rig.state(), SessionState::recovering(LossReason::stopped));
    rig.capture.clear();
    auto call = refusing->nextCall(3);
    ASSERT_TRUE(call) << "the screen still rests";
    EXPECT_LT(rig.resolver->requests[*call].at - restedFrom, 5s);
    EXPECT_EQ(rig.lines("Wi-Fi : connexion TLS vers ").size(), 1u);
}

TEST(HandOver, AStoredKeyReplacesTheKeyOfAKnownScreen) {
    const PairingStore::Key old = WifiKeys::makeKey();
    // Stored before the engine starts, under another name, so the test can see both the key and
    // the name change.
    Offered o([&](EngineRig& r) { r.store->store(old, screenID, "Ancien nom"); });
    auto& rig = o.rig;
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : geste"), std::vector<std::string>{offerLine + existingSuffix});
    EXPECT_EQ(rig.store->key(screenID), std::optional<PairingStore::Key>(old)) << "kept until the answer";
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_EQ(keyMessages(rig).size(), 2u);
    EXPECT_EQ(keyMessages(rig)[1].step, WifiKeyMessage::Step::done);
    EXPECT_EQ(rig.store->key(screenID), std::optional<PairingStore::Key>(o.key));
    EXPECT_EQ(rig.store->names().at(screenID), "iPad de Léa");
    // One update and no add: the entry was overwritten in place, and filling the store by hand
    // above is not counted as an add.
    EXPECT_EQ(rig.store->updates, 1);
    EXPECT_EQ(rig.store->adds, 0);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : clé "),
              std::vector<std::string>{
                  "Wi-Fi par le câble : clé remplacée des deux côtés pour « iPad de Léa », confirmé à l'écran"});
}

// Nothing is in the store when the offer is made, but adding reports a duplicate, as if the key
// had appeared in between. The engine is expected to overwrite that entry and log a replacement,
// not a failure.
TEST(HandOver, AKeyAddedMeanwhileCountsAsReplaced) {
    Offered o;
    o.rig.store->addAnswer = PairingStore::duplicateItem;
    screenSays(o.rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_EQ(keyMessages(o.rig).size(), 2u);
    EXPECT_EQ(o.rig.store->updates, 1);
    EXPECT_EQ(o.rig.lines("Wi-Fi par le câble : clé remplacée").size(), 1u);
    EXPECT_EQ(o.rig.store->key(screenID), std::optional<PairingStore::Key>(o.key));
}

TEST(HandOver, AKeychainRefusalIsToldToTheScreenAndKeepsNothing) {
    const struct {
        const char* what;
        std::function<void(NamedStore&)> fail;
        const char* code;
    } cases[] = {
        {"add refused", [](NamedStore& s) { s.addAnswer = PairingStore::interactionNotAllowed; }, "-25308"},
        {"store unreadable", [](NamedStore& s) { s.presenceAnswer = KeyPresence::unreadable(-25291); }, "-25291"},
        {"unreadable without a status", [](NamedStore& s) { s.presenceAnswer = KeyPresence::unreadable(0); }, "-36"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Offered o;
        auto& rig = o.rig;
        c.fail(*rig.store);
        screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
        ASSERT_EQ(keyMessages(rig).size(), 2u);
        const WifiKeyMessage answer = keyMessages(rig)[1];
        EXPECT_EQ(answer.step, WifiKeyMessage::Step::refused);
        EXPECT_EQ(answer.reason, std::optional<std::string>("host"));
        EXPECT_FALSE(rig.store->key(screenID));
        EXPECT_EQ(rig.lines("Wi-Fi par le câble : l'écran a rangé"),
                  std::vector<std::string>{std::string("Wi-Fi par le câble : l'écran a rangé la clé, mais le trousseau "
                                                       "de ce Mac l'a refusée (code ") +
                                           c.code + ") ; l'écran en est prévenu, à refaire"});
        EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(peer(), WifiSetupRefusal::macKeychain));
        EXPECT_TRUE(rig.monitor->knownPeers().empty());
        EXPECT_EQ(rig.browsersMade, 0) << "no key kept, no browsing";
        rig.store->addAnswer.reset();
        rig.store->presenceAnswer.reset();
        expectNoOfferWaits(rig);
    }
}

TEST(HandOver, TheScreensRefusalReasonsAreMapped) {
    const struct {
        std::optional<std::string> reason;
        WifiSetupRefusal refusal;
    } cases[] = {
        {"busy", WifiSetupRefusal::busy},           {"declined", WifiSetupRefusal::declined},
        {"keychain", WifiSetupRefusal::keychain},   {"full", WifiSetupRefusal::full},
        {"closed", WifiSetupRefusal::closed},       {"timeout", WifiSetupRefusal::timeout},
        {"BUSY", WifiSetupRefusal::declined},       {"autre chose", WifiSetupRefusal::declined},
        {std::nullopt, WifiSetupRefusal::declined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(none)"));
        Offered o;
        auto& rig = o.rig;
        screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, c.reason));
        EXPECT_EQ(rig.lines("Wi-Fi par le câble : refusé"),
                  std::vector<std::string>{"Wi-Fi par le câble : refusé par l'écran (" +
                                           std::string(rawValue(c.refusal)) + "), rien n'est gardé"});
        EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(peer(), c.refusal));
        EXPECT_FALSE(rig.store->key(screenID));
        expectNoOfferWaits(rig);
    }
}

TEST(HandOver, StatusIsPublishedOnChangeOnly) {
    EngineRig rig;
    rig.start(handOverOptions(rig));
    rig.link(LinkKind::cable, cabledHello());
    // Three messages give two lines: the first true is news, the second repeats it, and false
    // changes it.
    for (bool kept : {true, true, false})
        screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, kept));
    // Without a `kept` value there is nothing to compare, so the state remains at false.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::status)); // says nothing
    EXPECT_EQ(rig.lines(statusPrefix),
              (std::vector<std::string>{"Wi-Fi par le câble : l'écran dit qu'il garde une clé pour ce Mac",
                                        "Wi-Fi par le câble : l'écran dit qu'il ne garde aucune clé pour ce Mac"}));
    EXPECT_EQ(rig.monitor->screenKeepsKey(), std::optional<bool>(false));
    // What the engine holds now is "none kept": saying it again is no news, the opposite is.
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, false));
    EXPECT_EQ(rig.lines(statusPrefix).size(), 2u);
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, true));
    EXPECT_EQ(rig.lines(statusPrefix).size(), 3u);
}

// On the cable a status counts even without an offer, so ignoring it here shows that the kind of
// link matters. The stored and refused answers have no offer to end either.
TEST(HandOver, AnswersWithoutAnOfferOrOverWifiAreIgnored) {
    EngineRig rig;
    rig.start(handOverOptions(rig));
    rig.link(LinkKind::wifi, cabledHello());
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, true));
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::stored));
    screenSays(rig, WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, std::string("busy")));
    // Not even a refusal line is expected: these messages are dropped in silence, unlike a gesture
    // that cannot be carried out.
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble").empty());
    EXPECT_FALSE(rig.store->key(screenID));
    EXPECT_FALSE(rig.monitor->screenKeepsKey());
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
}
