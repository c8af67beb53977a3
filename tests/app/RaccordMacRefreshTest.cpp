/*
 * Drives the bridge's main refresh from its inputs, which are the session monitor, the permissions
 * and the stored defaults, and checks the menu, installation step, sign, telemetry and log lines
 * that come out. An update only queues a refresh, and run() lets it happen, so several updates
 * before one run are seen together in their final state. Whether the installation is finished is
 * read from the defaults, so tests that need it set the key before start. Tests that loop over
 * cases build a new rig each time, so that nothing already offered, closed or logged carries over.
 */
#include "app/support/BridgeRig.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

using P = PermissionState;
using Strings = std::vector<std::string>;

class RaccordMacRefresh : public BridgeFixture {};

TEST_F(RaccordMacRefresh, TheFirstRefreshFollowsTheLauncherStartAndShowsTheScreenRecordingStep) {
    start();
    EXPECT_EQ(launcherStarts, 1);
    EXPECT_EQ(linesAtLauncherStart, 0u) << "the launcher starts before the first refresh";
    // Changes whenever the bridge gains or loses a subscription, so it has to be updated along
    // with them.
    EXPECT_EQ(bridge->abonnements(), 15u);
    EXPECT_EQ(takeInterfaceLines(),
              Strings{"interface : menu H1, fenêtre G2, signe repos (moteur stopped, appareil aucun, écran unknown, "
                      "toucher unknown)"})
        << "one line: the subscriptions' refreshes give the same summary";
}

TEST_F(RaccordMacRefresh, SituationsGiveMenuStepAndSign) {
    // The inputs come first and the three expected codes last. The state and the peer are separate
    // inputs on purpose: the last row has a session state but no peer, and the menu must then stay
    // H1.
    struct Case {
        const char* what;
        bool finished;
        P screen;
        bool inputGranted;
        SessionState state;
        bool peer;
        bool requested;
        std::optional<std::string> failure;
        const char* menu;
        const char* step;
        const char* sign;
    };
    const auto searching = SessionState::searching();
    const auto linked = SessionState::linked(LinkKind::cable);
    const auto session = SessionState::inSession(LinkKind::cable);
    const Case cases[] = {
        {"searching, never asked", false, P::unknown, false, searching, false, false, {}, "H1", "G2", "repos"},
        {"searching, denied", false, P::denied, false, searching, false, false, {}, "H1", "G2", "repos"},
        {"searching, granted, nothing linked",
         false,
         P::granted,
         false,
         searching,
         false,
         false,
         {},
         "H1",
         "G5",
         "repos"},
        {"linked, granted: the installation finishes",
         false,
         P::granted,
         false,
         linked,
         true,
         false,
         {},
         "H1",
         "aucune",
         "repos"},
        {"in session, input missing", true, P::granted, false, session, true, false, {}, "H2", "G4", "session"},
        {"in session, everything granted", true, P::granted, true, session, true, false, {}, "H2", "aucune", "session"},
        {"display requested, recording revoked",
         true,
         P::revoked,
         true,
         linked,
         true,
         true,
         {},
         "H5",
         "G6",
         "probleme"},
        {"revoked without a request", true, P::revoked, true, linked, true, false, {}, "H1", "G6", "probleme"},
        {"a display failure in session", true, P::granted, true, session, true, false, std::string("x"), "H2", "aucune",
         "probleme"},
        {"finished, unknown, no request", true, P::unknown, false, linked, true, false, {}, "H1", "aucune", "repos"},
        {"finished, denied, a request", true, P::denied, false, linked, true, true, {}, "H1", "G2", "repos"},
        {"in session without a peer keeps the menu",
         true,
         P::granted,
         true,
         session,
         false,
         false,
         {},
         "H1",
         "aucune",
         "repos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bridge remembers closed steps, offered steps and a finished installation, so a
        // shared rig would let one row change the result of the next.
        BridgeRig r;
        r.defaults.set(RaccordMac::installationFinieKey, c.finished);
        r.start();
        if (c.inputGranted) r.setInputGranted();
        // These updates are followed by a single run, so the refreshes see the full combination of
        // the row. A run in between could finish the installation or offer a step from a half-set
        // situation.
        if (c.peer) r.monitor->updatePeer(ipad());
        r.monitor->updateDisplayRequested(c.requested);
        r.monitor->updateDisplayFailure(c.failure);
        r.monitor->updateState(c.state);
        r.permissions->setScreenRecording(c.screen);
        r.run();
        EXPECT_EQ(r.menuCode(), c.menu);
        EXPECT_EQ(r.stepCode(), c.step);
        EXPECT_EQ(r.sign(), c.sign);
        // Having a peer is not enough, nor is a linked state: the session row without a peer shows
        // no linked device.
        const bool linkedNow = c.peer && !c.state.is(SessionState::Case::searching);
        EXPECT_EQ(r.presentation->appareilRelie().has_value(), linkedNow);
        // A device waits only when a display is requested and recording was revoked. The denied
        // row with a request has none, since it shows G2 and not G6.
        EXPECT_EQ(r.presentation->appareilEnAttente().has_value(), c.screen == P::revoked && c.requested);
        ASSERT_FALSE(r.telemetry->calls.empty());
        const auto& last = r.telemetry->calls.back();
        EXPECT_EQ(last.state, c.state);
        EXPECT_EQ(last.screenRecording, c.screen);
        // Without a grant the expected value is read back from the permissions, because offering
        // the touch step asks for input during the run and the answer may change the state.
        EXPECT_EQ(last.input, c.inputGranted ? P::granted : r.permissions->input().value());
        EXPECT_EQ(last.displayRequested, c.requested);
        // The telemetry learns only that a display failure exists, not its text.
        EXPECT_EQ(last.displayFailed, c.failure.has_value());
    }
}

TEST_F(RaccordMacRefresh, GrantingRecordingOffersTheReadyStepAndALinkFinishesTheInstallation) {
    start();
    ASSERT_EQ(stepCode(), "G2");
    // With the installation unfinished and nothing linked, a granted recording leads to G5, the
    // step that waits for a device.
    permissions->setScreenRecording(P::granted);
    run();
    ASSERT_TRUE(presentation->etapeInstallation());
    EXPECT_EQ(stepCode(), "G5");
    EXPECT_EQ(presentation->etapeInstallation()->lien, EtapeInstallation::LienPrevu::cable);
    EXPECT_FALSE(bridge->installationFinie());

    // Granted recording plus a linked device is what ends the installation. The stored key is
    // written in the same pass, so the next launch finds it finished.
    linkCable(ipad());
    EXPECT_EQ(stepCode(), "aucune");
    EXPECT_TRUE(bridge->installationFinie());
    EXPECT_EQ(defaults.boolean("installation.finie"), true);
    EXPECT_EQ(lines("installation : "),
              Strings{"installation : finie (un appareil est relié), plus de fenêtre au lancement"});
    EXPECT_EQ(lines("ouverture au démarrage : "),
              Strings{"ouverture au démarrage : aucun enregistrement sans geste ; le réglage affiche l'état réel "
                      "(désactivé)"});
    // The login item was asked for its status and nothing else, so finishing by a link leaves the
    // startup entry as it was.
    EXPECT_EQ(loginItem->calls, Strings{"status"}) << "no registration without a gesture";
    EXPECT_FALSE(presentation->reglages().ouvrirAuDemarrage()) << "the setting shows the real state";

    // Searching with recording granted gave G5 earlier in this test. Now the finished installation
    // must hold that step back.
    monitor->updateState(SessionState::searching());
    run();
    EXPECT_EQ(lines("installation : ").size(), 1u) << "the installation ends once";
    EXPECT_EQ(stepCode(), "aucune") << "no ready step once finished";
}

TEST_F(RaccordMacRefresh, OnceFinishedTheRecordingStepWaitsForADisplayRequestAndAsksOnlyWhenUnknown) {
    for (P state : {P::unknown, P::denied}) {
        SCOPED_TRACE(std::string(rawValue(state)));
        BridgeRig r;
        r.defaults.set(RaccordMac::installationFinieKey, true);
        r.start();
        r.permissions->setScreenRecording(state);
        r.linkCable(ipad());
        EXPECT_EQ(r.stepCode(), "aucune");
        // Taken after the link so that only requests caused by the display request are counted:
        // one more when the state is unknown, none when it is denied.
        const int asked = r.backend->captureRequests;
        r.monitor->updateDisplayRequested(true);
        r.run();
        EXPECT_EQ(r.stepCode(), "G2");
        EXPECT_EQ(r.backend->captureRequests - asked, state == P::unknown ? 1 : 0);
    }
}

TEST_F(RaccordMacRefresh, AClosedRecordingStepStaysClosedUntilTheNextNewRequestWhichRereadsThePermission) {
    defaults.set(RaccordMac::installationFinieKey, true);
    defaults.set(HostPermissions::screenRecordingAskedKey, true); // denied: asked before
    start();
    linkCable(ipad());
    monitor->updateDisplayRequested(true);
    run();
    ASSERT_EQ(stepCode(), "G2");
    presentation->actions().installationFermee(EtapeInstallation::autoriserEcran());
    // No window controller runs here, so the test clears the step itself. Otherwise the old G2
    // would still be in the presentation and the check below would prove nothing.
    presentation->setEtapeInstallation(std::nullopt); // the window controller clears it
    EXPECT_TRUE(bridge->g2Fermee());
    // A change of mode serves only to bring a refresh while the display request stays true.
    monitor->updateDisplayMode(DisplayModeRequest::mirror);
    run();
    EXPECT_EQ(stepCode(), "aucune") << "not offered again while the request stands";

    capture.clear();
    // The end of the request and the new one each get their own run. A refresh reads the values
    // current when it runs, so with a single run it would find the request true throughout and see
    // no new one.
    monitor->updateDisplayRequested(false);
    run();
    monitor->updateDisplayRequested(true);
    run();
    EXPECT_FALSE(bridge->g2Fermee());
    EXPECT_EQ(stepCode(), "G2");
    EXPECT_EQ(lines("autorisations : accord de l'écran relu"),
              Strings{"autorisations : accord de l'écran relu (nouvelle demande d'affichage)"});
}

TEST_F(RaccordMacRefresh, TheTouchStepIsOfferedOncePerSession) {
    defaults.set(RaccordMac::installationFinieKey, true);
    // Recording is granted from the start, which leaves input as the only permission missing and
    // G4 as the only step to offer.
    backend->captureAllowed = true;
    start();
    linkCable(ipad());
    inSession(LinkKind::cable);
    EXPECT_EQ(stepCode(), "G4");
    // Offering the step is also what asks the system for input, so the count of requests follows
    // the count of offers.
    EXPECT_EQ(backend->postRequests, 1);
    EXPECT_TRUE(bridge->toucherPropose());

    presentation->actions().plusTard();
    presentation->setEtapeInstallation(std::nullopt);
    // The size has no bearing on the step; the change is there to bring a refresh within the same
    // session.
    monitor->updateDisplaySize(DisplaySize::larger);
    run();
    EXPECT_EQ(stepCode(), "aucune") << "put off: not offered again in this session";
    EXPECT_EQ(backend->postRequests, 1);

    // Falling back from session to linked is what clears the offered mark. The run is needed so
    // that a refresh sees that state before the next session begins.
    monitor->updateState(SessionState::linked(LinkKind::cable));
    run();
    EXPECT_FALSE(bridge->toucherPropose());
    inSession(LinkKind::cable);
    EXPECT_EQ(stepCode(), "G4") << "a new session offers it again";
    EXPECT_EQ(backend->postRequests, 2);

    setInputGranted();
    EXPECT_EQ(stepCode(), "aucune") << "granting input removes it";
}

TEST_F(RaccordMacRefresh, TheSessionMenuCarriesLinkModeAndSize) {
    // The link kind, mode and size vary while the permissions stay granted, so the summary differs
    // only in the parts under test. For example, extend with standard reads as (Extend, Default),
    // and mirror with moreSpace as (Mirror, More space).
    struct Case {
        LinkKind kind;
        DisplayModeRequest mode;
        DisplaySize size;
        LienAppareil lien;
        const char* summary;
    };
    const Case cases[] = {
        {LinkKind::cable, DisplayModeRequest::extend, DisplaySize::standard, LienAppareil::cable,
         "interface : menu H2 (Extend, Default), fenêtre aucune, signe session (moteur inSession(cable), appareil "
         "iPad de Léa, écran granted, toucher granted)"},
        {LinkKind::wifi, DisplayModeRequest::mirror, DisplaySize::moreSpace, LienAppareil::wifi,
         "interface : menu H2 (Mirror, More space), fenêtre aucune, signe session (moteur inSession(wifi), appareil "
         "iPad de Léa, écran granted, toucher granted)"},
        {LinkKind::cable, DisplayModeRequest::extend, DisplaySize::larger, LienAppareil::cable,
         "interface : menu H2 (Extend, Larger), fenêtre aucune, signe session (moteur inSession(cable), appareil "
         "iPad de Léa, écran granted, toucher granted)"},
    };
    for (const auto& c : cases) {
        BridgeRig r;
        r.defaults.set(RaccordMac::installationFinieKey, true);
        r.backend->captureAllowed = true;
        r.start();
        // With input missing the touch step would appear, and the summary would name G4 where
        // these rows expect no window.
        r.setInputGranted();
        r.monitor->updatePeer(ipad());
        r.monitor->updateDisplayMode(c.mode);
        r.monitor->updateDisplaySize(c.size);
        r.monitor->updateState(SessionState::inSession(c.kind));
        r.run();
        const auto* session = r.presentation->etatMenu().siSession();
        // siSession gives a pointer that is null for another menu, so the test has to stop here
        // before reading through it.
        ASSERT_TRUE(session) << c.summary;
        EXPECT_EQ(session->appareil.lien, c.lien);
        EXPECT_EQ(session->appareil.mode, modeAffichage(c.mode));
        EXPECT_EQ(session->appareil.taille, tailleAffichage(c.size));
        EXPECT_FALSE(session->appareil.sonDuMac);
        EXPECT_EQ(session->appareil.appareil, (AppareilPresente{"E1", "iPad de Léa", TypeAppareil::ipad}));
        auto interface = r.takeInterfaceLines();
        ASSERT_FALSE(interface.empty());
        // Start has already logged the menu without a device, so the session summary is the last
        // line and not the only one.
        EXPECT_EQ(interface.back(), c.summary);
    }
}

TEST_F(RaccordMacRefresh, TheInterfaceLineIsWrittenOnlyWhenTheSummaryChanges) {
    defaults.set(RaccordMac::installationFinieKey, true);
    backend->captureAllowed = true;
    start();
    // Takes away the line written at start, so that what is found later comes from the changes
    // below.
    takeInterfaceLines();
    monitor->updateState(SessionState::searching());
    run();
    monitor->updateState(SessionState::connecting(LinkKind::cable));
    run();
    // The summary prints the engine state and the device in its brackets, but a change in those
    // alone writes no line. They show up later, when the menu, window or sign changes: the last
    // line here already carries linked(cable) and the device's name.
    linkCable(ipad());
    EXPECT_TRUE(takeInterfaceLines().empty()) << "the engine state alone changes no summary";
    bridge->actualiser();
    bridge->actualiser();
    EXPECT_TRUE(takeInterfaceLines().empty());
    permissions->setScreenRecording(P::revoked);
    run();
    EXPECT_EQ(takeInterfaceLines(),
              Strings{"interface : menu H1, fenêtre G6, signe probleme (moteur linked(cable), appareil iPad de Léa, "
                      "écran revoked, toucher unknown)"});
}

TEST_F(RaccordMacRefresh, AFailureShowsTheSignAndIsLoggedOncePerChange) {
    defaults.set(RaccordMac::installationFinieKey, true);
    backend->captureAllowed = true;
    start();
    monitor->updateDisplayFailure(std::string("la capture a échoué"));
    run();
    EXPECT_TRUE(presentation->affichageEnEchec());
    // A different text while the failure stands writes nothing. The log keeps the first text and
    // gets its second line when the failure goes away.
    monitor->updateDisplayFailure(std::string("autre chose"));
    run();
    monitor->updateDisplayFailure(std::nullopt);
    run();
    EXPECT_FALSE(presentation->affichageEnEchec());
    EXPECT_EQ(lines("raccord : "), (Strings{"raccord : signe « problème », l'affichage a échoué (la capture a échoué)",
                                            "raccord : signe rendu, l'échec d'affichage est passé"}));
}

TEST_F(RaccordMacRefresh, EverySubscriptionRefreshesInATaskOfItsOwn) {
    start();
    // Each main refresh reports once to the telemetry, so the number of calls counts the
    // refreshes.
    const std::size_t before = telemetry->calls.size();
    monitor->updateDisplaySize(DisplaySize::larger);
    EXPECT_EQ(telemetry->calls.size(), before) << "nothing runs inside the publisher's delivery";
    run();
    EXPECT_EQ(telemetry->calls.size(), before + 1);
    monitor->updateKnownPeers({KnownPeer{"K", "", DeviceType::iphone}});
    run();
    EXPECT_EQ(telemetry->calls.size(), before + 1) << "a Wi-Fi publisher runs the Wi-Fi refresh only";
    std::weak_ptr<RaccordMac> weak = bridge;
    // Leaves a refresh queued when the bridge is released on the next line. The task must neither
    // keep the bridge alive nor use it once it is gone.
    monitor->updateState(SessionState::searching());
    bridge.reset();
    run();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(telemetry->calls.size(), before + 1) << "a task finding the bridge gone does nothing";
}

TEST_F(RaccordMacRefresh, RefreshesAreNotCoalescedAndTellTheTelemetryWhatTheyRead) {
    backend->captureAllowed = true;
    start();
    setInputGranted(); // no touch request, whose answer would bring a refresh of its own
    // Drops the calls made by start and the input grant, so the four updates below can be counted
    // exactly.
    telemetry->calls.clear();
    monitor->updatePeer(ipad());
    monitor->updateState(SessionState::linked(LinkKind::cable));
    monitor->updateDisplayRequested(true);
    // Replaces the linked state set two updates earlier. The earlier refreshes are still queued,
    // so they too must report the Wi-Fi session and not the value whose change queued them.
    monitor->updateState(SessionState::inSession(LinkKind::wifi));
    run();
    // Four deliveries, four refreshes, each reading the values current when it runs.
    ASSERT_EQ(telemetry->calls.size(), 4u);
    for (const auto& call : telemetry->calls) {
        EXPECT_EQ(call.state, SessionState::inSession(LinkKind::wifi));
        EXPECT_EQ(call.screenRecording, P::granted);
        EXPECT_TRUE(call.displayRequested);
        EXPECT_FALSE(call.displayFailed);
    }
    monitor->updateDisplayFailure(std::string("x"));
    run();
    ASSERT_EQ(telemetry->calls.size(), 5u);
    EXPECT_TRUE(telemetry->calls.back().displayFailed);
}

TEST_F(RaccordMacRefresh, NamesReachTheModelAsPlainTextUnchanged) {
    // Markup and mnemonic characters are the view's to show literally: the model neither
    // escapes nor interprets them, so nothing is escaped twice or read as markup.
    const std::string name = "<b>Léa</b> & &Co";
    defaults.set(RaccordMac::installationFinieKey, true);
    backend->captureAllowed = true;
    start();
    setInputGranted();
    monitor->updatePeer(ipad("E1", name));
    monitor->updateState(SessionState::inSession(LinkKind::cable));
    run();
    ASSERT_TRUE(presentation->appareilRelie());
    EXPECT_EQ(presentation->appareilRelie()->nom, name);
    EXPECT_EQ(presentation->etatMenu().siSession()->appareil.appareil.nom, name);
    EXPECT_NE(takeInterfaceLines().back().find("appareil " + name + ", "), std::string::npos);
    // The device handed back by the gesture comes from the model, and the name in the log line is
    // as plain as the one in the menu.
    presentation->actions().deconnecter(*presentation->appareilRelie());
    EXPECT_EQ(lines("interface : « Disconnect »"), Strings{"interface : « Disconnect » pour " + name});
}

TEST_F(RaccordMacRefresh, APresentationGoneLeavesOnlyTheWifiCopyUpdated) {
    start();
    // The bridge must not keep the presentation alive. Both kinds of refresh then run without it:
    // the peer list brings the Wi-Fi one and the state the main one.
    presentation.reset();
    monitor->updateKnownPeers({KnownPeer{"K", "Tab", DeviceType::ipad}});
    monitor->updateState(SessionState::searching());
    run();
    // The Wi-Fi lists are held by the bridge itself, so they can still be read, and updated, with
    // no presentation left.
    EXPECT_EQ(bridge->wifi().appareilsConnus().size(), 1u);
}

} // namespace
} // namespace kestrion::test
