#include "engine/wifikey/support/HandOverRig.h"

#include <gtest/gtest.h>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

namespace {

const std::string ignoredPrefix = "Wi-Fi par le câble : ignoré";
const std::string offerLine = "Wi-Fi par le câble : geste de la personne, clé donnée à « iPad de Léa » sur le câble";
const std::string existingSuffix = " (une clé existe déjà pour cet écran : elle reste valide jusqu'à la réponse)";

// A screen linked by cable and showing the Mac, the gesture made, the offer received.
struct Offered {
    explicit Offered(std::function<void(HandOverRig&)> before = {}) {
        rig.start(rig.options());
        if (before) before(rig);
        rig.linkScreen();
        rig.showing();
        rig.gesture();
        rig.drain();
        if (rig.keyMessages().size() == 1) key = rig.keyMessages()[0].key.value_or(PairingStore::Key{});
        offeredAt = rig.dispatcher.clock().elapsed();
    }
    HandOverRig rig;
    PairingStore::Key key;
    std::chrono::nanoseconds offeredAt{};
};

} // namespace

TEST(HandOverGates, EachRefusedGestureLogsItsLineAndSendsNothing) {
    const struct {
        const char* line;
        std::function<void(HandOverRig&)> setUp;
        std::string gestureFor = "SCREEN-1";
    } cases[] = {
        {"Wi-Fi par le câble : ignoré, le Wi-Fi est fermé dans cette version",
         [](HandOverRig& r) {
             auto o = r.options();
             o.wifiBonjour = false;
             r.start(o);
             r.linkScreen();
             r.showing();
         }},
        {"Wi-Fi par le câble : ignoré, aucun écran n'est relié par câble",
         [](HandOverRig& r) {
             r.start(r.options());
             r.linkScreen(screenHello(), LinkKind::wifi);
             r.showing();
         }},
        {"Wi-Fi par le câble : ignoré, l'écran relié ne dit pas son identifiant",
         [](HandOverRig& r) {
             r.start(r.options());
             r.linkScreen(screenHello(std::nullopt));
             r.showing();
         }},
        {"Wi-Fi par le câble : ignoré, l'écran relié n'est plus celui du geste",
         [](HandOverRig& r) {
             r.start(r.options());
             r.linkScreen();
             r.showing();
         },
         "SCREEN-2"},
        {"Wi-Fi par le câble : ignoré, aucun affichage en cours",
         [](HandOverRig& r) {
             r.start(r.options());
             r.linkScreen();
         }},
        {"Wi-Fi par le câble : ignoré, la session du Mac est verrouillée",
         [](HandOverRig& r) {
             r.start(r.options());
             r.linkScreen();
             r.showing();
             r.power->setLocked(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HandOverRig rig;
        c.setUp(rig);
        rig.gesture(c.gestureFor);
        rig.drain();
        EXPECT_EQ(rig.lines(ignoredPrefix), std::vector<std::string>{c.line});
        EXPECT_TRUE(rig.keyMessages().empty());
        EXPECT_FALSE(rig.engine->offer);
        EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
    }
}

TEST(HandOverGates, WithoutAnyLinkTheGestureIsRefused) {
    HandOverRig rig;
    rig.start(rig.options());
    rig.gesture();
    EXPECT_EQ(rig.lines(ignoredPrefix),
              std::vector<std::string>{"Wi-Fi par le câble : ignoré, aucun écran n'est relié par câble"});
}

TEST(HandOverGates, ASecondGestureWhileAnOfferWaitsIsRefused) {
    Offered o;
    o.rig.gesture();
    o.rig.drain();
    EXPECT_EQ(o.rig.lines(ignoredPrefix),
              std::vector<std::string>{"Wi-Fi par le câble : ignoré, un échange est déjà en cours"});
    EXPECT_EQ(o.rig.keyMessages().size(), 1u);
    EXPECT_EQ(o.rig.engine->offerSerial, 1);
}

TEST(HandOver, TheOfferCarriesANewKeyAndWaitsTenSeconds) {
    Offered o;
    auto& rig = o.rig;
    ASSERT_EQ(rig.keyMessages().size(), 1u);
    const WifiKeyMessage sent = rig.keyMessages()[0];
    EXPECT_EQ(sent.step, WifiKeyMessage::Step::offer);
    EXPECT_EQ(o.key.size(), 32u);
    EXPECT_FALSE(sent.reason);
    EXPECT_FALSE(sent.kept);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : geste"), std::vector<std::string>{offerLine});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::inProgress(rig.peer()));
    EXPECT_EQ(rig.lines("Wi-Fi par le câble, état publié : "),
              std::vector<std::string>{"Wi-Fi par le câble, état publié : idle → inProgress"});
    for (const auto& line : rig.capture.lines())
        EXPECT_EQ(line.find(WifiKeys::hex(o.key)), std::string::npos) << "no line shows the key";

    rig.pass(10s - 1ms);
    EXPECT_TRUE(rig.engine->offer);
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble : pas de réponse").empty());
    rig.pass(1ms);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 10 s, rien n'est gardé"});
    EXPECT_FALSE(rig.engine->offer);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(rig.peer(), WifiSetupRefusal::timeout));

    // A stored answer that comes too late keeps nothing.
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored));
    rig.drain();
    EXPECT_FALSE(rig.store->key("SCREEN-1"));
    EXPECT_EQ(rig.keyMessages().size(), 1u) << "no done for a late answer";
}

TEST(HandOver, APendingScreenGetsSixtyFiveSecondsFromItsAnswer) {
    Offered o;
    auto& rig = o.rig;
    rig.pass(5s);
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::pending));
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return rig.engine->wifiSetup.is(WifiSetup::Case::waitingForScreen); }));
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : l'écran garde déjà").size(), 1u);
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(rig.peer()));
    const auto pendingAt = rig.dispatcher.clock().elapsed();

    rig.pass(o.offeredAt + 10s - rig.dispatcher.clock().elapsed() + 1s);
    EXPECT_TRUE(rig.engine->offer) << "the 10 s wait of the offer does nothing after a pending";

    rig.pass(pendingAt + 65s - rig.dispatcher.clock().elapsed() - 1ms);
    EXPECT_TRUE(rig.engine->offer);
    rig.pass(1ms);
    EXPECT_FALSE(rig.engine->offer);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 65 s, rien n'est gardé"});
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(rig.peer(), WifiSetupRefusal::timeout));
}

TEST(HandOver, RepeatedPendingAnswersNeitherPileUpWaitsNorPushTheEndBack) {
    Offered o;
    auto& rig = o.rig;
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::pending));
    rig.drain();
    const auto firstPendingAt = rig.dispatcher.clock().elapsed();
    const std::size_t tasksAfterOne = rig.dispatcher.pending();

    rig.pass(30s);
    for (int i = 0; i < 500; ++i) rig.screen->send(WifiKeyMessage(WifiKeyMessage::Step::pending).wireMessage());
    rig.drain();
    EXPECT_LE(rig.dispatcher.pending(), tasksAfterOne) << "each repeat left a 65 s wait behind";
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::waitingForScreen(rig.peer()));

    rig.pass(firstPendingAt + 65s - rig.dispatcher.clock().elapsed() - 1ms);
    EXPECT_TRUE(rig.engine->offer);
    rig.pass(1ms);
    EXPECT_FALSE(rig.engine->offer) << "the first 65 s wait still ends the offer";
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : pas de réponse"),
              std::vector<std::string>{"Wi-Fi par le câble : pas de réponse de l'écran en 65 s, rien n'est gardé"});
}

TEST(HandOver, AStoredKeyIsRangedForANewScreenAndConfirmed) {
    Offered o;
    auto& rig = o.rig;
    rig.onEngine([](HostEngine& e) {
        e.tlsFailures["SCREEN-1"] = 3;
        e.busyUntil["SCREEN-1"] = e.clock.now() + 30s;
        e.noteNeedsCable();
    });
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return rig.keyMessages().size() == 2; }));
    EXPECT_EQ(rig.keyMessages()[1].step, WifiKeyMessage::Step::done);
    EXPECT_FALSE(rig.keyMessages()[1].key);

    EXPECT_EQ(rig.store->key("SCREEN-1"), std::optional<PairingStore::Key>(o.key));
    EXPECT_EQ(rig.store->names().at("SCREEN-1"), "iPad de Léa");
    EXPECT_EQ(rig.store->kinds().at("SCREEN-1"), DeviceType::ipad);
    EXPECT_EQ(rig.store->adds, 1);
    EXPECT_EQ(rig.store->updates, 0);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : clé "),
              std::vector<std::string>{
                  "Wi-Fi par le câble : clé rangée des deux côtés pour « iPad de Léa », confirmé à l'écran"});
    EXPECT_FALSE(rig.engine->tlsFailures.count("SCREEN-1"));
    EXPECT_FALSE(rig.engine->busyUntil.count("SCREEN-1")) << "a Wi-Fi attempt may follow at once";
    EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés à rebrancher"),
              (std::vector<std::string>{
                  "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : SCREEN-1",
                  "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : aucun"}));
    EXPECT_TRUE(rig.monitor->needsCable().empty());
    ASSERT_EQ(rig.engine->knownCache.size(), 1u);
    EXPECT_EQ(rig.engine->knownCache[0].id, "SCREEN-1");
    EXPECT_TRUE(rig.engine->finder) << "the first key starts the browsing";

    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::ready(rig.peer()));
    EXPECT_EQ(rig.monitor->screenKeepsKey(), std::optional<bool>(true));
    EXPECT_EQ(rig.engine->keptSaid, std::optional<bool>(true));
    EXPECT_FALSE(rig.engine->offer);
}

TEST(HandOver, AStoredKeyReplacesTheKeyOfAKnownScreen) {
    const PairingStore::Key old = WifiKeys::makeKey();
    Offered o([&](HandOverRig& r) { r.store->store(old, "SCREEN-1", "Ancien nom"); });
    auto& rig = o.rig;
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : geste"), std::vector<std::string>{offerLine + existingSuffix});
    EXPECT_EQ(rig.store->key("SCREEN-1"), std::optional<PairingStore::Key>(old)) << "kept until the answer";
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return rig.keyMessages().size() == 2; }));
    EXPECT_EQ(rig.keyMessages()[1].step, WifiKeyMessage::Step::done);
    EXPECT_EQ(rig.store->key("SCREEN-1"), std::optional<PairingStore::Key>(o.key));
    EXPECT_EQ(rig.store->names().at("SCREEN-1"), "iPad de Léa");
    EXPECT_EQ(rig.store->updates, 1);
    EXPECT_EQ(rig.store->adds, 0);
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : clé "),
              std::vector<std::string>{
                  "Wi-Fi par le câble : clé remplacée des deux côtés pour « iPad de Léa », confirmé à l'écran"});
}

TEST(HandOver, AKeyAddedMeanwhileCountsAsReplaced) {
    Offered o;
    o.rig.store->addAnswer = PairingStore::duplicateItem;
    o.rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored));
    ASSERT_TRUE(o.rig.dispatcher.runUntil([&] { return o.rig.keyMessages().size() == 2; }));
    EXPECT_EQ(o.rig.store->updates, 1);
    EXPECT_EQ(o.rig.lines("Wi-Fi par le câble : clé remplacée").size(), 1u);
    EXPECT_EQ(o.rig.store->key("SCREEN-1"), std::optional<PairingStore::Key>(o.key));
}

TEST(HandOver, AKeychainRefusalIsToldToTheScreenAndKeepsNothing) {
    const struct {
        const char* what;
        std::function<void(NamedStore&)> fail;
        const char* code;
    } cases[] = {
        {"add refused", [](NamedStore& s) { s.addAnswer = PairingStore::interactionNotAllowed; }, "-25308"},
        {"store unreadable", [](NamedStore& s) { s.presenceAnswer = KeyPresence::unreadable(-25291); }, "-25291"},
        {"unreadable without a status", [](NamedStore& s) { s.presenceAnswer = KeyPresence::unreadable(0); },
         "-36"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Offered o;
        auto& rig = o.rig;
        c.fail(*rig.store);
        rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored));
        ASSERT_TRUE(rig.dispatcher.runUntil([&] { return rig.keyMessages().size() == 2; }));
        const WifiKeyMessage answer = rig.keyMessages()[1];
        EXPECT_EQ(answer.step, WifiKeyMessage::Step::refused);
        EXPECT_EQ(answer.reason, std::optional<std::string>("host"));
        EXPECT_FALSE(rig.store->key("SCREEN-1"));
        EXPECT_EQ(rig.lines("Wi-Fi par le câble : l'écran a rangé"),
                  std::vector<std::string>{std::string("Wi-Fi par le câble : l'écran a rangé la clé, mais le trousseau "
                                                       "de ce Mac l'a refusée (code ") +
                                           c.code + ") ; l'écran en est prévenu, à refaire"});
        EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(rig.peer(), WifiSetupRefusal::macKeychain));
        EXPECT_FALSE(rig.engine->offer);
        EXPECT_TRUE(rig.engine->knownCache.empty());
    }
}

TEST(HandOver, TheScreensRefusalReasonsAreMapped) {
    const struct {
        std::optional<std::string> reason;
        WifiSetupRefusal refusal;
    } cases[] = {
        {"busy", WifiSetupRefusal::busy},         {"declined", WifiSetupRefusal::declined},
        {"keychain", WifiSetupRefusal::keychain}, {"full", WifiSetupRefusal::full},
        {"closed", WifiSetupRefusal::closed},     {"timeout", WifiSetupRefusal::timeout},
        {"BUSY", WifiSetupRefusal::declined},     {"autre chose", WifiSetupRefusal::declined},
        {std::nullopt, WifiSetupRefusal::declined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(none)"));
        Offered o;
        auto& rig = o.rig;
        rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, c.reason));
        ASSERT_TRUE(rig.dispatcher.runUntil([&] { return !rig.engine->offer; }));
        EXPECT_EQ(rig.lines("Wi-Fi par le câble : refusé"),
                  std::vector<std::string>{"Wi-Fi par le câble : refusé par l'écran (" +
                                           std::string(rawValue(c.refusal)) + "), rien n'est gardé"});
        EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::refused(rig.peer(), c.refusal));
        EXPECT_FALSE(rig.store->key("SCREEN-1"));
    }
}

TEST(HandOver, StatusIsPublishedOnChangeOnly) {
    HandOverRig rig;
    rig.start(rig.options());
    rig.linkScreen();
    for (bool kept : {true, true, false}) rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt,
                                                                        std::nullopt, kept));
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::status)); // says nothing
    rig.drain();
    EXPECT_EQ(rig.lines("Wi-Fi par le câble : l'écran dit"),
              (std::vector<std::string>{"Wi-Fi par le câble : l'écran dit qu'il garde une clé pour ce Mac",
                                        "Wi-Fi par le câble : l'écran dit qu'il ne garde aucune clé pour ce Mac"}));
    EXPECT_EQ(rig.monitor->screenKeepsKey(), std::optional<bool>(false));
    EXPECT_EQ(rig.engine->keptSaid, std::optional<bool>(false));
}

TEST(HandOver, AnswersWithoutAnOfferOrOverWifiAreIgnored) {
    HandOverRig rig;
    rig.start(rig.options());
    rig.linkScreen(screenHello(), LinkKind::wifi);
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, true));
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored));
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, std::string("busy")));
    rig.drain();
    EXPECT_TRUE(rig.lines("Wi-Fi par le câble").empty());
    EXPECT_FALSE(rig.store->key("SCREEN-1"));
    EXPECT_FALSE(rig.monitor->screenKeepsKey());
}
