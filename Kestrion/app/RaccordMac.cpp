/*
 * Carries the engine's state into the presentation model and the user's gestures back to the
 * engine. Announcements from the monitor and the permissions only post a refresh to the main
 * executor; the refresh then reads the current values and writes the model. Wi-Fi facts pass
 * through wifi_ first, from which the menu row and the lists are derived. The step, the sign and
 * the journal summary depend on what the menu refresh wrote just before, so the order inside
 * actualiser matters. The "Open at login" setting runs both ways, between the model, the stored
 * defaults and the system's login item.
 */
#include "Kestrion/app/RaccordMac.h"

#include "Kestrion/measurement/HostTelemetry.h"
#include "platform/login/XdgAutostartItem.h"

#ifndef KESTRION_SUPPORT_HOST
#define KESTRION_SUPPORT_HOST ""
#endif

namespace kestrion {

namespace {

using Case = SessionState::Case;

AppareilPresente depuisPair(const PeerInfo& peer) { return {peer.id, peer.name, typeAppareil(peer.kind)}; }

// A paired screen without a stored name is named after its kind.
AppareilPresente depuisJumele(const KnownPeer& peer) {
    TypeAppareil type = typeAppareil(peer.kind);
    std::string nom = peer.name;
    // Any type other than iphone falls back to "iPad".
    if (nom.empty()) nom = type == TypeAppareil::iphone ? "iPhone" : "iPad";
    return {peer.id, std::move(nom), type};
}

// Keeps the order and any duplicates of the source list; presenterWifi compares such lists
// position by position.
std::vector<AppareilPresente> depuisJumeles(const std::vector<KnownPeer>& peers) {
    std::vector<AppareilPresente> out;
    out.reserve(peers.size());
    for (const auto& peer : peers) out.push_back(depuisJumele(peer));
    return out;
}

// The bridge's own reporter unless one is given.
class MesureHote final : public TelemetryReporter {
public:
    explicit MesureHote(UserDefaults& defaults) : telemetry_(defaults) {}
    void update(const SessionState& state, PermissionState screenRecording, PermissionState input,
                bool displayRequested, bool displayFailed) override {
        telemetry_.update(state, screenRecording, input, displayRequested, displayFailed);
    }

private:
    HostTelemetry telemetry_;
};

// A link is enough here, without a session: the connected device and the plugged-in screen need
// only that, while the session menu asks for inSession.
bool estRelie(const SessionState& state) { return state.is(Case::linked) || state.is(Case::inSession); }

// False when there is no step at all. The refreshes use it to withdraw only the step they are
// responsible for and leave another one standing.
bool etapeEst(const PresentationMac& p, EtapeInstallation::Cas cas) {
    const auto& etape = p.etapeInstallation();
    return etape && etape->cas == cas;
}

// Every status but enabled reads as off, so an entry still waiting for approval is "désactivé"
// too.
std::string activeOuNon(LoginItemStatus status) { return status == LoginItemStatus::enabled ? "activé" : "désactivé"; }

} // namespace

// The bridge must be owned by a shared_ptr before demarrer runs, because weak_from_this feeds the
// subscriptions and the action closures; inside the constructor it would still be empty.
std::shared_ptr<RaccordMac> RaccordMac::create(std::weak_ptr<PresentationMac> presentation,
                                               Environnement environnement) {
    return std::shared_ptr<RaccordMac>(new RaccordMac(std::move(presentation), std::move(environnement)));
}

// The references are taken from environnement_, not from the parameter, which has been moved from
// by then; environnement_ must therefore be declared ahead of them in the class. main and journal
// are dereferenced at once and may not be null; the other optional parts get their defaults in the
// body.
RaccordMac::RaccordMac(std::weak_ptr<PresentationMac> presentation, Environnement environnement)
    : presentation_(std::move(presentation)), environnement_(std::move(environnement)), main_(*environnement_.main),
      defaults_(environnement_.defaults ? *environnement_.defaults : standardDefaults()),
      journal_(*environnement_.journal), ouverture_(environnement_.ouverture) {
    if (!ouverture_) ouverture_ = std::make_shared<XdgAutostartItem>(autostartEntryPath(), runningProgram());
    if (!environnement_.adresseSupport) environnement_.adresseSupport = adresseSupportDuBuild();
    if (!environnement_.mesure) environnement_.mesure = std::make_shared<MesureHote>(defaults_);
    // A flag that was never stored counts as an unfinished installation.
    installationFinie_ = defaults_.boolean(installationFinieKey).value_or(false);
}

// The closures hold the launcher weakly, so the environment does not keep it alive through them.
// main and journal are plain pointers: whoever builds the bridge must keep both objects alive for
// as long as it is used.
RaccordMac::Environnement RaccordMac::environnementDuLanceur(const std::shared_ptr<EngineLauncher>& lanceur,
                                                             MainExecutor& main) {
    Environnement e;
    e.main = &main;
    e.monitor = lanceur->monitor();
    e.permissions = lanceur->permissions();
    e.journal = &lanceur->journal();
    std::weak_ptr<EngineLauncher> weak = lanceur;
    // The engine is asked of the launcher when this function is called, not captured here, so the
    // caller gets whichever engine the launcher has at that moment, or null once the launcher is
    // gone.
    e.moteur = std::make_shared<HostEngineOperations>([weak]() -> std::shared_ptr<HostEngine> {
        auto l = weak.lock();
        return l ? l->engine() : nullptr;
    });
    e.demarrerMoteur = [weak] {
        if (auto l = weak.lock()) l->start();
    };
    e.wifiActive = [weak] {
        auto l = weak.lock();
        return l && l->wifiEnabled();
    };
    return e;
}

// An empty host gives an empty address rather than a scheme and a path with nothing between them.
std::string RaccordMac::adresseSupportDuBuild() {
    std::string host = KESTRION_SUPPORT_HOST;
    return host.empty() ? std::string() : "https://" + host + "/support";
}

std::string RaccordMac::texteStatut(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::notRegistered: return "non enregistré";
    case LoginItemStatus::enabled: return "activé";
    case LoginItemStatus::requiresApproval: return "en attente d'accord dans Réglages Système";
    case LoginItemStatus::notFound: return "introuvable (l'app n'est pas à un endroit que macOS accepte ?)";
    }
    return "inconnu";
}

void RaccordMac::ecrire(const std::string& ligne) { journal_.write(ligne); }

// The announced value is ignored. If two announcements arrive before the event loop turns, two
// refreshes run and both read the latest state. The executor is captured as a plain pointer, so it
// must outlive the subscriptions; the bridge is captured weakly, so a task posted before its end
// does nothing.
template <typename Publisher> void RaccordMac::suivre(const Publisher& publisher, void (RaccordMac::*refresh)()) {
    std::weak_ptr<RaccordMac> weak = weak_from_this();
    MainExecutor* main = &main_;
    // The publisher announces a value before storing it: the refresh runs later and reads.
    abonnements_.push_back(publisher.subscribe([weak, main, refresh](const auto&) {
        main->post([weak, refresh] {
            if (auto self = weak.lock()) ((*self).*refresh)();
        });
    }));
}

// Subscriptions come before the engine starts, so that changes caused by the start are heard, and
// the closing actualiser fills the model without waiting for an announcement. Call it once: a
// second call would add a second set of subscriptions and double each refresh.
void RaccordMac::demarrer() {
    assertOnMain();
    brancherActions();
    suivreOuvertureAuDemarrage();
    const SessionMonitor& m = *environnement_.monitor;
    suivre(m.statePublisher(), &RaccordMac::actualiser);
    suivre(m.peerPublisher(), &RaccordMac::actualiser);
    suivre(m.displaySizePublisher(), &RaccordMac::actualiser);
    suivre(m.displayModePublisher(), &RaccordMac::actualiser);
    // These sources affect only the Wi-Fi row and lists, so they take the shorter refresh. The
    // sources that can change the session menu, the step or the sign go to actualiser, which
    // begins with the Wi-Fi refresh anyway.
    suivre(m.wifiSetupPublisher(), &RaccordMac::actualiserWifi);
    suivre(m.knownPeersPublisher(), &RaccordMac::actualiserWifi);
    suivre(m.screenKeepsKeyPublisher(), &RaccordMac::actualiserWifi);
    suivre(m.needsCablePublisher(), &RaccordMac::actualiserWifi);
    suivre(m.seenUnpairedPublisher(), &RaccordMac::actualiserWifi);
    suivre(m.reachableOnWifiPublisher(), &RaccordMac::actualiserWifi);
    suivre(m.forgetFailurePublisher(), &RaccordMac::actualiserWifi);
    suivre(m.displayRequestedPublisher(), &RaccordMac::actualiser);
    suivre(m.displayFailurePublisher(), &RaccordMac::actualiser);
    suivre(environnement_.permissions->screenRecording(), &RaccordMac::actualiser);
    suivre(environnement_.permissions->input(), &RaccordMac::actualiser);
    if (environnement_.demarrerMoteur) environnement_.demarrerMoteur();
    actualiser();
}

void RaccordMac::brancherActions() {
    assertOnMain();
    auto p = presentation_.lock();
    if (!p) return;
    std::weak_ptr<RaccordMac> weak = weak_from_this();
    // Copies the current actions, replaces one field and writes the whole back, so closures
    // installed by someone else in other fields survive. Each write notifies the readers of the
    // actions, as that property notifies on every write.
    auto change = [&](auto install) {
        ActionsMac actions = p->actions();
        install(actions);
        p->setActions(std::move(actions));
    };
    // Each closure holds the bridge weakly and does nothing once it is gone.
    auto avecAppareil = [weak](void (RaccordMac::*handler)(const AppareilPresente&)) {
        return [weak, handler](const AppareilPresente& a) {
            if (auto self = weak.lock()) ((*self).*handler)(a);
        };
    };
    auto sans = [weak](void (RaccordMac::*handler)()) {
        return [weak, handler] {
            if (auto self = weak.lock()) ((*self).*handler)();
        };
    };
    change([&](ActionsMac& a) { a.deconnecter = avecAppareil(&RaccordMac::deconnecter); });
    change([&](ActionsMac& a) {
        a.changerMode = [weak](const AppareilPresente& d, ModeAffichage m) {
            if (auto self = weak.lock()) self->changerMode(d, m);
        };
    });
    change([&](ActionsMac& a) {
        a.changerTaille = [weak](const AppareilPresente& d, TailleAffichage t) {
            if (auto self = weak.lock()) self->changerTaille(d, t);
        };
    });
    change([&](ActionsMac& a) {
        a.changerSon = [weak](const AppareilPresente& d, bool v) {
            if (auto self = weak.lock()) self->changerSon(d, v);
        };
    });
    change([&](ActionsMac& a) { a.autoriserWiFi = avecAppareil(&RaccordMac::autoriserWiFi); });
    change([&](ActionsMac& a) { a.menuFerme = sans(&RaccordMac::menuFerme); });
    // The update closures reach the controller even when the bridge is gone.
    std::function<void()> verifier = environnement_.verifierMisesAJour;
    change([&](ActionsMac& a) {
        // With the bridge alive the gesture is journalled and then forwarded; without it the
        // captured function is called directly. An empty function is accepted on both routes.
        a.mettreAJour = [weak, verifier] {
            if (auto self = weak.lock()) self->mettreAJour();
            else if (verifier) verifier();
        };
    });
    change([&](ActionsMac& a) { a.menuOuvert = sans(&RaccordMac::menuOuvert); });
    change([&](ActionsMac& a) { a.aide = sans(&RaccordMac::aide); });
    change([&](ActionsMac& a) { a.autorisationEcranDemandee = sans(&RaccordMac::autorisationEcranDemandee); });
    change([&](ActionsMac& a) { a.quitterEtRouvrir = sans(&RaccordMac::quitterEtRouvrir); });
    change([&](ActionsMac& a) { a.plusTard = sans(&RaccordMac::plusTard); });
    change([&](ActionsMac& a) { a.installationTerminee = sans(&RaccordMac::installationTerminee); });
    change([&](ActionsMac& a) {
        a.installationFermee = [weak](const EtapeInstallation& e) {
            if (auto self = weak.lock()) self->installationFermee(e);
        };
    });
    change([&](ActionsMac& a) {
        a.verifierMisesAJour = [weak, verifier] {
            if (auto self = weak.lock()) self->verifierMisesAJour();
            else if (verifier) verifier();
        };
    });
    change([&](ActionsMac& a) { a.oublier = avecAppareil(&RaccordMac::oublier); });
}

// The order is binding. wifi_ is filled first because the menu without a device lists its
// reachable screens. The menu comes before the second presenterWifi, which looks up the session in
// it, and before the steps, which read appareilRelie. The summary comes last, when everything it
// describes has been written.
void RaccordMac::actualiser() {
    assertOnMain();
    actualiserWifi();
    auto p = presentation_.lock();
    if (!p) return;
    const SessionMonitor& m = *environnement_.monitor;
    // Taken by value, so the menu, the steps and the telemetry of one pass all judge the same
    // state.
    const SessionState state = m.state();
    std::optional<AppareilPresente> appareil;
    if (m.peer()) appareil = depuisPair(*m.peer());

    actualiserMenu(*p, state, appareil);
    presenterWifi();
    actualiserSigne(*p);
    actualiserEtapes(*p, state, appareil);
    actualiserMesure(state);
    ecrireResume(*p);
}

void RaccordMac::actualiserMenu(PresentationMac& p, const SessionState& state,
                                const std::optional<AppareilPresente>& appareil) {
    const SessionMonitor& m = *environnement_.monitor;
    // Cleared without a link even if the monitor still holds a peer. When linked but not yet in
    // session, the device is set here while the menu below still says there is none.
    p.setAppareilRelie(estRelie(state) ? appareil : std::nullopt);

    if (!state.is(Case::inSession)) {
        p.setEtatMenu(EtatMenu::aucunAppareil(depuisJumeles(wifi_.pretsEnWifi())));
    } else if (appareil) {
        AppareilEnSession enSession;
        enSession.appareil = *appareil;
        // Any link kind other than wifi is presented as cable, which is also what makes the Wi-Fi
        // row possible in ligneWiFiCourante.
        enSession.lien = state.linkKind() == LinkKind::wifi ? LienAppareil::wifi : LienAppareil::cable;
        enSession.mode = modeAffichage(m.displayMode());
        enSession.taille = tailleAffichage(m.displaySize());
        // Constantly off: changerSon only journals the choice and passes nothing to the engine.
        enSession.sonDuMac = false;
        p.setEtatMenu(EtatMenu::session(std::move(enSession)));
    }
    // In session without a peer: the menu stays as it was rather than show no device.
}

// Acts only when failure turns on or off, so repeated refreshes write one journal line per change.
// A new reason arriving while the failure lasts is not journalled. The reason is dereferenced only
// in the branch where echec has shown it to exist.
void RaccordMac::actualiserSigne(PresentationMac& p) {
    const SessionMonitor& m = *environnement_.monitor;
    const bool echec = m.displayFailure().has_value();
    if (p.affichageEnEchec() == echec) return;
    p.setAffichageEnEchec(echec);
    ecrire(echec ? "raccord : signe « problème », l'affichage a échoué (" + *m.displayFailure() + ")"
                 : std::string("raccord : signe rendu, l'échec d'affichage est passé"));
}

void RaccordMac::actualiserEtapes(PresentationMac& p, const SessionState& state,
                                  const std::optional<AppareilPresente>& appareil) {
    const SessionMonitor& m = *environnement_.monitor;
    // Detects the start of a request, so the comparison must precede the update of
    // affichageDemande_. With that flag false, two passes that both see a request give true and
    // then false; it takes a pass without a request to make the next one new again.
    const bool nouvelleDemande = m.displayRequested() && !affichageDemande_;
    affichageDemande_ = m.displayRequested();
    // The screen step goes first: if it takes the single step slot, the touch step below finds it
    // occupied and waits for a later refresh.
    actualiserEtapeEcran(p, appareil, nouvelleDemande);
    actualiserEtapeToucher(p, state);
}

// Decides the installation step from the screen recording permission. The model holds one step at
// a time, so a new one is set only when the slot is empty, and a step belonging to another matter
// is not overwritten.
void RaccordMac::actualiserEtapeEcran(PresentationMac& p, const std::optional<AppareilPresente>& appareil,
                                      bool nouvelleDemande) {
    const SessionMonitor& m = *environnement_.monitor;
    HostPermissions& permissions = *environnement_.permissions;
    // Read once for the whole switch. A change found by the recheck below does not alter the
    // branch taken in this pass; the permission's own subscription brings it in a later one.
    const PermissionState ecran = permissions.screenRecording().value();
    switch (ecran) {
    case PermissionState::granted:
        p.setAutorisationEcranRetiree(false);
        p.setAppareilEnAttente(std::nullopt);
        if (etapeEst(p, EtapeInstallation::Cas::autoriserEcran)) p.setEtapeInstallation(std::nullopt);
        // With the permission just granted, no device linked and the installation unfinished, one
        // pass clears autoriserEcran above and puts pret in its place. If a device is already
        // linked, the installation ends instead, without a gesture, and a pret step still showing
        // is withdrawn.
        if (!installationFinie_) {
            if (p.appareilRelie()) {
                terminerInstallation("un appareil est relié", false);
                if (etapeEst(p, EtapeInstallation::Cas::pret)) p.setEtapeInstallation(std::nullopt);
            } else if (!p.etapeInstallation()) {
                p.setEtapeInstallation(EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable));
            }
        }
        break;
    case PermissionState::revoked:
        // No step is stored here: etapeAffichee derives the withdrawn-permission step from this
        // flag, so the stored step is still there when the flag goes back.
        p.setAutorisationEcranRetiree(true);
        // A waiting device is named only while a display is requested; otherwise the field is
        // emptied.
        p.setAppareilEnAttente(m.displayRequested() ? appareil : std::nullopt);
        break;
    case PermissionState::unknown:
    case PermissionState::denied:
        p.setAutorisationEcranRetiree(false);
        // A fresh request overrides an earlier closing of this step: clearing g2Fermee_ lets the
        // condition below offer it again. A request that merely continues leaves the user's
        // closing in force.
        if (nouvelleDemande) {
            g2Fermee_ = false;
            permissions.recheck("nouvelle demande d'affichage");
        }
        // Once the installation is finished, the step appears only for a requested display; before
        // that it appears even without one. In both cases it needs an empty slot and must not have
        // been closed since the last new request.
        if (!p.etapeInstallation() && !g2Fermee_ && (!installationFinie_ || m.displayRequested())) {
            p.setEtapeInstallation(EtapeInstallation::autoriserEcran());
            // The system is asked directly only while the answer is unknown. After a denial, or
            // before any request, the step is shown alone and the user's button makes the request.
            if (m.displayRequested() && ecran == PermissionState::unknown) permissions.requestScreenRecording();
        }
        break;
    }
}

// Offers the touch permission at most once per session. toucherPropose_ is set only when the step
// is really shown, so an occupied slot postpones the offer instead of using it up; leaving the
// session resets the flag and withdraws the step.
void RaccordMac::actualiserEtapeToucher(PresentationMac& p, const SessionState& state) {
    HostPermissions& permissions = *environnement_.permissions;
    const PermissionState entree = permissions.input().value();
    if (state.is(Case::inSession)) {
        if (entree != PermissionState::granted && !toucherPropose_ && !p.etapeInstallation()) {
            toucherPropose_ = true;
            p.setEtapeInstallation(EtapeInstallation::toucher());
            permissions.requestInput();
        }
    } else {
        toucherPropose_ = false;
        if (etapeEst(p, EtapeInstallation::Cas::toucher)) p.setEtapeInstallation(std::nullopt);
    }
    // Read again rather than taken from entree, so that a grant obtained during requestInput
    // already closes the step in this pass.
    if (permissions.input().value() == PermissionState::granted && etapeEst(p, EtapeInstallation::Cas::toucher))
        p.setEtapeInstallation(std::nullopt);
}

// Fed on each full refresh, changed or not; a refresh of Wi-Fi alone does not reach it.
void RaccordMac::actualiserMesure(const SessionState& state) {
    const SessionMonitor& m = *environnement_.monitor;
    const HostPermissions& permissions = *environnement_.permissions;
    environnement_.mesure->update(state, permissions.screenRecording().value(), permissions.input().value(),
                                  m.displayRequested(), m.displayFailure().has_value());
}

void RaccordMac::ecrireResume(const PresentationMac& p) {
    const SessionMonitor& m = *environnement_.monitor;
    const HostPermissions& permissions = *environnement_.permissions;
    std::string resume = "menu " + std::string(code(p.menuAffiche().cas()));
    if (const auto* session = p.etatMenu().siSession()) {
        resume += " (" + std::string(libelle(session->appareil.mode)) + ", " +
                  std::string(libelle(session->appareil.taille)) + ")";
    }
    resume += ", fenêtre " + std::string(code(p.etapeAffichee())) + ", signe " + std::string(rawValue(p.signe()));
    // Only the menu, the step and the sign are compared. The engine state, device name and
    // permissions added below give context, and a change in them alone writes nothing.
    if (resume == dernierEcran_) return;
    dernierEcran_ = resume;
    ecrire("interface : " + resume + " (moteur " + m.state().label() + ", appareil " +
           (m.peer() ? m.peer()->name : std::string("aucun")) + ", écran " +
           std::string(rawValue(permissions.screenRecording().value())) + ", toucher " +
           std::string(rawValue(permissions.input().value())) + ")");
}

// wifi_ belongs to the bridge and stores these closures, so a strong pointer in them would be a
// cycle that keeps the bridge alive. Installing them again on each Wi-Fi refresh simply replaces
// them with equivalent ones.
void RaccordMac::installerFermetures() {
    std::weak_ptr<RaccordMac> weak = weak_from_this();
    wifi_.setOuvrirLeWifi([weak](const std::string& id) {
        auto self = weak.lock();
        if (!self) return;
        self->ecrire("interface : geste « ouvrir le Wi-Fi pour cet écran »");
        self->environnement_.moteur->openWifiByCable(id);
    });
    wifi_.setFinVue([weak] {
        if (auto self = weak.lock()) self->environnement_.moteur->acknowledgeWifiSetupEnd();
    });
}

// Copies the monitor's Wi-Fi facts into wifi_ and only then presents them, since presenterWifi
// reads wifi_ and not the monitor.
void RaccordMac::actualiserWifi() {
    assertOnMain();
    installerFermetures();
    const SessionMonitor& m = *environnement_.monitor;
    const SessionState& state = m.state();
    std::optional<EtatWifi::EcranBranche> branche;
    // A missing wifiActive function counts as Wi-Fi being off.
    const bool wifiActive = environnement_.wifiActive && environnement_.wifiActive();
    // A screen counts as plugged in only when it is linked by cable, Wi-Fi is enabled and the peer
    // is known. Otherwise branche stays empty, which clears the previous screen and removes the
    // Wi-Fi row.
    if (estRelie(state) && state.linkKind() == LinkKind::cable && wifiActive && m.peer()) {
        const PeerInfo& peer = *m.peer();
        bool connu = false;
        for (const auto& k : m.knownPeers())
            if (k.id == peer.id) connu = true;
        // Both sides must agree on the pairing: the peer is among the known ones here, and the
        // screen has not answered that it lacks the key. Only an explicit false counts against it;
        // a known peer with that answer is shown as never authorised.
        branche = EtatWifi::EcranBranche{peer, connu && m.screenKeepsKey() != false};
    }
    wifi_.setEcranBranche(std::move(branche));
    wifi_.setOuverture(m.wifiSetup());
    wifi_.setAppareilsConnus(m.knownPeers());
    wifi_.setARebrancher(m.needsCable());
    wifi_.setVusSansJumelage(m.seenUnpaired());
    wifi_.setPretsEnWifi(m.reachableOnWifi());
    // Compared before storing, so a refusal is journalled once and not on each refresh. The end of
    // a refusal is stored without a line.
    if (m.forgetFailure() != wifi_.oubliRefuse()) {
        wifi_.setOubliRefuse(m.forgetFailure());
        if (m.forgetFailure())
            ecrire("Wi-Fi : « Forget » refusé par le trousseau pour " + *m.forgetFailure() +
                   " (aucun écran ne le dit)");
    }
    presenterWifi();
}

// Derives the Wi-Fi row of the session menu, or nothing when the menu shows no cable session. It
// rests on both the menu and wifi_, so it is right only after both have been refreshed.
std::optional<LigneWiFi> RaccordMac::ligneWiFiCourante() const {
    assertOnMain();
    auto p = presentation_.lock();
    if (!p) return std::nullopt;
    const auto* session = p->etatMenu().siSession();
    if (!session || session->appareil.lien != LienAppareil::cable) return std::nullopt;
    const auto& branche = wifi_.ecranBranche();
    // At the start of actualiser, wifi_ may already hold a new screen while the menu still shows
    // the previous one. The differing ids hide the row until the menu has been rewritten and
    // presenterWifi runs again.
    if (!branche || branche->ecran.id != session->appareil.id()) return std::nullopt;
    const LigneWiFi base = branche->dejaJumele ? LigneWiFi::dejaAutorise : LigneWiFi::jamaisAutorise;
    const WifiSetup& ouverture = wifi_.ouverture();
    // An opening that concerns another screen, or none, does not touch this row, which then shows
    // just whether the pairing exists.
    if (!ouverture.peer() || ouverture.peer()->id != branche->ecran.id) return base;
    switch (ouverture.which()) {
    case WifiSetup::Case::inProgress: return LigneWiFi::enCours;
    case WifiSetup::Case::waitingForScreen: return LigneWiFi::attendLAppareil;
    case WifiSetup::Case::ready: return LigneWiFi::fait;
    case WifiSetup::Case::refused:
        // Only declined means that the user said no on the device; any other refusal is shown as a
        // failure.
        return ouverture.refusal() == WifiSetupRefusal::declined ? LigneWiFi::refuseSurAppareil : LigneWiFi::echec;
    // These cases have no wording of their own in the row, which returns to its resting state.
    case WifiSetup::Case::replaceRequested:
    case WifiSetup::Case::storedHere:
    case WifiSetup::Case::failed:
    case WifiSetup::Case::idle: return base;
    }
    return base;
}

void RaccordMac::presenterWifi() {
    assertOnMain();
    auto p = presentation_.lock();
    if (!p) return;
    // Refreshes the reachable screens only in a menu that already shows no device. A session menu
    // is left to actualiserMenu.
    if (p->etatMenu().siAucunAppareil()) p->setEtatMenu(EtatMenu::aucunAppareil(depuisJumeles(wifi_.pretsEnWifi())));

    const auto ligne = ligneWiFiCourante();
    // The comparison keeps the journal to one line per change, although presenterWifi runs twice
    // in a full refresh.
    if (ligne != p->ligneWiFi()) {
        p->setLigneWiFi(ligne);
        std::string texte = "interface : ligne « Wi-Fi » du menu de session : ";
        texte += ligne ? std::string(nomCas(*ligne)) : std::string("aucune");
        const WifiSetup& ouverture = wifi_.ouverture();
        if (ouverture.is(WifiSetup::Case::refused) && ouverture.refusal())
            texte += " (" + std::string(rawValue(*ouverture.refusal())) + ")";
        ecrire(texte);
    }

    auto aRebrancher = depuisJumeles(wifi_.aRebrancher());
    // Counted before the move, after which the vector's size can no longer be relied on; the
    // summary below needs the number.
    const std::size_t nombreARebrancher = aRebrancher.size();
    p->setARebrancher(std::move(aRebrancher));

    std::vector<AppareilPresente> vus;
    // Unpaired screens keep their name as received, even empty; the fallback to a name by kind
    // applies to paired ones only.
    for (const auto& peer : wifi_.vusSansJumelage()) vus.push_back(depuisPair(peer));
    const std::size_t nombreVus = vus.size();
    p->setVusSansAutorisation(std::move(vus));

    const auto autorises = depuisJumeles(wifi_.appareilsConnus());
    ReglagesPresentation& reglages = p->reglages();
    const auto& jumeles = reglages.jumelesWiFi();
    // The settings list is replaced only when an id or a name differs at some position, so a mere
    // change of order also replaces it. With 2 entries against 3, pareil starts false and the loop
    // never runs, which keeps the indexing within both lists.
    bool pareil = jumeles.size() == autorises.size();
    for (std::size_t i = 0; pareil && i < autorises.size(); ++i)
        pareil = jumeles[i].id == autorises[i].id && jumeles[i].nom == autorises[i].nom;
    if (!pareil) {
        std::vector<ReglagesPresentation::AppareilJumele> liste;
        for (const auto& a : autorises) liste.push_back({a.id, a.nom, std::nullopt});
        reglages.setJumelesWiFi(std::move(liste));
    }

    std::string resume = "prêts " + std::to_string(wifi_.pretsEnWifi().size()) + ", à rebrancher " +
                         std::to_string(nombreARebrancher) + ", vus sans autorisation " + std::to_string(nombreVus) +
                         ", autorisés " + std::to_string(autorises.size());
    // Only the four counts are compared: one reachable screen replaced by another leaves the text
    // equal and writes no line.
    if (resume != dernieresListes_) {
        dernieresListes_ = resume;
        ecrire("interface : Wi-Fi, " + resume);
    }
}

// Gestures.

void RaccordMac::deconnecter(const AppareilPresente& appareil) {
    assertOnMain();
    ecrire("interface : « Disconnect » pour " + appareil.nom);
    // The device serves the journal line only; the engine is told to stop its display without an
    // id.
    environnement_.moteur->stopDisplayFromMac();
}

void RaccordMac::changerMode(const AppareilPresente& appareil, ModeAffichage mode) {
    assertOnMain();
    ecrire("interface : mode " + std::string(libelle(mode)) + " choisi pour " + appareil.nom);
    // The model is not written here. The menu shows the new mode once the monitor announces it and
    // actualiser reads it back.
    environnement_.moteur->choose(displayModeRequest(mode), std::nullopt);
}

void RaccordMac::changerTaille(const AppareilPresente& appareil, TailleAffichage taille) {
    assertOnMain();
    ecrire("interface : taille « " + std::string(libelle(taille)) + " » choisie pour " + appareil.nom);
    // The size is stored as a preference besides being sent to the engine; changerMode stores
    // nothing.
    defaults_.set(tailleKey, std::string(nomStocke(taille)));
    environnement_.moteur->choose(std::nullopt, displaySize(taille));
}

void RaccordMac::changerSon(const AppareilPresente&, bool valeur) {
    assertOnMain();
    ecrire(std::string("interface : son du Mac ") + (valeur ? "true" : "false") + ", non servi par le moteur");
}

void RaccordMac::autoriserWiFi(const AppareilPresente& appareil) {
    assertOnMain();
    ecrire("interface : ligne « Wi-Fi », bouton pour " + appareil.nom);
    // Installed by installerFermetures, hence empty before the first Wi-Fi refresh. It leads to
    // openWifiByCable with this id.
    auto ouvrir = wifi_.ouvrirLeWifi();
    if (ouvrir) ouvrir(appareil.id);
}

void RaccordMac::menuFerme() {
    assertOnMain();
    const WifiSetup& ouverture = wifi_.ouverture();
    // Only an outcome the row can show as final, ready or refused, is acknowledged. Closing the
    // menu while the opening is in progress or waiting for the screen acknowledges nothing.
    if (!ouverture.is(WifiSetup::Case::ready) && !ouverture.is(WifiSetup::Case::refused)) return;
    ecrire("interface : menu fermé, la fin de l'ouverture du Wi-Fi a été vue");
    auto fin = wifi_.finVue();
    if (fin) fin();
}

void RaccordMac::mettreAJour() {
    assertOnMain();
    ecrire("interface : « Update available… »");
    if (environnement_.verifierMisesAJour) environnement_.verifierMisesAJour();
}

void RaccordMac::verifierMisesAJour() {
    assertOnMain();
    ecrire("interface : « Check for updates »");
    if (environnement_.verifierMisesAJour) environnement_.verifierMisesAJour();
}

void RaccordMac::menuOuvert() {
    assertOnMain();
    ecrire("interface : menu ouvert, l'iPad est cherché tout de suite");
    environnement_.moteur->searchNow();
}

void RaccordMac::aide() {
    assertOnMain();
    // The constructor has filled in a missing address, so there is a value to dereference, though
    // its text may be empty.
    const std::string& adresse = *environnement_.adresseSupport;
    ecrire("interface : « Help », ouverture de " + adresse);
    // Only a secure web address goes to the desktop; anything else opens nothing.
    if (environnement_.navigateur && isSecureWebAddress(adresse)) environnement_.navigateur->open(adresse);
}

void RaccordMac::autorisationEcranDemandee() {
    assertOnMain();
    ecrire("interface : « Open System Settings » (G2), demande de macOS");
    // The answer does not come back here: the permission's publisher announces it, and actualiser
    // then moves the step on.
    environnement_.permissions->requestScreenRecording();
}

void RaccordMac::quitterEtRouvrir() {
    assertOnMain();
    ecrire("interface : « Quit and reopen » (G3), sans effet : la relance n'est pas exigée");
    if (auto p = presentation_.lock()) p->setEtapeInstallation(std::nullopt);
}

void RaccordMac::plusTard() {
    assertOnMain();
    ecrire("interface : G4 fermée (« Later »)");
}

void RaccordMac::installationTerminee() {
    assertOnMain();
    // Counts as the user's gesture, which is what allows the login item to be registered.
    terminerInstallation("G5 fermée (« Done » ou ses feux)", true);
}

void RaccordMac::installationFermee(const EtapeInstallation& etape) {
    assertOnMain();
    ecrire("interface : fenêtre d'installation fermée à l'étape " + std::string(code(etape.cas)));
    // Keeps the refresh from offering this step again until a new display request clears the flag.
    // Closing any other step leaves no such mark.
    if (etape.est(EtapeInstallation::Cas::autoriserEcran)) g2Fermee_ = true;
}

void RaccordMac::oublier(const AppareilPresente& appareil) {
    assertOnMain();
    ecrire("interface : « Forget » pour " + appareil.nom);
    // If the key cannot be removed, the monitor's forgetFailure reports it and actualiserWifi
    // journals it.
    environnement_.moteur->forget(appareil.id);
}

// Open at login.

void RaccordMac::suivreOuvertureAuDemarrage() {
    assertOnMain();
    // Until the installation is finished the stored value is only a wish, true by default, as
    // nothing is registered yet. Afterwards the system's entry decides: a stored true with the
    // status notRegistered gives false.
    bool valeur = defaults_.boolean(ouvrirAuDemarrageKey).value_or(true);
    if (installationFinie_) valeur = ouverture_->status() == LoginItemStatus::enabled;
    noterOuvertureAuDemarrage(valeur);
    // Armed after the value has been noted, so the bridge's own first write does not set off its
    // observer.
    observerReglageOuverture();
    if (environnement_.premierPlan) {
        std::weak_ptr<RaccordMac> weak = weak_from_this();
        MainExecutor* main = &main_;
        premierPlan_ = environnement_.premierPlan->subscribe([weak, main] {
            main->post([weak] {
                if (auto self = weak.lock()) self->retourAuPremierPlan();
            });
        });
    }
}

// Brings the remembered value, the defaults and the model into line. ouvertureConnue_ is set
// before the model is written: if that write wakes the observer, reglageOuvertureChange finds no
// difference and neither journals nor applies it as a user's choice.
void RaccordMac::noterOuvertureAuDemarrage(bool valeur) {
    assertOnMain();
    ouvertureConnue_ = valeur;
    defaults_.set(ouvrirAuDemarrageKey, valeur);
    if (auto p = presentation_.lock()) {
        if (p->reglages().ouvrirAuDemarrage() != valeur) p->reglages().setOuvrirAuDemarrage(valeur);
    }
}

void RaccordMac::observerReglageOuverture() {
    assertOnMain();
    auto p = presentation_.lock();
    if (!p) return;
    std::weak_ptr<RaccordMac> weak = weak_from_this();
    std::weak_ptr<ReglagesPresentation> reglages = p->reglagesPartages();
    MainExecutor* main = &main_;
    // A tracking fires once, so reglageOuvertureChange arms a new one each time. The token must
    // stay in suiviReglage_, as dropping it would disarm the handler. The handler only posts,
    // which lets the write that triggered it finish before the login item is touched.
    suiviReglage_ = withObservationTracking(
        [reglages] {
            if (auto r = reglages.lock()) (void)r->ouvrirAuDemarrage();
        },
        [weak, main] {
            main->post([weak] {
                if (auto self = weak.lock()) self->reglageOuvertureChange();
            });
        });
}

void RaccordMac::reglageOuvertureChange() {
    assertOnMain();
    auto p = presentation_.lock();
    if (!p) return;
    // Reads the value as it stands now, not the one that fired the tracking. If the user unticks
    // and ticks again before this task runs, it equals ouvertureConnue_ and nothing is applied.
    const bool valeur = p->reglages().ouvrirAuDemarrage();
    if (valeur != ouvertureConnue_) {
        ouvertureConnue_ = valeur;
        defaults_.set(ouvrirAuDemarrageKey, valeur);
        ecrire(std::string("réglage : « Open at login » ") + (valeur ? "coché" : "décoché"));
        // Before the end of the installation the choice is only stored; terminerInstallation
        // applies it if the user's gesture ends the installation.
        if (installationFinie_) appliquerOuvertureAuDemarrage();
    }
    // Armed again whether or not the value differed, and only after the change is applied, since
    // applying it may write the setting itself and would otherwise set off the new tracking.
    observerReglageOuverture();
}

// Brings the system's login item to the wished state and then lets the real state win. If the wish
// is true but registration fails and the status stays notRegistered, actif is false and the
// setting is unticked again.
void RaccordMac::appliquerOuvertureAuDemarrage() {
    assertOnMain();
    auto p = presentation_.lock();
    if (!p) return;
    const bool voulu = p->reglages().ouvrirAuDemarrage();
    const LoginItemStatus avant = ouverture_->status();
    if (voulu && avant != LoginItemStatus::enabled) {
        if (auto erreur = ouverture_->registerItem())
            ecrire("ouverture au démarrage : échec de l'enregistrement (" + *erreur + ")");
    } else if (!voulu && avant == LoginItemStatus::enabled) {
        if (auto erreur = ouverture_->unregisterItem())
            ecrire("ouverture au démarrage : échec du retrait (" + *erreur + ")");
    }
    const LoginItemStatus apres = ouverture_->status();
    ecrire(std::string("ouverture au démarrage : ") + (voulu ? "enregistrement" : "retrait") + " demandé, état réel " +
           texteStatut(apres));
    // An entry awaiting approval is not yet enabled, so the setting goes back to off below even as
    // the system settings open. relireOuvertureAuDemarrage ticks it once the approval is seen.
    if (apres == LoginItemStatus::requiresApproval && voulu) ouverture_->openSettings();
    const bool actif = apres == LoginItemStatus::enabled;
    if (voulu != actif) noterOuvertureAuDemarrage(actif);
}

void RaccordMac::relireOuvertureAuDemarrage(const std::string& raison) {
    assertOnMain();
    // Before the installation is finished, the real state must not overwrite the wish that is
    // still to be applied.
    if (!installationFinie_) return;
    const LoginItemStatus status = ouverture_->status();
    const bool reel = status == LoginItemStatus::enabled;
    auto p = presentation_.lock();
    // With the model gone the comparison is skipped, and the stored default is still brought into
    // line with the system.
    if (p && p->reglages().ouvrirAuDemarrage() == reel) return;
    ecrire("ouverture au démarrage : état réel relu (" + raison + ") : " + activeOuNon(status) +
           ", le réglage le suit");
    noterOuvertureAuDemarrage(reel);
}

// Picks up what was changed in the system's settings while the application was in the background,
// both the login item and the permissions.
void RaccordMac::retourAuPremierPlan() {
    assertOnMain();
    relireOuvertureAuDemarrage("retour au premier plan");
    environnement_.permissions->recheck("retour de l'app au premier plan");
}

void RaccordMac::terminerInstallation(const std::string& raison, bool parGeste) {
    assertOnMain();
    // Later calls do nothing, so the end is stored and journalled once even if a linked device and
    // the user's gesture both lead here.
    if (installationFinie_) return;
    installationFinie_ = true;
    defaults_.set(installationFinieKey, true);
    ecrire("installation : finie (" + raison + "), plus de fenêtre au lancement");
    if (parGeste) {
        appliquerOuvertureAuDemarrage();
        return;
    }
    // Without a gesture nothing is registered, and the setting gives up its wish for the real
    // state. For example, a device linked before "Done" with the status notRegistered turns the
    // default true into false.
    const LoginItemStatus status = ouverture_->status();
    ecrire("ouverture au démarrage : aucun enregistrement sans geste ; le réglage affiche l'état réel (" +
           activeOuNon(status) + ")");
    noterOuvertureAuDemarrage(status == LoginItemStatus::enabled);
}

} // namespace kestrion
