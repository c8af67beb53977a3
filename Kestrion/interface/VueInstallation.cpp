/*
 * Turns one installation step into plain values to show, and the window's controls into calls. The
 * step in etape.cas decides both, so a new step needs its case in contenu and in principal.
 * Nothing here changes the struct itself: results leave through the actions, the two callbacks and
 * the shared settings.
 */
#include "Kestrion/interface/VueInstallation.h"

namespace kestrion {

namespace {
using Cas = EtapeInstallation::Cas;
constexpr const char* ouvrirReglagesSysteme = "Open System Settings";
} // namespace

// Each case sets only what differs from the defaults: at Cas::toucher the icon stays the
// application's, and Return does not press the main button.
ContenuInstallation VueInstallation::contenu() const {
    ContenuInstallation c;
    switch (etape.cas) {
    case Cas::autoriserEcran:
        c.titre = "Let your iPad show this Mac";
        c.explication = "macOS needs your OK to share this Mac\u2019s screen with your iPad.";
        c.boutonPrincipal = ouvrirReglagesSysteme;
        break;
    case Cas::relancer:
        c.ligneEcranAllume = true;
        c.titre = "Reopen Kestrion";
        c.explication = "macOS applies the change after Kestrion reopens.";
        c.boutonPrincipal = "Quit and reopen";
        break;
    case Cas::toucher:
        c.titre = pencil ? "Use touch and Apple Pencil" : "Use touch on your iPad";
        c.explication =
            pencil ? "To click and draw from your iPad, macOS needs your OK to let Kestrion move the pointer."
                   : "To click and scroll from your iPad, macOS needs your OK to let Kestrion move the pointer.";
        c.boutonPrincipal = ouvrirReglagesSysteme;
        c.plusTard = true;
        break;
    case Cas::ecranRetire:
        c.icone = ContenuInstallation::Icone::avertissement;
        c.titre = "Screen recording is off";
        c.explication = "Your iPad can\u2019t show this Mac until you turn it back on.";
        c.boutonPrincipal = ouvrirReglagesSysteme;
        break;
    case Cas::pret:
        c.icone = ContenuInstallation::Icone::coche;
        c.titre = "Plug in your iPad";
        c.explication = etape.lien == EtapeInstallation::LienPrevu::cable
                            ? "Open Kestrion on your iPad, then connect the cable."
                            : "Open Kestrion on your iPad.";
        c.suitePret = "You\u2019ll find Kestrion in the menu bar";
        c.caseOuvrirAuDemarrage = ouvrirAuDemarrage;
        // The box is ticked only if it is offered and the settings exist; without settings it
        // shows unticked.
        c.caseCochee = ouvrirAuDemarrage && reglages && reglages->ouvrirAuDemarrage();
        c.boutonPrincipal = "Done";
        c.principalParDefaut = true;
        break;
    }
    return c;
}

void VueInstallation::principal() const {
    auto volet = [this](std::string_view url) {
        // Calling an empty std::function would throw, so without a callback the button opens
        // nothing.
        if (ouvrirVolet) ouvrirVolet(url);
    };
    switch (etape.cas) {
    case Cas::autoriserEcran:
        // The request is reported before the pane opens: the bridge asks for
        // screen recording, which registers the program with the pane.
        actions.autorisationEcranDemandee();
        volet(voletEnregistrementEcran);
        break;
    case Cas::ecranRetire: volet(voletEnregistrementEcran); break;
    case Cas::toucher: volet(voletAccessibilite); break;
    case Cas::relancer: actions.quitterEtRouvrir(); break;
    case Cas::pret:
        // The window is asked to close before the end of the installation is reported; without a
        // callback only the report is made.
        if (fermer) fermer();
        actions.installationTerminee();
        break;
    }
}

void VueInstallation::plusTard() const {
    // Cas::toucher is the one step whose content offers this button; a call at another step is
    // ignored.
    if (!etape.est(Cas::toucher)) return;
    if (fermer) fermer();
    actions.plusTard();
}

void VueInstallation::cocherOuvrirAuDemarrage(bool coche) const {
    // The choice is written under the same conditions under which contenu reads it, so a null
    // settings pointer is never followed.
    if (etape.est(Cas::pret) && ouvrirAuDemarrage && reglages) reglages->setOuvrirAuDemarrage(coche);
}

} // namespace kestrion
