#include "Kestrion/interface/VueMenu.h"

#include "Kestrion/app/Observation.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/MenuAucunAppareil.h"
#include "Kestrion/interface/MenuPlusieurs.h"
#include "Kestrion/interface/MenuSession.h"

#include <QVBoxLayout>

namespace kestrion {

VueMenu::VueMenu(std::shared_ptr<PresentationMac> presentation, MainExecutor& main,
                 BoutonMenuPlus::FabriqueMenu menuPlus, MenuProbleme::OuvrirAdresse ouvrirAdresse, QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), menuPlus_(std::move(menuPlus)),
      ouvrirAdresse_(std::move(ouvrirAdresse)) {
    setFixedWidth(largeur);
    setAttribute(Qt::WA_TranslucentBackground);
    pile_ = new QVBoxLayout(this);
    pile_->setContentsMargins(16, 14, 16, 16);
    pile_->setSpacing(0);
    suivi_ = std::make_unique<ObservationLoop>(main, [this] { actualiser(); });
}

// Defined here, where `ObservationLoop` is a complete type, as its `unique_ptr` requires. `suivi_`
// is the last member and so is destroyed first, before the members that its callback uses.
VueMenu::~VueMenu() = default;

int VueMenu::hauteurIdeale() const {
    // Height-for-width caches of nested widgets are refreshed only as their layout
    // requests come in, one level at a time: drop them all before measuring. Each
    // drop posts a layout request, so this is never done from within a layout pass.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->layout()) w->layout()->invalidate();
    pile_->invalidate();
    hauteur_ = pile_->hasHeightForWidth() ? pile_->totalHeightForWidth(largeur) : pile_->totalSizeHint().height();
    return hauteur_;
}

void VueMenu::actualiser() {
    const PresentationMac& p = *presentation_;
    const EtatMenu etat = p.menuAffiche();
    const auto& aRebrancher = p.aRebrancher();
    const auto& vus = p.vusSansAutorisation();
    const std::optional<LigneWiFi> wifi = p.ligneWiFi();
    const bool son = p.fonctions().macSound;
    const ActionsMac& actions = p.actions();

    if (!menu_ || etat.cas() != cas_) {
        if (menu_) {
            pile_->removeWidget(menu_);
            menu_->hide();
            // Later: the gesture that changed the model may still run in one of its buttons.
            menu_->deleteLater();
        }
        switch (etat.cas()) {
        case EtatMenu::Cas::aucunAppareil: menu_ = new MenuAucunAppareil(menuPlus_); break;
        case EtatMenu::Cas::session: menu_ = new MenuSession(menuPlus_); break;
        case EtatMenu::Cas::plusieurs: menu_ = new MenuPlusieurs(menuPlus_); break;
        case EtatMenu::Cas::probleme: menu_ = new MenuProbleme(menuPlus_, ouvrirAdresse_); break;
        }
        cas_ = etat.cas();
        pile_->addWidget(menu_);
        menu_->show();
    }
    if (auto* c = etat.siAucunAppareil())
        static_cast<MenuAucunAppareil*>(menu_)->actualiser(c->surCeWiFi, aRebrancher, vus);
    else if (auto* s = etat.siSession()) static_cast<MenuSession*>(menu_)->actualiser(s->appareil, son, wifi, actions);
    else if (auto* pl = etat.siPlusieurs())
        static_cast<MenuPlusieurs*>(menu_)->actualiser(pl->appareils, actions.deconnecter);
    else if (auto* pb = etat.siProbleme()) static_cast<MenuProbleme*>(menu_)->actualiser(pb->appareilEnAttente);
    pile_->activate();
    hauteurIdeale();
    updateGeometry();
    emit contenuChange();
}

} // namespace kestrion
