/*
 * Builds a page holding one group: a switch and a device menu with a rule between them, each given
 * its current value and a callback that writes the new one.
 */
#include "Kestrion/interface/PageSon.h"

#include "Kestrion/interface/MenuLocalAppareil.h"

namespace kestrion {

ContenuPage PageSon::contenu() const {
    // Both callbacks capture this copy, so the settings stay alive after the PageSon is gone.
    auto r = reglages;
    ContenuPage::Groupe groupe;
    groupe.elements.push_back(
        ContenuPage::Ligne{"sonSurIPad", "Play Mac sound on the iPad", std::nullopt,
                           ContenuPage::Interrupteur{r->sonSurIPad(), [r](bool v) { r->setSonSurIPad(v); }}});
    groupe.elements.push_back(ContenuPage::Filet{});
    groupe.elements.push_back(ContenuPage::Ligne{
        "envoyerSonVers", "Send sound to", std::nullopt,
        menuLocalAppareil("Send sound to", *r, r->envoyerSonVers(),
                          [r](std::optional<std::string> id) { r->setEnvoyerSonVers(std::move(id)); })});
    ContenuPage page;
    page.disposition = ContenuPage::Disposition::groupeSeul;
    page.blocs.push_back(std::move(groupe));
    return page;
}

} // namespace kestrion
