/*
 * Sends the interface's gestures through the bridge and checks what comes out: log lines, engine
 * calls, stored defaults and requests to the login item. start() brings up the bridge with its
 * actions installed on the presentation model, a test calls one of them as the interface would,
 * and run() executes the queued tasks. The tables build a new BridgeRig for each row, so no state
 * passes from one row to the next. The later tests follow the open-at-login setting, which is only
 * stored until the installation is finished and is tied to the login item's real state afterwards.
 */
#include "app/support/BridgeRig.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

using Strings = std::vector<std::string>;

// The id E1 is what the engine calls carry, as in forget(E1), while the log lines show the name.
const AppareilPresente lea{"E1", "iPad de Léa", TypeAppareil::ipad};

// Lines of the gestures' topics only, so the refresh's own lines do not interfere.
Strings gestureLines(const BridgeRig& r, std::size_t from) {
    auto all = r.capture.lines();
    Strings out;
    // Starting at from skips the lines captured earlier. rfind(prefix, 0) can match only at
    // position 0, so it tests how a line starts: "interface : menu H2" is dropped and "interface :
    // menu ouvert" is kept.
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].rfind("interface : menu H", 0) != 0 && all[i].rfind("interface : Wi-Fi, ", 0) != 0 &&
            all[i].rfind("interface : ligne « Wi-Fi » du menu", 0) != 0)
            out.push_back(all[i]);
    return out;
}

TEST(RaccordMacGestures, EachGestureWritesItsLineAndQueuesItsEngineCall) {
    struct Case {
        const char* what;
        std::function<void(const ActionsMac&)> gesture;
        Strings lines;
        Strings calls;
    };
    // In choose(mode, size) a dash stands for the part the gesture leaves alone. An empty calls
    // list is a check as well: that gesture must not reach the engine. The report and the two stop
    // gestures expect neither a line nor a call.
    const Case cases[] = {
        {"Disconnect",
         [](const ActionsMac& a) { a.deconnecter(lea); },
         {"interface : « Disconnect » pour iPad de Léa"},
         {"stopDisplayFromMac"}},
        {"mode Mirror",
         [](const ActionsMac& a) { a.changerMode(lea, ModeAffichage::mirror); },
         {"interface : mode Mirror choisi pour iPad de Léa"},
         {"choose(mirror, -)"}},
        {"mode Extend",
         [](const ActionsMac& a) { a.changerMode(lea, ModeAffichage::extend); },
         {"interface : mode Extend choisi pour iPad de Léa"},
         {"choose(extend, -)"}},
        {"size More space",
         [](const ActionsMac& a) { a.changerTaille(lea, TailleAffichage::moreSpace); },
         {"interface : taille « More space » choisie pour iPad de Léa"},
         {"choose(-, moreSpace)"}},
        {"size Default",
         [](const ActionsMac& a) { a.changerTaille(lea, TailleAffichage::standard); },
         {"interface : taille « Default » choisie pour iPad de Léa"},
         {"choose(-, standard)"}},
        {"sound on",
         [](const ActionsMac& a) { a.changerSon(lea, true); },
         {"interface : son du Mac true, non servi par le moteur"},
         {}},
        {"sound off",
         [](const ActionsMac& a) { a.changerSon(lea, false); },
         {"interface : son du Mac false, non servi par le moteur"},
         {}},
        {"Wi-Fi row",
         [](const ActionsMac& a) { a.autoriserWiFi(lea); },
         {"interface : ligne « Wi-Fi », bouton pour iPad de Léa",
          "interface : geste « ouvrir le Wi-Fi pour cet écran »"},
         {"openWifiByCable(E1)"}},
        {"panel closed, nothing to acknowledge", [](const ActionsMac& a) { a.menuFerme(); }, {}, {}},
        {"Update available", [](const ActionsMac& a) { a.mettreAJour(); }, {"interface : « Update available… »"}, {}},
        {"Check for updates",
         [](const ActionsMac& a) { a.verifierMisesAJour(); },
         {"interface : « Check for updates »"},
         {}},
        {"panel opened",
         [](const ActionsMac& a) { a.menuOuvert(); },
         {"interface : menu ouvert, l'iPad est cherché tout de suite"},
         {"searchNow"}},
        {"Help",
         [](const ActionsMac& a) { a.aide(); },
         {"interface : « Help », ouverture de https://support.example.test/support"},
         {}},
        {"Open System Settings",
         [](const ActionsMac& a) { a.autorisationEcranDemandee(); },
         {"interface : « Open System Settings » (G2), demande de macOS",
          "autorisations : enregistrement de l'écran demandé, CGRequestScreenCaptureAccess() rend false",
          "autorisations : enregistrement de l'écran denied"},
         {}},
        {"Quit and reopen",
         [](const ActionsMac& a) { a.quitterEtRouvrir(); },
         {"interface : « Quit and reopen » (G3), sans effet : la relance n'est pas exigée"},
         {}},
        {"Later", [](const ActionsMac& a) { a.plusTard(); }, {"interface : G4 fermée (« Later »)"}, {}},
        {"window closed at G3",
         [](const ActionsMac& a) { a.installationFermee(EtapeInstallation::relancer()); },
         {"interface : fenêtre d'installation fermée à l'étape G3"},
         {}},
        {"window closed at G5",
         [](const ActionsMac& a) { a.installationFermee(EtapeInstallation::pret(EtapeInstallation::LienPrevu::wifi)); },
         {"interface : fenêtre d'installation fermée à l'étape G5"},
         {}},
        {"window closed at G6",
         [](const ActionsMac& a) { a.installationFermee(EtapeInstallation::ecranRetire()); },
         {"interface : fenêtre d'installation fermée à l'étape G6"},
         {}},
        {"Forget",
         [](const ActionsMac& a) { a.oublier(lea); },
         {"interface : « Forget » pour iPad de Léa"},
         {"forget(E1)"}},
        {"report (stays a no-op)", [](const ActionsMac& a) { a.envoyerRapport(); }, {}, {}},
        {"stop as a display for another computer", [](const ActionsMac& a) { a.arreterEcranPourAutreMac(); }, {}, {}},
        {"stop the screen window", [](const ActionsMac& a) { a.arreterIPadSurMac(); }, {}, {}},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        // Stored before start(), so the bridge comes up as in a program whose installation is
        // over.
        r.defaults.set(RaccordMac::installationFinieKey, true);
        r.start();
        // Both marks are taken after start(), the log by its length and the engine by clearing its
        // calls, so only what the gesture adds is compared.
        const std::size_t from = r.capture.lines().size();
        r.engine->calls.clear();
        c.gesture(r.presentation->actions());
        // Empties the queue before comparing, so a line or a call that arrives through a task
        // counts too.
        r.run();
        EXPECT_EQ(gestureLines(r, from), c.lines) << c.what;
        EXPECT_EQ(r.engine->calls, c.calls) << c.what;
    }
}

// The size goes to the defaults under its stored name, moreSpace, not under its label "More
// space". The mode gesture passes no size to the engine, and the stored one has to survive it.
TEST_F(BridgeFixture, AChosenSizeIsStoredAndAChosenModeLeavesTheSize) {
    start();
    presentation->actions().changerTaille(lea, TailleAffichage::moreSpace);
    EXPECT_EQ(defaults.string("display.size"), "moreSpace");
    presentation->actions().changerMode(lea, ModeAffichage::mirror);
    EXPECT_EQ(defaults.string("display.size"), "moreSpace");
    EXPECT_EQ(engine->calls, (Strings{"choose(-, moreSpace)", "choose(mirror, -)"}));
}

TEST_F(BridgeFixture, UpdateGesturesReachTheUpdateCheck) {
    start();
    presentation->actions().mettreAJour();
    presentation->actions().verifierMisesAJour();
    EXPECT_EQ(updateChecks, 2);
    bridge.reset();
    presentation->actions().verifierMisesAJour();
    EXPECT_EQ(updateChecks, 3) << "the update closures still ask the controller once the bridge is gone";
    // Two calls of verifierMisesAJour, one line: the bridge writes it, so the call made after the
    // reset still reaches the update check but leaves nothing in the log.
    EXPECT_TRUE(capture.linesStartingWith("interface : « Check").size() == 1);
}

TEST_F(BridgeFixture, ClosingThePanelAcknowledgesOnlyAReadyOrRefusedHandOver) {
    struct Case {
        WifiSetup setup;
        bool acknowledged;
    };
    const PeerInfo peer = ipad();
    // A refusal is acknowledged for either reason tried here, declined or timeout. A failed
    // hand-over is not, and neither are the ones in progress, waiting, stored or idle.
    const Case cases[] = {
        {WifiSetup::ready(peer), true},
        {WifiSetup::refused(peer, WifiSetupRefusal::declined), true},
        {WifiSetup::refused(peer, WifiSetupRefusal::timeout), true},
        {WifiSetup::inProgress(peer), false},
        {WifiSetup::waitingForScreen(peer), false},
        {WifiSetup::failed(peer), false},
        {WifiSetup::storedHere(peer), false},
        {WifiSetup::idle(), false},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        r.start();
        // The state comes in through the monitor, and run() lets the bridge take it in before the
        // panel closes. The two clears then remove what the launch and this update may have added,
        // leaving only the effect of menuFerme.
        r.monitor->updateWifiSetup(c.setup);
        r.run();
        r.capture.clear();
        r.engine->calls.clear();
        r.presentation->actions().menuFerme();
        // In the other states both lists have to be empty, so closing the panel leaves no trace at
        // all.
        EXPECT_EQ(r.engine->calls, c.acknowledged ? Strings{"acknowledgeWifiSetupEnd"} : Strings{}) << c.setup.label();
        EXPECT_EQ(r.capture.lines(), c.acknowledged ? Strings{"interface : menu fermé, la fin de l'ouverture du "
                                                              "Wi-Fi a été vue"}
                                                    : Strings{})
            << c.setup.label();
    }
}

TEST(RaccordMacGestures, HelpOpensOnlyASecureAddress) {
    struct Case {
        std::optional<std::string> address;
        const char* line;
        bool opened;
    };
    // Plain http, a missing host and a space in the host each keep the browser closed. The line is
    // written with the address as given in all rows, so the log alone does not tell whether a page
    // was opened.
    const Case cases[] = {
        {std::string("https://support.example.test/support"),
         "interface : « Help », ouverture de https://support.example.test/support", true},
        {std::string(""), "interface : « Help », ouverture de ", false},
        {std::string("http://support.example.test/support"),
         "interface : « Help », ouverture de http://support.example.test/support", false},
        {std::string("https:///support"), "interface : « Help », ouverture de https:///support", false},
        {std::string("https://a b/support"), "interface : « Help », ouverture de https://a b/support", false},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        r.supportAddress = c.address;
        r.start();
        r.capture.clear();
        r.presentation->actions().aide();
        EXPECT_EQ(r.capture.lines(), Strings{c.line});
        EXPECT_EQ(r.browser->opened.size(), c.opened ? 1u : 0u) << c.line;
    }
    EXPECT_EQ(RaccordMac::adresseSupportDuBuild(), "") << "the default build names no host";
}

TEST_F(BridgeFixture, ActionsDoNothingOnceTheBridgeIsGone) {
    start();
    // A copy that outlives the bridge, as a caller could hold one. The closures in it have to
    // notice that the bridge is gone rather than reach into it.
    ActionsMac actions = presentation->actions();
    bridge.reset();
    // Cleared after the reset, so lines written while the bridge goes away do not count.
    capture.clear();
    actions.deconnecter(lea);
    actions.menuOuvert();
    actions.oublier(lea);
    actions.autoriserWiFi(lea);
    actions.installationTerminee();
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(BridgeFixture, SixteenActionsAreInstalledOneWriteEach) {
    // make() rather than start(), so that installing the actions is left to the brancherActions()
    // call below and counting begins just before it.
    make();
    int writes = 0;
    ObservationToken token;
    // A tracking fires once, so the handler arms the next one itself. This gives one count per
    // write because a tracking armed during a write waits for the following one. The function
    // captures itself by reference, so it has to stay in scope while the token is armed.
    std::function<void()> arm = [&] {
        token = withObservationTracking([&] { (void)presentation->actions(); },
                                        [&] {
                                            ++writes;
                                            arm();
                                        });
    };
    arm();
    bridge->brancherActions();
    // The actions property notifies on every write, so sixteen counts mean sixteen separate
    // writes. Installing one more action the same way changes this number.
    EXPECT_EQ(writes, 16);
}

// Open at login.

TEST_F(BridgeFixture, FirstLaunchShowsTheStoredChoiceAndAChangeIsOnlyStored) {
    // Nothing is stored beforehand: the setting starts on, and that default is written to the
    // defaults at launch.
    start();
    EXPECT_TRUE(presentation->reglages().ouvrirAuDemarrage());
    EXPECT_EQ(defaults.boolean("ouvrirAuDemarrage"), true);
    EXPECT_TRUE(loginItem->calls.empty()) << "the login item is not even read before the installation ends";

    // While the installation is unfinished, a change goes to the defaults and the log but asks
    // nothing of the login item. run() is needed because the change is observed through a task.
    presentation->reglages().setOuvrirAuDemarrage(false);
    run();
    EXPECT_EQ(defaults.boolean("ouvrirAuDemarrage"), false);
    EXPECT_EQ(lines("réglage : "), Strings{"réglage : « Open at login » décoché"});
    EXPECT_TRUE(loginItem->calls.empty());

    presentation->reglages().setOuvrirAuDemarrage(true);
    run();
    EXPECT_EQ(lines("réglage : ").size(), 2u) << "the observation was armed again";
}

TEST_F(BridgeFixture, AStoredChoiceThatIsNoBoolReadsOn) {
    // A text where a bool belongs counts as no choice. It is not interpreted, so "non" does not
    // turn the setting off; the default applies and true replaces the text.
    defaults.set("ouvrirAuDemarrage", std::string("non"));
    start();
    EXPECT_TRUE(presentation->reglages().ouvrirAuDemarrage());
    EXPECT_EQ(defaults.boolean("ouvrirAuDemarrage"), true);
}

TEST_F(BridgeFixture, DoneRegistersOnceAndTheSettingFollowsTheRealState) {
    start();
    // Finishing the installation is the point where the stored choice is first applied to the
    // login item.
    presentation->actions().installationTerminee();
    EXPECT_EQ(lines("installation : "),
              Strings{"installation : finie (G5 fermée (« Done » ou ses feux)), plus de fenêtre au lancement"});
    EXPECT_EQ(lines("ouverture au démarrage : "),
              Strings{"ouverture au démarrage : enregistrement demandé, état réel activé"});
    // The state is read before the request and again after it. The second reading is the one the
    // log line reports and the setting follows, since a request may not have the effect asked for.
    EXPECT_EQ(loginItem->calls, (Strings{"status", "register", "status"}));
    EXPECT_TRUE(presentation->reglages().ouvrirAuDemarrage());
    EXPECT_EQ(defaults.boolean("installation.finie"), true);

    // The installation is already finished, so this call stops before the login item and the list
    // stays at three calls.
    presentation->actions().installationTerminee();
    EXPECT_EQ(lines("installation : ").size(), 1u) << "a second Done writes nothing";
    EXPECT_EQ(loginItem->calls.size(), 3u);

    // From now on a change of the setting does reach the login item, with the same pattern of
    // status, request, status. That adds three calls to the three above.
    presentation->reglages().setOuvrirAuDemarrage(false);
    run();
    EXPECT_EQ(loginItem->calls, (Strings{"status", "register", "status", "status", "unregister", "status"}));
    EXPECT_EQ(lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : retrait demandé, état réel non enregistré");
}

TEST_F(BridgeFixture, ARefusedRegistrationUnticksTheSetting) {
    // Makes the registration fail with this text, which the first log line quotes between
    // parentheses.
    loginItem->registerFailure = "the autostart folder is read-only";
    start();
    presentation->actions().installationTerminee();
    run();
    EXPECT_EQ(lines("ouverture au démarrage : "),
              (Strings{"ouverture au démarrage : échec de l'enregistrement (the autostart folder is read-only)",
                       "ouverture au démarrage : enregistrement demandé, état réel non enregistré"}));
    // The state read after the failure is not registered, so the setting is turned off in the
    // model and in the defaults instead of showing a choice that is not in force.
    EXPECT_FALSE(presentation->reglages().ouvrirAuDemarrage());
    EXPECT_EQ(defaults.boolean("ouvrirAuDemarrage"), false);
    EXPECT_TRUE(lines("réglage : ").empty()) << "the bridge's own correction is not a person's change";
    // The run() above would have delivered a reaction to the bridge's own write; a single register
    // shows that the correction did not start another request.
    EXPECT_EQ(std::count(loginItem->calls.begin(), loginItem->calls.end(), "register"), 1);
}

TEST_F(BridgeFixture, StatusTextsOfTheLoginItem) {
    struct Case {
        LoginItemStatus status;
        const char* line;
    };
    const Case cases[] = {
        {LoginItemStatus::notRegistered, "ouverture au démarrage : enregistrement demandé, état réel non enregistré"},
        {LoginItemStatus::enabled, "ouverture au démarrage : enregistrement demandé, état réel activé"},
        {LoginItemStatus::requiresApproval,
         "ouverture au démarrage : enregistrement demandé, état réel en attente d'accord dans Réglages Système"},
        {LoginItemStatus::notFound, "ouverture au démarrage : enregistrement demandé, état réel introuvable (l'app "
                                    "n'est pas à un endroit que macOS accepte ?)"},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        // The state the login item reports once register has been called. The line and the setting
        // come from this reading, not from the request having gone through.
        r.loginItem->afterRegister = c.status;
        r.start();
        r.presentation->actions().installationTerminee();
        EXPECT_EQ(r.lines("ouverture au démarrage : "), Strings{c.line});
        // Of the four states only enabled keeps the setting on. requiresApproval unticks it
        // although a request is pending, and it is the only one that opens the system settings,
        // where the agreement is given.
        EXPECT_EQ(r.presentation->reglages().ouvrirAuDemarrage(), c.status == LoginItemStatus::enabled);
        const bool opened = std::count(r.loginItem->calls.begin(), r.loginItem->calls.end(), "openSettings") == 1;
        EXPECT_EQ(opened, c.status == LoginItemStatus::requiresApproval);
    }
}

TEST_F(BridgeFixture, OnceFinishedTheSettingShowsTheRealStateAtLaunchAndOnActivation) {
    // The stored false and the real enabled state disagree, so the value shown after start() tells
    // which of the two was used.
    defaults.set(RaccordMac::installationFinieKey, true);
    defaults.set("ouvrirAuDemarrage", false);
    loginItem->current = LoginItemStatus::enabled;
    start();
    EXPECT_TRUE(presentation->reglages().ouvrirAuDemarrage()) << "the real state, not the stored value";
    EXPECT_EQ(defaults.boolean("ouvrirAuDemarrage"), true);

    loginItem->current = LoginItemStatus::notRegistered; // removed in the desktop's settings
    // Coming back to the foreground is what makes the bridge read the state again; changing it on
    // the line above notifies nobody.
    becameActive.send();
    EXPECT_TRUE(presentation->reglages().ouvrirAuDemarrage()) << "only a task runs it";
    run();
    EXPECT_EQ(lines("ouverture au démarrage : "),
              Strings{"ouverture au démarrage : état réel relu (retour au premier plan) : désactivé, le réglage le "
                      "suit"});
    EXPECT_FALSE(presentation->reglages().ouvrirAuDemarrage());
    // The setting went off through the bridge. Taken for a person's change, it would write a «
    // réglage » line and ask the login item to unregister.
    EXPECT_TRUE(lines("réglage : ").empty());
    EXPECT_EQ(std::count(loginItem->calls.begin(), loginItem->calls.end(), "unregister"), 0)
        << "following the real state asks for nothing";

    // Setting and state are both off by now, so the one line still counted is that of the first
    // activation.
    becameActive.send();
    run();
    EXPECT_EQ(lines("ouverture au démarrage : ").size(), 1u) << "setting and state agree: nothing written";
}

TEST_F(BridgeFixture, ActivationRereadsScreenRecording) {
    // Stored before start(), so the launch finds that screen recording was already asked for.
    defaults.set(HostPermissions::screenRecordingAskedKey, true);
    start();
    // Removes the launch's lines, so the one compared below can only come from the activation.
    capture.clear();
    becameActive.send();
    run();
    EXPECT_EQ(lines("autorisations : accord de l'écran relu"),
              Strings{"autorisations : accord de l'écran relu (retour de l'app au premier plan)"});
}

} // namespace
} // namespace kestrion::test
