/*
 * Keeps at most one window in line with an optional installation step. Inbound, montrer() turns
 * the step into a view value through vue() and gives it to the open window, or to the factory when
 * there is none. Outbound, the window's closing callback reaches fenetreFermee(), which clears the
 * step in the presentation and then calls an action chosen by the step's kind. Both entry points
 * assert the main thread, and the closures given out hold the controller only through a weak link.
 */
#include "Kestrion/interface/ControleurInstallation.h"

#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/WidgetInstallation.h"
#include "platform/dispatch/MainExecutor.h"

namespace kestrion {

ControleurInstallation::ControleurInstallation(std::shared_ptr<PresentationMac> presentation)
    : ControleurInstallation(std::move(presentation), [](const VueInstallation& vue) {
          return fenetreQt<VueInstallation, WidgetInstallation>(vue, QSize(480, 400));
      }) {}

ControleurInstallation::ControleurInstallation(std::shared_ptr<PresentationMac> presentation, MainExecutor&)
    : ControleurInstallation(std::move(presentation)) {}

ControleurInstallation::ControleurInstallation(std::shared_ptr<PresentationMac> presentation,
                                               FabriqueFenetre<VueInstallation> fabrique)
    : presentation_(std::move(presentation)), fabrique_(std::move(fabrique)) {}

ControleurInstallation::~ControleurInstallation() {
    // Detached before the members go, so destroying the window reports no closing. soi_ is
    // declared last and so destroyed first: links still held by views have expired by the time
    // fenetre_ is released.
    if (fenetre_) fenetre_->changerSurFermeture({});
}

VueInstallation ControleurInstallation::vue(const EtapeInstallation& etape) {
    VueInstallation v;
    v.etape = etape;
    v.pencil = presentation_->fonctions().pencil;
    v.ouvrirAuDemarrage = presentation_->fonctions().ouvrirAuDemarrage;
    v.reglages = presentation_->reglagesPartages();
    v.actions = presentation_->actions();
    // The step is captured by value, so the kind this view was built for decides what
    // fermerDepuisVue() clears. That path changes only the presentation; the window stays until
    // montrer() is called without a step.
    v.fermer = [lien = soi_.faible(), etape] {
        LienFaible<ControleurInstallation>::appeler(lien, [&](ControleurInstallation& c) { c.fermerDepuisVue(etape); });
    };
    return v;
}

void ControleurInstallation::montrer(const std::optional<EtapeInstallation>& etape) {
    assertOnMain();
    if (!etape) {
        etapeMontree_.reset();
        if (fenetre_) {
            // Detached first: this closing is ours, not the person's.
            fenetre_->changerSurFermeture({});
            fenetre_->fermer();
            fenetre_.reset();
        }
        return;
    }
    // Must be computed before etapeMontree_ is overwritten, or the step would be compared with
    // itself. With nothing shown before, it is false and the window comes to the front.
    const bool memeGenre = etapeMontree_ && memeCas(etapeMontree_, etape);
    etapeMontree_ = etape;
    VueInstallation v = vue(*etape);
    if (fenetre_) {
        fenetre_->remplacer(v);
    } else {
        fenetre_ = fabrique_(v);
        if (!fenetre_) {
            // No window was made, so the step is forgotten: the next call then counts as a new
            // kind and takes the front.
            etapeMontree_.reset();
            return;
        }
        fenetre_->changerSurFermeture([lien = soi_.faible()] {
            LienFaible<ControleurInstallation>::appeler(lien, [](ControleurInstallation& c) { c.fenetreFermee(); });
        });
    }
    // A change inside one kind (the ready step between cable and Wi-Fi) takes no focus.
    if (!memeGenre) fenetre_->mettreDevant();
}

void ControleurInstallation::effacerEtape(const EtapeInstallation& etape) {
    if (etape.est(EtapeInstallation::Cas::ecranRetire)) presentation_->setFenetrePanneFermee(true);
    else presentation_->setEtapeInstallation(std::nullopt);
}

void ControleurInstallation::fermerDepuisVue(const EtapeInstallation& etape) { effacerEtape(etape); }

void ControleurInstallation::fenetreFermee() {
    assertOnMain();
    // Copied before effacerEtape() changes the presentation, because the switch below still needs
    // the step.
    const auto etape = presentation_->etapeAffichee();
    if (!etape) return;
    if (fenetre_) {
        fenetre_->changerSurFermeture({});
        fenetre_.reset();
    }
    etapeMontree_.reset();
    effacerEtape(*etape);
    const ActionsMac actions = presentation_->actions();
    switch (etape->cas) {
    case EtapeInstallation::Cas::autoriserEcran:
    case EtapeInstallation::Cas::relancer:
    case EtapeInstallation::Cas::ecranRetire: actions.installationFermee(*etape); break;
    case EtapeInstallation::Cas::toucher: actions.plusTard(); break;
    case EtapeInstallation::Cas::pret: actions.installationTerminee(); break;
    }
}

} // namespace kestrion
