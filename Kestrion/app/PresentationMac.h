#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/app/EtapeInstallation.h"
#include "Kestrion/app/EtatMenu.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/LigneWiFi.h"
#include "Kestrion/app/Observation.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/app/Signe.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// Everything the tray interface shows, as the bridge computed it, plus the
// closures through which the controls report gestures. Main thread only.
// Reading a property registers the reader; writing notifies that property's
// readers: the menu state, the step, the switches and the actions on every
// write, every other property only for a different value. The three derived
// values are computed afresh on every read and consult only what decides them.
class PresentationMac final {
public:
    // The screen shown in a window on this computer.
    struct IPadSurMac {
        std::string nom;
        bool operator==(const IPadSurMac&) const = default;
    };

    PresentationMac();
    PresentationMac(const PresentationMac&) = delete;
    PresentationMac& operator=(const PresentationMac&) = delete;

    const EtatMenu& etatMenu() const { return etatMenu_.get(); }
    void setEtatMenu(EtatMenu v) { etatMenu_.set(std::move(v)); }

    const std::optional<EtapeInstallation>& etapeInstallation() const { return etapeInstallation_.get(); }
    void setEtapeInstallation(std::optional<EtapeInstallation> v) { etapeInstallation_.set(std::move(v)); }

    bool autorisationEcranRetiree() const { return autorisationEcranRetiree_.get(); }
    // Back to false also clears fenetrePanneFermee, so a later withdrawal shows its step again.
    void setAutorisationEcranRetiree(bool v);

    bool affichageEnEchec() const { return affichageEnEchec_.get(); }
    void setAffichageEnEchec(bool v) { affichageEnEchec_.set(v); }

    const std::optional<AppareilPresente>& appareilRelie() const { return appareilRelie_.get(); }
    void setAppareilRelie(std::optional<AppareilPresente> v) { appareilRelie_.set(std::move(v)); }

    std::optional<LigneWiFi> ligneWiFi() const { return ligneWiFi_.get(); }
    void setLigneWiFi(std::optional<LigneWiFi> v) { ligneWiFi_.set(v); }

    const std::vector<AppareilPresente>& aRebrancher() const { return aRebrancher_.get(); }
    void setARebrancher(std::vector<AppareilPresente> v) { aRebrancher_.set(std::move(v)); }

    const std::vector<AppareilPresente>& vusSansAutorisation() const { return vusSansAutorisation_.get(); }
    void setVusSansAutorisation(std::vector<AppareilPresente> v) { vusSansAutorisation_.set(std::move(v)); }

    const std::optional<AppareilPresente>& appareilEnAttente() const { return appareilEnAttente_.get(); }
    void setAppareilEnAttente(std::optional<AppareilPresente> v) { appareilEnAttente_.set(std::move(v)); }

    bool fenetrePanneFermee() const { return fenetrePanneFermee_.get(); }
    void setFenetrePanneFermee(bool v) { fenetrePanneFermee_.set(v); }

    bool miseAJourDisponible() const { return miseAJourDisponible_.get(); }
    void setMiseAJourDisponible(bool v) { miseAJourDisponible_.set(v); }

    const Fonctions& fonctions() const { return fonctions_.get(); }
    void setFonctions(Fonctions v) { fonctions_.set(v); }

    // Made with the model and never replaced; itself observable.
    ReglagesPresentation& reglages() const { return *reglages_; }
    const std::shared_ptr<ReglagesPresentation>& reglagesPartages() const { return reglages_; }

    bool ecranPourAutreMac() const { return ecranPourAutreMac_.get(); }
    void setEcranPourAutreMac(bool v) { ecranPourAutreMac_.set(v); }

    const std::optional<IPadSurMac>& ipadSurMac() const { return ipadSurMac_.get(); }
    void setIpadSurMac(std::optional<IPadSurMac> v) { ipadSurMac_.set(std::move(v)); }

    const ActionsMac& actions() const { return actions_.get(); }
    void setActions(ActionsMac v) { actions_.set(std::move(v)); }

    // Derived.
    // probleme while recording is withdrawn or a display failed, else by the menu.
    Signe signe() const;
    // ecranRetire while recording is withdrawn and its window was not closed, else the step.
    std::optional<EtapeInstallation> etapeAffichee() const;
    // probleme with the waiting screen while recording is withdrawn, else the menu.
    EtatMenu menuAffiche() const;

private:
    Observed<EtatMenu, Notification::everyWrite> etatMenu_{EtatMenu::aucunAppareil()};
    Observed<std::optional<EtapeInstallation>, Notification::everyWrite> etapeInstallation_;
    Observed<bool> autorisationEcranRetiree_{false};
    Observed<bool> affichageEnEchec_{false};
    Observed<std::optional<AppareilPresente>> appareilRelie_;
    Observed<std::optional<LigneWiFi>> ligneWiFi_;
    Observed<std::vector<AppareilPresente>> aRebrancher_;
    Observed<std::vector<AppareilPresente>> vusSansAutorisation_;
    Observed<std::optional<AppareilPresente>> appareilEnAttente_;
    Observed<bool> fenetrePanneFermee_{false};
    Observed<bool> miseAJourDisponible_{false};
    Observed<Fonctions, Notification::everyWrite> fonctions_{Fonctions::deCeProgramme()};
    std::shared_ptr<ReglagesPresentation> reglages_;
    Observed<bool> ecranPourAutreMac_{false};
    Observed<std::optional<IPadSurMac>> ipadSurMac_;
    Observed<ActionsMac, Notification::everyWrite> actions_;
};

} // namespace kestrion
