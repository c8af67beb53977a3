/*
 * Builds the page for use without a screen: a sentence, then one group of two switches and a
 * device menu. It tests no feature flag, so the three rows and the rules between them are always
 * there. Each control writes back through the shared settings.
 */
#include "Kestrion/interface/PageSansEcran.h"

#include "Kestrion/interface/MenuLocalAppareil.h"

namespace kestrion {

ContenuPage PageSansEcran::contenu() const {
    auto r = reglages;
    ContenuPage page;
    page.blocs.push_back(ContenuPage::Phrase{"Use your iPad as this Mac\u2019s only screen, even before you log in."});
    ContenuPage::Groupe groupe;
    groupe.elements.push_back(ContenuPage::Ligne{
        "demarrerAvantSession", "Start before login", std::string("You\u2019ll enter your Mac password once."),
        ContenuPage::Interrupteur{r->demarrerAvantSession(), [r](bool v) { r->setDemarrerAvantSession(v); }}});
    groupe.elements.push_back(ContenuPage::Filet{});
    groupe.elements.push_back(
        ContenuPage::Ligne{"garderEveille", "Keep this Mac awake", std::nullopt,
                           ContenuPage::Interrupteur{r->garderEveille(), [r](bool v) { r->setGarderEveille(v); }}});
    groupe.elements.push_back(ContenuPage::Filet{});
    // The menu is built from the settings as they are now, while the closure keeps r for the later
    // choice. An id of nullopt is passed on to the setter like any other choice.
    groupe.elements.push_back(ContenuPage::Ligne{
        "ecranPrincipal", "Main screen", std::nullopt,
        menuLocalAppareil("Main screen", *r, r->ecranPrincipal(),
                          [r](std::optional<std::string> id) { r->setEcranPrincipal(std::move(id)); })});
    page.blocs.push_back(std::move(groupe));
    return page;
}

} // namespace kestrion
