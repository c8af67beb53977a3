/*
 * Covers the Wi-Fi side of the bridge: the row in the cable session's menu, the lists of screens,
 * refused removals and the closures handed out. The monitor's Wi-Fi publishers bring a refresh
 * that updates the bridge's own copy and, from it, the presentation and the log. Gestures go the
 * other way and end as calls recorded by the fake engine. The tests play the engine's answers
 * themselves by updating the monitor, and each update shows only after run().
 */
#include "app/support/BridgeRig.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

using Strings = std::vector<std::string>;
using R = WifiSetupRefusal;

// A cable session with the screen E1, the engine started (Wi-Fi on).
void cableSession(BridgeRig& r, PeerInfo peer = BridgeRig::ipad()) {
    // Finished installation and granted recording are set before start, which keeps the
    // installation steps out of the way. The peer and the state then arrive in one run.
    r.defaults.set(RaccordMac::installationFinieKey, true);
    r.backend->captureAllowed = true;
    r.start();
    r.monitor->updatePeer(peer);
    r.monitor->updateState(SessionState::inSession(LinkKind::cable));
    r.run();
}

TEST(RaccordMacWifi, TheWifiRowFollowsPairingKeyAndHandOver) {
    const PeerInfo onCable = BridgeRig::ipad();
    // A hand-over counts for the row only when it concerns the screen on the cable. One in
    // progress for E2 leaves the E1 row at jamaisAutorise.
    const PeerInfo other = BridgeRig::ipad("E2", "Autre");
    struct Case {
        const char* what;
        bool paired;
        // Empty means the screen has not said whether it keeps its key. A paired screen is then
        // taken as authorized; only an explicit false undoes that, and true without a pairing is
        // not enough.
        std::optional<bool> keepsKey;
        WifiSetup setup;
        std::optional<LigneWiFi> row;
        const char* line;
    };
    const Case cases[] = {
        {"paired, keeps its key unknown", true, std::nullopt, WifiSetup::idle(), LigneWiFi::dejaAutorise,
         "interface : ligne « Wi-Fi » du menu de session : dejaAutorise"},
        {"paired, says it keeps no key", true, false, WifiSetup::idle(), LigneWiFi::jamaisAutorise,
         "interface : ligne « Wi-Fi » du menu de session : jamaisAutorise"},
        {"not paired", false, true, WifiSetup::idle(), LigneWiFi::jamaisAutorise,
         "interface : ligne « Wi-Fi » du menu de session : jamaisAutorise"},
        {"in progress", false, std::nullopt, WifiSetup::inProgress(onCable), LigneWiFi::enCours,
         "interface : ligne « Wi-Fi » du menu de session : enCours"},
        {"in progress for another screen", false, std::nullopt, WifiSetup::inProgress(other), LigneWiFi::jamaisAutorise,
         "interface : ligne « Wi-Fi » du menu de session : jamaisAutorise"},
        {"waiting for the screen", false, std::nullopt, WifiSetup::waitingForScreen(onCable),
         LigneWiFi::attendLAppareil, "interface : ligne « Wi-Fi » du menu de session : attendLAppareil"},
        {"ready", true, true, WifiSetup::ready(onCable), LigneWiFi::fait,
         "interface : ligne « Wi-Fi » du menu de session : fait"},
        {"declined", false, std::nullopt, WifiSetup::refused(onCable, R::declined), LigneWiFi::refuseSurAppareil,
         "interface : ligne « Wi-Fi » du menu de session : refuseSurAppareil (declined)"},
        {"timed out", false, std::nullopt, WifiSetup::refused(onCable, R::timeout), LigneWiFi::echec,
         "interface : ligne « Wi-Fi » du menu de session : echec (timeout)"},
        {"this computer's keychain", false, std::nullopt, WifiSetup::refused(onCable, R::macKeychain), LigneWiFi::echec,
         "interface : ligne « Wi-Fi » du menu de session : echec (macKeychain)"},
        {"failed", true, std::nullopt, WifiSetup::failed(onCable), LigneWiFi::dejaAutorise,
         "interface : ligne « Wi-Fi » du menu de session : dejaAutorise"},
        {"replace requested", false, std::nullopt, WifiSetup::replaceRequested(onCable), LigneWiFi::jamaisAutorise,
         "interface : ligne « Wi-Fi » du menu de session : jamaisAutorise"},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        // The Wi-Fi values are published before start, so the bridge must pick up what is already
        // there. The single log line expected below shows that no other row was displayed on the
        // way.
        r.monitor->updateWifiSetup(c.setup);
        r.monitor->updateScreenKeepsKey(c.keepsKey);
        if (c.paired) r.monitor->updateKnownPeers({KnownPeer{"E1", "iPad de Léa", DeviceType::ipad}});
        cableSession(r, onCable);
        r.monitor->updateScreenKeepsKey(c.keepsKey); // a new peer clears nothing, but keep it explicit
        r.run();
        EXPECT_EQ(r.presentation->ligneWiFi(), c.row) << c.what;
        EXPECT_EQ(r.lines("interface : ligne « Wi-Fi » du menu"), Strings{c.line}) << c.what;
    }
}

TEST(RaccordMacWifi, NoRowWithoutACableSessionOfTheScreenOnTheCable) {
    struct Case {
        const char* what;
        SessionState state;
        bool wifiEnabled;
    };
    const Case cases[] = {
        {"Wi-Fi session", SessionState::inSession(LinkKind::wifi), true},
        {"linked, no session", SessionState::linked(LinkKind::cable), true},
        {"engine not started", SessionState::inSession(LinkKind::cable), false},
        {"searching", SessionState::searching(), true},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        r.start();
        // Changed after start, so the refresh has to ask again whether Wi-Fi is on and not rely on
        // an earlier answer.
        r.wifiEnabled = c.wifiEnabled;
        r.monitor->updatePeer(BridgeRig::ipad());
        r.monitor->updateState(c.state);
        r.run();
        EXPECT_FALSE(r.presentation->ligneWiFi()) << c.what;
        EXPECT_TRUE(r.lines("interface : ligne « Wi-Fi » du menu").empty()) << c.what;
        // The screen on the cable is known more often than the row is shown: linked by cable
        // without a session gives a screen but no row, while a Wi-Fi link, or an engine not
        // started, gives neither.
        const bool branche = c.wifiEnabled && c.state.linkKind() == LinkKind::cable;
        EXPECT_EQ(r.bridge->wifi().ecranBranche().has_value(), branche) << c.what;
    }
}

TEST(RaccordMacWifi, TheRowButtonStartsTheHandOverAndTheRowFollowsItToTheEnd) {
    BridgeRig r;
    cableSession(r);
    ASSERT_EQ(r.presentation->ligneWiFi(), LigneWiFi::jamaisAutorise);
    const AppareilPresente lea{"E1", "iPad de Léa", TypeAppareil::ipad};
    r.presentation->actions().autoriserWiFi(lea);
    // The engine is called within the gesture, with no run needed. The row moves only later, when
    // the monitor reports progress.
    EXPECT_EQ(r.engine->calls, Strings{"openWifiByCable(E1)"});

    const PeerInfo peer = BridgeRig::ipad();
    r.monitor->updateWifiSetup(WifiSetup::inProgress(peer));
    r.run();
    EXPECT_EQ(r.presentation->ligneWiFi(), LigneWiFi::enCours);
    r.monitor->updateWifiSetup(WifiSetup::ready(peer));
    r.monitor->updateKnownPeers({KnownPeer{"E1", "iPad de Léa", DeviceType::ipad}});
    r.monitor->updateScreenKeepsKey(true);
    r.run();
    EXPECT_EQ(r.presentation->ligneWiFi(), LigneWiFi::fait);
    // Closing the menu while the row shows the end of the hand-over is what acknowledges it to the
    // engine.
    r.presentation->actions().menuFerme();
    EXPECT_EQ(r.engine->calls, (Strings{"openWifiByCable(E1)", "acknowledgeWifiSetupEnd"}));
    // The fake engine only records the acknowledgement, so the test resets the setup itself. With
    // nothing in progress the row falls back on the pairing and the kept key, hence dejaAutorise.
    r.monitor->updateWifiSetup(WifiSetup::idle());
    r.run();
    EXPECT_EQ(r.presentation->ligneWiFi(), LigneWiFi::dejaAutorise);
    EXPECT_EQ(r.lines("interface : ligne « Wi-Fi » du menu"),
              (Strings{"interface : ligne « Wi-Fi » du menu de session : jamaisAutorise",
                       "interface : ligne « Wi-Fi » du menu de session : enCours",
                       "interface : ligne « Wi-Fi » du menu de session : fait",
                       "interface : ligne « Wi-Fi » du menu de session : dejaAutorise"}));
    // Losing the session removes the row, and this is logged as aucune because a row was there
    // before. Where none was ever shown, nothing is logged.
    r.monitor->updateState(SessionState::linked(LinkKind::cable));
    r.run();
    EXPECT_EQ(r.lines("interface : ligne « Wi-Fi » du menu").back(),
              "interface : ligne « Wi-Fi » du menu de session : aucune");
}

TEST_F(BridgeFixture, ScreensAreNamedAfterTheirKindWhenPairedWithoutAName) {
    start();
    // The list mixes the cases of naming: P1 takes the name of its kind, P2 has no kind and counts
    // as an iPad, and P3 keeps its own name while its mac kind is also shown as an iPad.
    monitor->updateReachableOnWifi({KnownPeer{"P1", "", DeviceType::iphone}, KnownPeer{"P2", "", std::nullopt},
                                    KnownPeer{"P3", "Tab", DeviceType::mac}});
    monitor->updateNeedsCable({KnownPeer{"C1", "", DeviceType::iphone}});
    monitor->updateKnownPeers({KnownPeer{"K1", "", DeviceType::iphone}});
    monitor->updateSeenUnpaired({PeerInfo{"U1", "", DeviceType::iphone, std::nullopt, "x"}});
    run();
    const auto* menu = presentation->etatMenu().siAucunAppareil();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->surCeWiFi, (std::vector<AppareilPresente>{{"P1", "iPhone", TypeAppareil::iphone},
                                                              {"P2", "iPad", TypeAppareil::ipad},
                                                              {"P3", "Tab", TypeAppareil::ipad}}));
    EXPECT_EQ(presentation->aRebrancher(), (std::vector<AppareilPresente>{{"C1", "iPhone", TypeAppareil::iphone}}));
    EXPECT_EQ(presentation->vusSansAutorisation(), (std::vector<AppareilPresente>{{"U1", "", TypeAppareil::iphone}}))
        << "an unpaired screen keeps its empty name";
    ASSERT_EQ(presentation->reglages().jumelesWiFi().size(), 1u);
    EXPECT_EQ(presentation->reglages().jumelesWiFi()[0].nom, "iPhone");
    EXPECT_FALSE(presentation->reglages().jumelesWiFi()[0].derniereConnexion);
    EXPECT_EQ(lines("interface : Wi-Fi, ").back(),
              "interface : Wi-Fi, prêts 3, à rebrancher 1, vus sans autorisation 1, autorisés 1");
}

TEST_F(BridgeFixture, TheListSummaryIsWrittenOncePerChange) {
    start();
    EXPECT_EQ(lines("interface : Wi-Fi, "),
              Strings{"interface : Wi-Fi, prêts 0, à rebrancher 0, vus sans autorisation 0, autorisés 0"})
        << "the first summary is always written";
    // The same two screens are published in both orders, so the counts stay at two ready while the
    // list itself differs.
    const KnownPeer a{"A", "Un", DeviceType::ipad}, b{"B", "Deux", DeviceType::ipad};
    monitor->updateReachableOnWifi({a, b});
    run();
    bridge->actualiserWifi();
    int menuWrites = 0;
    // Watches the menu value that the presentation holds, which tells a rewritten list apart from
    // a new log line.
    ObservationToken token = withObservationTracking([&] { (void)presentation->etatMenu(); }, [&] { ++menuWrites; });
    monitor->updateReachableOnWifi({b, a});
    run();
    EXPECT_EQ(menuWrites, 1) << "a new order rewrites the no-device list";
    EXPECT_EQ(presentation->etatMenu().siAucunAppareil()->surCeWiFi.front().id, "B");
    EXPECT_EQ(lines("interface : Wi-Fi, ").size(), 2u) << "the same counts write no new summary";
}

TEST_F(BridgeFixture, TheSettingsListIsRewrittenOnlyWhenIdsOrNamesChange) {
    start();
    monitor->updateKnownPeers({KnownPeer{"K1", "Tab", DeviceType::ipad}});
    run();
    int writes = 0;
    // Declared before it is assigned because the lambda captures it by reference to call itself
    // again.
    std::function<void()> arm;
    ObservationToken token;
    arm = [&] {
        token = withObservationTracking([&] { (void)presentation->reglages().jumelesWiFi(); },
                                        [&] {
                                            ++writes;
                                            // Watches again after each report, so that later
                                            // writes are counted too and the final count of one
                                            // really means no second write.
                                            arm();
                                        });
    };
    arm();
    // A refresh over unchanged peers must leave the list alone, or whatever observes it would be
    // told of a change that did not happen.
    bridge->actualiserWifi();
    EXPECT_EQ(writes, 0);
    monitor->updateKnownPeers({KnownPeer{"K1", "Tablette", DeviceType::ipad}});
    run();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(presentation->reglages().jumelesWiFi()[0].nom, "Tablette");
    monitor->updateKnownPeers({KnownPeer{"K1", "Tablette", DeviceType::iphone}});
    run();
    EXPECT_EQ(writes, 1) << "the kind alone changes neither id nor name";
}

TEST_F(BridgeFixture, ARefusedForgetIsLoggedEachTimeItComesBack) {
    start();
    monitor->updateForgetFailure(std::string("E9"));
    run();
    // Refreshing while the same refusal stands writes no second line. The refusal has to go away,
    // in a refresh of its own, before the same id is logged again: two lines for three refreshes
    // that find E9.
    bridge->actualiserWifi();
    monitor->updateForgetFailure(std::nullopt);
    run();
    monitor->updateForgetFailure(std::string("E9"));
    run();
    EXPECT_EQ(lines("Wi-Fi : "),
              (Strings{"Wi-Fi : « Forget » refusé par le trousseau pour E9 (aucun écran ne le dit)",
                       "Wi-Fi : « Forget » refusé par le trousseau pour E9 (aucun écran ne le dit)"}));
    EXPECT_EQ(bridge->wifi().oubliRefuse(), "E9");
}

TEST_F(BridgeFixture, TheWifiClosuresDoNothingOnceTheBridgeIsGone) {
    start();
    // Both closures are taken while the bridge lives and called after it is gone, as a view that
    // outlasts it could do. They must not own the bridge, and they then neither reach the engine
    // nor log a gesture.
    auto ouvrir = bridge->wifi().ouvrirLeWifi();
    auto fin = bridge->wifi().finVue();
    bridge.reset();
    ouvrir("E1");
    fin();
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(lines("interface : geste").empty());
}

} // namespace
} // namespace kestrion::test
