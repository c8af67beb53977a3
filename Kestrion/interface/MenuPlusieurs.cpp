/*
 * Shows one row per device in session, under a fixed header. The constructor builds the header and
 * an empty stack; each actualiser call then stores the sessions and the callback, drops the old
 * rows and builds new ones. A click runs whichever callback was stored last.
 */
#include "Kestrion/interface/MenuPlusieurs.h"

#include "Kestrion/interface/BoutonRond.h"
#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/LigneAppareil.h"

#include <QVBoxLayout>

namespace kestrion {

// Cable with extend gives "Cable, Extend"; a link other than cable reads as Wi-Fi, and a mode
// other than extend as Mirror.
std::string sousTitrePlusieurs(const AppareilEnSession& s) {
    return std::string(s.lien == LienAppareil::cable ? "Cable" : "Wi-Fi") + ", " +
           (s.mode == ModeAffichage::extend ? "Extend" : "Mirror");
}

MenuPlusieurs::MenuPlusieurs(BoutonMenuPlus::FabriqueMenu menuPlus, QWidget* parent) : QWidget(parent) {
    auto* pile = new QVBoxLayout(this);
    pile->setContentsMargins(0, 0, 0, 0);
    pile->setSpacing(12);
    enTete_ = new EnTeteMenu("Devices", std::move(menuPlus));
    pile->addWidget(enTete_);
    auto* lignes = new QWidget;
    pileLignes_ = new QVBoxLayout(lignes);
    pileLignes_->setContentsMargins(0, 0, 0, 0);
    pileLignes_->setSpacing(6);
    pile->addWidget(lignes);
}

void MenuPlusieurs::actualiser(const std::vector<AppareilEnSession>& sessions, Deconnecter deconnecter) {
    sessions_ = sessions;
    deconnecter_ = std::move(deconnecter);
    for (LigneAppareil* l : lignes_) {
        pileLignes_->removeWidget(l);
        l->hide();
        // A refresh may be running inside a click on one of these rows, so deletion waits for the
        // event loop.
        l->deleteLater();
    }
    lignes_.clear();
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        const AppareilEnSession& s = sessions_[i];
        auto* x = new BoutonRond(QStringLiteral("xmark"), BoutonRond::Taille::ligne,
                                 QStringLiteral("Disconnect ") + QString::fromStdString(s.appareil.nom));
        // The click keeps its own copy, because s refers into sessions_, which the next refresh
        // overwrites.
        const AppareilPresente appareil = s.appareil;
        connect(x, &QAbstractButton::clicked, this, [this, appareil] {
            if (deconnecter_) deconnecter_(appareil);
        });
        auto* l = new LigneAppareil(symboleAppareil(s.appareil.type), s.appareil.nom, sousTitrePlusieurs(s), x);
        pileLignes_->addWidget(l);
        l->show();
        lignes_.push_back(l);
    }
}

} // namespace kestrion
