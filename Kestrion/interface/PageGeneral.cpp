/*
 * Builds the General page: one group of switches tied to the settings, then the update check
 * button. The switches' closures keep the settings alive through r.
 */
#include "Kestrion/interface/PageGeneral.h"

namespace kestrion {

ContenuPage PageGeneral::contenu() const {
    auto r = reglages;
    ContenuPage::Groupe groupe;
    if (fonctions.ouvrirAuDemarrage) {
        groupe.elements.push_back(ContenuPage::Ligne{
            "ouvrirAuDemarrage", "Open at login", std::nullopt,
            ContenuPage::Interrupteur{r->ouvrirAuDemarrage(), [r](bool v) { r->setOuvrirAuDemarrage(v); }}});
        // Inside the condition, because the update row always follows: without the login row, the
        // group would open with a rule.
        groupe.elements.push_back(ContenuPage::Filet{});
    }
    groupe.elements.push_back(
        ContenuPage::Ligne{"miseAJourAuto", "Update automatically", std::nullopt,
                           ContenuPage::Interrupteur{r->miseAJourAuto(), [r](bool v) { r->setMiseAJourAuto(v); }}});

    ContenuPage page;
    page.blocs.push_back(std::move(groupe));
    page.blocs.push_back(ContenuPage::BoutonADroite{{"Check for updates", actions.verifierMisesAJour}});
    return page;
}

} // namespace kestrion
