/*
 * Derives the sign, the step and the menu to show from the stored properties, through tracked
 * reads, so that a reader is registered with just the properties consulted for its result.
 */
#include "Kestrion/app/PresentationMac.h"

namespace kestrion {

PresentationMac::PresentationMac() : reglages_(std::make_shared<ReglagesPresentation>()) {}

void PresentationMac::setAutorisationEcranRetiree(bool v) {
    autorisationEcranRetiree_.set(v);
    // Clearing the closed mark is what lets etapeAffichee give ecranRetire at the next withdrawal.
    if (!v) fenetrePanneFermee_.set(false);
}

Signe PresentationMac::signe() const {
    if (autorisationEcranRetiree()) return Signe::probleme;
    if (affichageEnEchec()) return Signe::probleme;
    switch (etatMenu().cas()) {
    case EtatMenu::Cas::aucunAppareil: return Signe::repos;
    case EtatMenu::Cas::session: return Signe::session;
    case EtatMenu::Cas::plusieurs: return Signe::session;
    case EtatMenu::Cas::probleme: return Signe::probleme;
    }
    return Signe::repos;
}

std::optional<EtapeInstallation> PresentationMac::etapeAffichee() const {
    if (autorisationEcranRetiree() && !fenetrePanneFermee()) return EtapeInstallation::ecranRetire();
    return etapeInstallation();
}

EtatMenu PresentationMac::menuAffiche() const {
    if (autorisationEcranRetiree()) {
        // With no screen waiting, the stored menu is shown even while recording is withdrawn.
        if (const auto& attente = appareilEnAttente()) return EtatMenu::probleme(*attente);
    }
    return etatMenu();
}

} // namespace kestrion
