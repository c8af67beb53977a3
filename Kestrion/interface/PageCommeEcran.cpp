/*
 * Builds the page from two feature flags, each adding its own switch row. A switch takes its state
 * from the settings now and writes back through the shared pointer in its closure, without needing
 * this object.
 */
#include "Kestrion/interface/PageCommeEcran.h"

namespace kestrion {

ContenuPage PageCommeEcran::contenu() const {
    auto r = reglages;
    ContenuPage page;
    page.blocs.push_back(
        ContenuPage::Phrase{"Use this Mac as a screen for another Mac, or share one keyboard and mouse between them."});
    ContenuPage::Groupe groupe;
    if (fonctions.macAsDisplay)
        groupe.elements.push_back(
            ContenuPage::Ligne{"autresMacs", "Let other Macs use this screen", std::nullopt,
                               ContenuPage::Interrupteur{r->autresMacs(), [r](bool v) { r->setAutresMacs(v); }}});
    // The rule separates two rows, so it needs both flags.
    if (fonctions.macAsDisplay && fonctions.sharedInput) groupe.elements.push_back(ContenuPage::Filet{});
    if (fonctions.sharedInput)
        groupe.elements.push_back(ContenuPage::Ligne{
            "partagerClavier", "Share keyboard and mouse", std::nullopt,
            ContenuPage::Interrupteur{r->partagerClavier(), [r](bool v) { r->setPartagerClavier(v); }}});
    page.blocs.push_back(std::move(groupe));
    // Tied to sharedInput alone: with only macAsDisplay on, the page has one row and no button.
    if (fonctions.sharedInput) page.blocs.push_back(ContenuPage::BoutonADroite{{"Arrange\u2026", disposer}});
    return page;
}

} // namespace kestrion
