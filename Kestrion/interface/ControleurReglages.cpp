/*
 * Holds at most one settings window, made on demand by a factory. ouvrir() creates it or moves it
 * to the requested page, attaches the closing callback and brings it to the front; fenetreFermee()
 * drops it, so the next ouvrir() starts afresh.
 */
#include "Kestrion/interface/ControleurReglages.h"

#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/VueReglages.h"
#include "platform/dispatch/MainExecutor.h"

namespace kestrion {

ControleurReglages::ControleurReglages(std::shared_ptr<PresentationMac> presentation, MainExecutor* main)
    : presentation_(std::move(presentation)) {
    copie_ = std::make_shared<CopieDiagnostic>(presentation_->reglagesPartages(), pressePapiersQt(), nullptr,
                                               minuterieQt());
    // Capturing this is enough because the factory is a member and the controller cannot be
    // copied. copie_ is read at each call, so successive windows share one copy state.
    fabrique_ = [this, main](const PageReglages& page) -> std::unique_ptr<FenetreControlee<PageReglages>> {
        auto contenu = std::make_unique<VueReglages>(presentation_, copie_, page, main);
        return std::make_unique<FenetreQt<PageReglages, VueReglages>>(std::move(contenu), QSize(720, 560));
    };
}

ControleurReglages::ControleurReglages(std::shared_ptr<PresentationMac> presentation,
                                       FabriqueFenetre<PageReglages> fabrique, std::shared_ptr<CopieDiagnostic> copie)
    : presentation_(std::move(presentation)), fabrique_(std::move(fabrique)), copie_(std::move(copie)) {}

ControleurReglages::~ControleurReglages() {
    if (fenetre_) fenetre_->changerSurFermeture({});
}

void ControleurReglages::ouvrir(std::optional<PageReglages> page) {
    assertOnMain();
    if (fenetre_) {
        // Asked for without a page, an open window keeps its current page.
        if (page) fenetre_->remplacer(*page);
    } else {
        // Opening without a page starts on general; with a page, the new window starts there
        // directly.
        fenetre_ = fabrique_(page.value_or(PageReglages::general));
        if (!fenetre_) return;
    }
    fenetre_->changerSurFermeture([lien = soi_.faible()] {
        LienFaible<ControleurReglages>::appeler(lien, [](ControleurReglages& c) { c.fenetreFermee(); });
    });
    fenetre_->mettreDevant();
}

void ControleurReglages::fenetreFermee() {
    assertOnMain();
    if (!fenetre_) return;
    // Detached before the release, so dropping the window cannot report a second closing.
    fenetre_->changerSurFermeture({});
    fenetre_.reset();
}

} // namespace kestrion
