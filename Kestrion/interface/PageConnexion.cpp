/*
 * Builds the connection switches and the list of screens allowed on Wi-Fi. The switches write
 * straight to the settings, while Forget goes through the confirmer, which receives the device
 * together with the action to run. The closures hold copies, so they do not depend on this object.
 */
#include "Kestrion/interface/PageConnexion.h"

namespace kestrion {

ContenuPage PageConnexion::contenu() const {
    auto r = reglages;
    ContenuPage page;
    // Without this outer test, a page with both flags off would start with an empty group.
    if (fonctions.connecterAuBranchement || fonctions.wifi) {
        ContenuPage::Groupe groupe;
        if (fonctions.connecterAuBranchement)
            groupe.elements.push_back(
                ContenuPage::Ligne{"connecterAuBranchement", "Connect when plugged in", std::nullopt,
                                   ContenuPage::Interrupteur{r->connecterAuBranchement(),
                                                             [r](bool v) { r->setConnecterAuBranchement(v); }}});
        if (fonctions.connecterAuBranchement && fonctions.wifi) groupe.elements.push_back(ContenuPage::Filet{});
        if (fonctions.wifi)
            groupe.elements.push_back(ContenuPage::Ligne{
                "trouverSurWifi", "Find devices on Wi-Fi", std::nullopt,
                ContenuPage::Interrupteur{r->trouverSurWifi(), [r](bool v) { r->setTrouverSurWifi(v); }}});
        page.blocs.push_back(std::move(groupe));
    }
    const auto& jumeles = r->jumelesWiFi();
    // Depends on the list and not on fonctions.wifi, so allowed screens can still be forgotten
    // while that flag is off.
    if (!jumeles.empty()) {
        ContenuPage::Section section{"Allowed on Wi-Fi", {}};
        for (const auto& ecran : jumeles) {
            if (ecran.id != jumeles.front().id) section.groupe.elements.push_back(ContenuPage::Filet{});
            // Only the id and the name come from the stored screen; the type is fixed.
            AppareilPresente appareil{ecran.id, ecran.nom, TypeAppareil::ipad};
            auto oublier = actions.oublier;
            auto confirmation = confirmer;
            section.groupe.elements.push_back(
                ContenuPage::Ligne{"jumele:" + ecran.id, ecran.nom, ecran.derniereConnexion,
                                   ContenuPage::Bouton{"Forget", [appareil, oublier, confirmation] {
                                                           // Nothing is forgotten here: the confirmer decides
                                                           // whether to call oublier. Without a confirmer the
                                                           // click does nothing, rather than forgetting
                                                           // unasked.
                                                           if (confirmation) confirmation(appareil, oublier);
                                                       }}});
        }
        page.blocs.push_back(std::move(section));
    }
    return page;
}

} // namespace kestrion
