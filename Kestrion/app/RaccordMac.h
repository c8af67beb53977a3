#pragma once

#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/app/EngineLauncher.h"
#include "Kestrion/app/EngineOperations.h"
#include "Kestrion/app/EtapeInstallation.h"
#include "Kestrion/app/EtatWifi.h"
#include "Kestrion/app/LigneWiFi.h"
#include "Kestrion/app/ModeAffichage.h"
#include "Kestrion/app/Observation.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/app/TailleAffichage.h"
#include "Kestrion/app/TelemetryReporter.h"
#include "Kestrion/engine/HostPermissions.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "kit/Publisher.h"
#include "kit/SessionMonitor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/login/LoginItem.h"
#include "platform/url/UrlOpener.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The bridge between the engine side and the interface side: it follows the
// session monitor and the two permission states, writes the presentation model
// from them, turns the person's gestures into engine operations (one
// "interface : " line each), keeps open at login in step, and tells the host
// telemetry. Main thread only; every subscription only posts a main-thread task.
class RaccordMac final : public std::enable_shared_from_this<RaccordMac> {
public:
    static constexpr const char* installationFinieKey = "installation.finie";
    static constexpr const char* ouvrirAuDemarrageKey = "ouvrirAuDemarrage";
    static constexpr const char* tailleKey = "display.size";

    struct Environnement {
        MainExecutor* main = nullptr;                 // required
        std::shared_ptr<SessionMonitor> monitor;      // required
        std::shared_ptr<HostPermissions> permissions; // required
        std::shared_ptr<EngineOperations> moteur;     // required
        // The launcher's start (options, callbacks, permissions, the engine's start queued).
        std::function<void()> demarrerMoteur;
        // The launcher's wifiEnabled: false until its start ran.
        std::function<bool()> wifiActive;
        // The update controller's check, holding it weakly; none: nothing to check with.
        std::function<void()> verifierMisesAJour;
        // The host telemetry; none: a HostTelemetry over the defaults and the shared hub.
        std::shared_ptr<TelemetryReporter> mesure;
        // Open at login; none: the XDG autostart entry of this program.
        std::shared_ptr<LoginItem> ouverture;
        // Help's opener; none: Help opens nothing.
        std::shared_ptr<UrlOpener> navigateur;
        // The support page; none: the build's address (empty when the build names no host).
        std::optional<std::string> adresseSupport;
        // Sent when the application becomes active; none: never.
        const Signal* premierPlan = nullptr;
        UserDefaults* defaults = nullptr;  // none: standardDefaults()
        MeasurementLog* journal = nullptr; // required
    };

    // The launcher's monitor, permission model, engine, log, start and Wi-Fi flag; the rest as none.
    static Environnement environnementDuLanceur(const std::shared_ptr<EngineLauncher>& lanceur, MainExecutor& main);

    // Sets the fields; starts nothing.
    static std::shared_ptr<RaccordMac> create(std::weak_ptr<PresentationMac> presentation, Environnement environnement);
    RaccordMac(const RaccordMac&) = delete;
    RaccordMac& operator=(const RaccordMac&) = delete;

    // The support page this build opens: "https://<host>/support", empty without a host.
    static std::string adresseSupportDuBuild();

    // Once: actions, open at login, the fifteen subscriptions, the launcher's start, one refresh.
    void demarrer();
    void brancherActions();
    void actualiser();
    void actualiserWifi();
    void presenterWifi();
    std::optional<LigneWiFi> ligneWiFiCourante() const;

    // Gestures.
    void deconnecter(const AppareilPresente& appareil);
    void changerMode(const AppareilPresente& appareil, ModeAffichage mode);
    void changerTaille(const AppareilPresente& appareil, TailleAffichage taille);
    void changerSon(const AppareilPresente& appareil, bool valeur);
    void autoriserWiFi(const AppareilPresente& appareil);
    void menuFerme();
    void mettreAJour();
    void verifierMisesAJour();
    void menuOuvert();
    void aide();
    void autorisationEcranDemandee();
    void quitterEtRouvrir();
    void plusTard();
    void installationTerminee();
    void installationFermee(const EtapeInstallation& etape);
    void oublier(const AppareilPresente& appareil);

    // Open at login and the installation's end.
    void suivreOuvertureAuDemarrage();
    void noterOuvertureAuDemarrage(bool valeur);
    void observerReglageOuverture();
    void reglageOuvertureChange();
    void appliquerOuvertureAuDemarrage();
    void relireOuvertureAuDemarrage(const std::string& raison);
    void retourAuPremierPlan();
    void terminerInstallation(const std::string& raison, bool parGeste);

    // Read by tests and by the delegate.
    const EtatWifi& wifi() const { return wifi_; }
    bool installationFinie() const { return installationFinie_; }
    bool g2Fermee() const { return g2Fermee_; }
    bool toucherPropose() const { return toucherPropose_; }
    bool ouvertureConnue() const { return ouvertureConnue_; }
    std::size_t abonnements() const { return abonnements_.size(); }

    // "non enregistré", "activé", ...
    static std::string texteStatut(LoginItemStatus status);

private:
    RaccordMac(std::weak_ptr<PresentationMac> presentation, Environnement environnement);

    void ecrire(const std::string& ligne);
    // What actualiser() does, in its order: the menu, the failure sign, the
    // installation steps (screen, then touch), the telemetry and the summary line.
    void actualiserMenu(PresentationMac& p, const SessionState& state, const std::optional<AppareilPresente>& appareil);
    void actualiserSigne(PresentationMac& p);
    void actualiserEtapes(PresentationMac& p, const SessionState& state,
                          const std::optional<AppareilPresente>& appareil);
    void actualiserEtapeEcran(PresentationMac& p, const std::optional<AppareilPresente>& appareil,
                              bool nouvelleDemande);
    void actualiserEtapeToucher(PresentationMac& p, const SessionState& state);
    void actualiserMesure(const SessionState& state);
    void ecrireResume(const PresentationMac& p);
    template <typename Publisher> void suivre(const Publisher& publisher, void (RaccordMac::*refresh)());
    void installerFermetures();

    std::weak_ptr<PresentationMac> presentation_;
    Environnement environnement_;
    MainExecutor& main_;
    UserDefaults& defaults_;
    MeasurementLog& journal_;
    std::shared_ptr<LoginItem> ouverture_;
    std::vector<Subscription> abonnements_;
    EtatWifi wifi_;
    std::string dernieresListes_;
    bool toucherPropose_ = false;
    std::string dernierEcran_;
    bool installationFinie_ = false;
    bool g2Fermee_ = false;
    bool affichageDemande_ = false;
    Subscription premierPlan_;
    bool ouvertureConnue_ = true;
    ObservationToken suiviReglage_;
};

} // namespace kestrion
